#include "platform.h"

#include "alert_sound.h"
#include "wayland/wayland_platform.h"
#include "x11/x11_platform.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

Platform::Platform() = default;

Platform::~Platform()
{
    stopSound();
}

void Platform::setOverlayStyle(QWidget *window)
{
    window->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowTransparentForInput
                           | Qt::WindowDoesNotAcceptFocus);
    window->setAttribute(Qt::WA_ShowWithoutActivating);
}

void Platform::setStandInStyle(QWidget *) {}

void Platform::setStayOnTop(QWidget *window, bool onTop)
{
    // On the native window, so that the widget is not hidden and re-created.
    window->winId();
    window->windowHandle()->setFlag(Qt::WindowStaysOnTopHint, onTop);
}

void Platform::setOpacity(QWidget *window, int)
{
    // At once rather than at the next turn of the event loop: the last step
    // of a fade-out is followed by the beeps, which hold the loop for 200 ms.
    window->repaint();
}

void Platform::setOverlayVisible(QWidget *window, bool visible)
{
    window->setVisible(visible);
}

bool Platform::veilAlphaInPixels()
{
    return true;
}

void Platform::overlayChanged(QWidget *window, const QRect &area)
{
    window->update(area);
}

int Platform::primaryScreenWidth()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().width() : 0;
}

int Platform::workAreaBottom()
{
    const auto screens = QGuiApplication::screens();
    if (screens.isEmpty())
        return 0;
    const QRect area = screens.first()->availableGeometry();
    return area.y() + area.height();
}

Platform::WindowId Platform::foregroundWindow()
{
    const QWidget *active = QApplication::activeWindow();
    return active ? active->winId() : 0;
}

void Platform::bringWindowToTop(WindowId window)
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->internalWinId() == window && window != 0)
            widget->raise();
    }
}

void Platform::messageBeep()
{
    if (!m_sound)
        m_sound = std::make_unique<AlertSound>([this] { fallbackBeep(); });
    m_sound->beep();
}

void Platform::waitForBeeps()
{
    if (m_sound)
        m_sound->waitUntilIdle();
}

void Platform::fallbackBeep() {}

void Platform::stopSound()
{
    m_sound.reset();
}

void Platform::sleep(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

bool Platform::compositorRunning()
{
    return true;
}

bool Platform::invisibleOverlayIsHarmless()
{
    return compositorRunning();
}

bool Platform::hasTaskbarEntry()
{
    return true;
}

bool Platform::trayIsStatusNotifierOnly()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

namespace {

// flock() belongs to the open file, so the kernel drops it when the process
// dies, kill -9 included; O_CLOEXEC keeps programs we start (a browser) from
// inheriting and outliving it. The holder removes the file before it lets
// go, so a copy that locked a file just removed sees that the name no longer
// leads to it and tries again with a fresh one.
class LockClaim : public Platform::InstanceClaim {
public:
    LockClaim(int fd, QByteArray path) : m_fd(fd), m_path(std::move(path)) {}
    ~LockClaim() override
    {
        ::unlink(m_path.constData());
        ::close(m_fd);
    }

private:
    int m_fd;
    QByteArray m_path;
};

} // namespace

std::unique_ptr<Platform::InstanceClaim> Platform::claimInstance(const QString &, const QString &lockFile,
                                                                 QString *error)
{
    if (lockFile.isEmpty())
        return nullptr;
    const QByteArray path = QFile::encodeName(lockFile);
    const auto fail = [&](const char *what) {
        *error = QStringLiteral(" in %1: cannot %2 %3: %4")
                     .arg(QFileInfo(lockFile).path(), QLatin1String(what), QFileInfo(lockFile).fileName(),
                          QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    };
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return fail("open");
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            ::close(fd);
            if (err == EWOULDBLOCK)
                return nullptr;
            errno = err;
            return fail("lock");
        }
        struct stat held {}, named {};
        if (::fstat(fd, &held) == 0 && ::stat(path.constData(), &named) == 0 && held.st_dev == named.st_dev
            && held.st_ino == named.st_ino)
            return std::make_unique<LockClaim>(fd, path);
        ::close(fd);
    }
    errno = EAGAIN;
    return fail("lock");
}

namespace {
std::unique_ptr<Platform> &instance()
{
    static std::unique_ptr<Platform> p;
    return p;
}
} // namespace

Platform &platform()
{
    auto &p = instance();
    if (!p) {
        const QString name = QGuiApplication::platformName();
        if (name == QLatin1String("xcb")) {
            p = std::make_unique<X11Platform>();
        } else if (name == QLatin1String("wayland")) {
            auto wayland = std::make_unique<WaylandPlatform>();
            // A compositor without layer-shell gets Qt's ordinary windows.
            if (wayland->usable())
                p = std::move(wayland);
            else
                p = std::make_unique<Platform>();
        } else {
            p = std::make_unique<Platform>();
        }
    }
    return *p;
}

void setPlatform(Platform *replacement)
{
    instance().reset(replacement);
}

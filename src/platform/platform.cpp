#include "platform.h"

#include "x11/x11_platform.h"

#include <QApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <memory>
#include <thread>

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

void Platform::setOpacity(QWidget *window, int alpha)
{
    window->setWindowOpacity(alpha / 255.0);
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
    QApplication::beep();
}

void Platform::sleep(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

bool Platform::compositorRunning()
{
    return true;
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
        if (QGuiApplication::platformName() == QLatin1String("xcb"))
            p = std::make_unique<X11Platform>();
        else
            p = std::make_unique<Platform>();
    }
    return *p;
}

void setPlatform(Platform *replacement)
{
    instance().reset(replacement);
}

// SPDX-License-Identifier: MIT
#include "platform.h"

#include "alert_sound.h"
#include "exit_status.h"
#include "instance_registry.h"
#include "platform_choice.h"

#include <QApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <utility>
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

void Platform::setStandInStyle(QWidget *)
{}

void Platform::setStayOnTop(QWidget *window, bool onTop)
{
    // On the native window, so that the widget is not hidden and re-created.
    window->winId();
    window->windowHandle()->setFlag(Qt::WindowStaysOnTopHint, onTop);
}

// Qt paints the window: a new colour repaints all of it, a new label its
// old and new rectangles, and a new strength all of it at once rather than
// at the next turn of the event loop, since the last step of a fade-out is
// followed by the beeps, which hold the loop for 200 ms.
void Platform::showVeil(QWidget *window, const Veil &veil)
{
    const Veil before = std::exchange(m_veil, veil);
    if (veil.onTop != before.onTop)
        setStayOnTop(window, veil.onTop);
    if (veil.color != before.color)
        window->update();
    else if (veil.labelArea != before.labelArea || veil.labelText != before.labelText
             || veil.labelColor != before.labelColor)
        window->update(before.labelArea | veil.labelArea);
    if (veil.strength != before.strength)
        window->repaint();
    mapVeil(window, veil);
}

// Where an invisible overlay would paint over the screen (no compositor) or
// catch the clicks meant for the windows beneath, it is mapped only while
// the veil shows.
void Platform::mapVeil(QWidget *window, const Veil &veil)
{
    const bool mapped = veil.shown && (veil.strength > 0 || invisibleOverlayIsHarmless());
    if (mapped != window->isVisible())
        window->setVisible(mapped);
}

VeilPainting Platform::veilPainting()
{
    return VeilPainting::AtStrength;
}

qreal Platform::veilScale(const QWidget *window)
{
    return window->devicePixelRatioF();
}

QRect Platform::primaryMonitor()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect();
}

QRect Platform::primaryWorkArea()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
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

AlertSound &Platform::sound()
{
    if (!m_sound)
        m_sound = std::make_unique<AlertSound>([this] { fallbackBeep(); });
    return *m_sound;
}

void Platform::messageBeep()
{
    sound().beep();
}

void Platform::prepareSound()
{
    sound().prepare();
}

void Platform::fallbackBeep()
{}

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
    return currentDesktop() == Desktop::Wayland;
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
    if (!p)
        p = createPlatform(currentDesktop(), currentSession());
    return *p;
}

void setPlatform(Platform *replacement)
{
    instance().reset(replacement);
}

namespace {
std::function<void()> &abruptEndCleanup()
{
    static std::function<void()> cleanup;
    return cleanup;
}
} // namespace

void setAbruptEndCleanup(std::function<void()> cleanup)
{
    abruptEndCleanup() = std::move(cleanup);
}

void endAbruptly(int status, const QString &what)
{
    // Qt's threads and ours may find the loss at once: the first ends the
    // program, and another thread waits for it rather than end it before
    // the cleanup is done.
    static std::atomic<std::thread::id> ending{};
    std::thread::id none{};
    if (!ending.compare_exchange_strong(none, std::this_thread::get_id())) {
        if (none == std::this_thread::get_id())
            _exit(status);
        for (;;)
            pause();
    }
    if (!what.isEmpty())
        std::fprintf(stderr, "noctivo: %s\n", qPrintable(what));
    if (const auto &cleanup = abruptEndCleanup())
        cleanup();
    for (const QByteArray &file : InstanceRegistry::heldLockFiles())
        ::unlink(file.constData());
    _exit(status);
}

void endForLostDisplay(const QString &what)
{
    endAbruptly(ExitDisplayLost, what);
}

// SPDX-License-Identifier: MIT
#include "platform_choice.h"

#include "platform.h"
#include "wayland/wayland_platform.h"
#include "wayland/wayland_probe.h"
#include "x11/x11_platform.h"
#include "x11/x11_probe.h"
#include "xwayland/xwayland_platform.h"

#include <QCryptographicHash>
#include <QGuiApplication>
#include <QtGlobal>
#include <cstdlib>

std::optional<QByteArray> chooseQtPlatform(const SessionFacts &facts, QString *problem)
{
    using wayland_probe::Compositor;
    if (!facts.qpaPlatform.isEmpty())
        return QByteArray();
    // Without layer-shell (GNOME's Mutter, weston) a Wayland client can only
    // make ordinary windows, which cannot be a click-through veil: there the
    // overlay goes through XWayland instead.
    const Compositor compositor =
        inWaylandSession(facts) && facts.compositor ? facts.compositor() : Compositor::Unreachable;
    if (compositor == Compositor::WithLayerShell)
        return QByteArrayLiteral("wayland");
    if (!facts.x11Display.isEmpty() && facts.xReachable && facts.xReachable())
        return QByteArrayLiteral("xcb");
    if (problem) {
        // A compositor that answered is not "no display": the user learns
        // what it lacks.
        if (compositor == Compositor::Unreachable)
            *problem = QStringLiteral("no display: neither a Wayland compositor nor an X server can be reached");
        else if (facts.x11Display.isEmpty())
            *problem = QStringLiteral("the Wayland compositor offers no layer-shell protocol (zwlr_layer_shell_v1) "
                                      "and no XWayland");
        else
            *problem = QStringLiteral("the Wayland compositor offers no layer-shell protocol (zwlr_layer_shell_v1), "
                                      "and its XWayland at %1 cannot be reached")
                           .arg(QString::fromLocal8Bit(facts.x11Display));
    }
    return std::nullopt;
}

SessionFacts currentSession()
{
    SessionFacts facts;
    facts.qpaPlatform = qgetenv("QT_QPA_PLATFORM");
    facts.waylandDisplay = qgetenv("WAYLAND_DISPLAY");
    facts.sessionType = qgetenv("XDG_SESSION_TYPE");
    facts.x11Display = qgetenv("DISPLAY");
    facts.compositor = wayland_probe::compositor;
    facts.xReachable = x11_probe::displayReachable;
    return facts;
}

bool inWaylandSession(const SessionFacts &facts)
{
    return !facts.waylandDisplay.isEmpty() || facts.sessionType == "wayland";
}

Desktop currentDesktop()
{
    const QString name = QGuiApplication::platformName();
    if (name == QLatin1String("xcb"))
        return Desktop::X11;
    if (name.startsWith(QLatin1String("wayland")))
        return Desktop::Wayland;
    if (name == QLatin1String("offscreen"))
        return Desktop::Offscreen;
    return Desktop::Other;
}

Backend chooseBackend(Desktop desktop, const SessionFacts &facts)
{
    switch (desktop) {
    case Desktop::X11:
        return inWaylandSession(facts) ? Backend::XWayland : Backend::X11;
    case Desktop::Wayland:
        return Backend::LayerShell;
    default:
        return Backend::Qt;
    }
}

std::unique_ptr<Platform> createPlatform(Desktop desktop, const SessionFacts &facts)
{
    switch (chooseBackend(desktop, facts)) {
    case Backend::X11:
        return std::make_unique<X11Platform>(facts.x11Display);
    case Backend::XWayland:
        return std::make_unique<XWaylandPlatform>(facts.x11Display);
    case Backend::LayerShell: {
        auto wayland = std::make_unique<WaylandPlatform>();
        if (wayland->usable())
            return wayland;
        break;
    }
    case Backend::Qt:
        break;
    }
    return std::make_unique<Platform>();
}

QString desktopKey()
{
    // The compositor's socket names a Wayland desktop, whatever path leads
    // to it; a relative name lies in the runtime folder, as the client
    // library resolves it.
    QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    if (wayland.isEmpty() && currentDesktop() == Desktop::Wayland)
        wayland = "wayland-0";
    if (!wayland.isEmpty()) {
        if (!wayland.startsWith('/'))
            wayland = qgetenv("XDG_RUNTIME_DIR") + '/' + wayland;
        if (char *resolved = ::realpath(wayland.constData(), nullptr)) {
            wayland = resolved;
            std::free(resolved);
        }
        return QStringLiteral("wayland-")
               + QString::fromLatin1(QCryptographicHash::hash(wayland, QCryptographicHash::Sha256).toHex().left(16));
    }
    return desktopToken(qgetenv("DISPLAY"));
}

QString desktopToken(const QByteArray &display)
{
    if (display.isEmpty())
        return QStringLiteral("nodisplay");
    // [host]:number[.screen]; the screen and a "unix" host name the same desktop.
    QByteArray desktop = display;
    const qsizetype colon = desktop.lastIndexOf(':');
    if (colon >= 0) {
        const qsizetype dot = desktop.indexOf('.', colon);
        if (dot >= 0)
            desktop.truncate(dot);
        if (desktop.left(colon) == "unix")
            desktop.remove(0, colon);
    }
    return QString::fromLatin1(desktop.toPercentEncoding());
}

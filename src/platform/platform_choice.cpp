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
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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
    facts.runtimeDir = qgetenv("XDG_RUNTIME_DIR");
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

QByteArray waylandSocket(const SessionFacts &facts)
{
    return facts.waylandDisplay.isEmpty() ? QByteArrayLiteral("wayland-0") : facts.waylandDisplay;
}

QString lostDisplay()
{
    const SessionFacts facts = currentSession();
    switch (currentDesktop()) {
    case Desktop::Wayland:
        return QStringLiteral("lost the Wayland compositor %1").arg(QString::fromLocal8Bit(waylandSocket(facts)));
    case Desktop::X11:
        return QStringLiteral("lost the X server %1").arg(QString::fromLocal8Bit(facts.x11Display));
    default:
        return QStringLiteral("lost the display");
    }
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
        // Qt's ordinary window then shows the veil, opaque and in the way of
        // the clicks: the user learns what the compositor lacks.
        if (const QString missing = wayland->missingGlobals(); !missing.isEmpty())
            qWarning("the Wayland compositor offers no %s: the veil is an ordinary window instead",
                     qPrintable(missing));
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
    const SessionFacts facts = currentSession();
    if (!facts.waylandDisplay.isEmpty() || currentDesktop() == Desktop::Wayland) {
        QByteArray wayland = waylandSocket(facts);
        if (!wayland.startsWith('/'))
            wayland = facts.runtimeDir + '/' + wayland;
        if (char *resolved = ::realpath(wayland.constData(), nullptr)) {
            wayland = resolved;
            std::free(resolved);
        }
        return QStringLiteral("wayland-")
               + QString::fromLatin1(QCryptographicHash::hash(wayland, QCryptographicHash::Sha256).toHex().left(16));
    }
    return desktopToken(facts.x11Display);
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

namespace {

// Refused or missing: nothing listens there any more. A listener that is
// busy (EAGAIN) or slow still counts as there.
bool socketGone(const QByteArray &path, bool abstract)
{
    sockaddr_un address{};
    const qsizetype room = qsizetype(sizeof address.sun_path) - (abstract ? 1 : 0);
    if (path.isEmpty() || path.size() >= room)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + (abstract ? 1 : 0), path.constData(), size_t(path.size()));
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + (abstract ? 1 : 0) + path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    const bool gone = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), length) != 0
                      && (errno == ECONNREFUSED || errno == ENOENT);
    ::close(fd);
    return gone;
}

} // namespace

bool displayGone()
{
    const SessionFacts facts = currentSession();
    if (QByteArray wayland = facts.waylandDisplay; !wayland.isEmpty()) {
        if (!wayland.startsWith('/'))
            wayland = facts.runtimeDir + '/' + wayland;
        return socketGone(wayland, false);
    }
    // A local X display, ":N" or "unix:N", listens on an abstract socket and
    // on a file; the server has gone when neither answers.
    const QByteArray &display = facts.x11Display;
    const qsizetype colon = display.lastIndexOf(':');
    if (colon < 0 || (colon > 0 && display.left(colon) != "unix"))
        return false;
    QByteArray number = display.mid(colon + 1);
    if (const qsizetype dot = number.indexOf('.'); dot >= 0)
        number.truncate(dot);
    bool numeric = false;
    number.toUInt(&numeric);
    if (!numeric)
        return false;
    const QByteArray path = "/tmp/.X11-unix/X" + number;
    return socketGone(path, true) && socketGone(path, false);
}

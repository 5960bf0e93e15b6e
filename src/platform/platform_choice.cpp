#include "platform_choice.h"

#include "wayland/wayland_probe.h"
#include "x11/x11_probe.h"

#include <QtGlobal>

std::optional<QByteArray> chooseQtPlatform(const SessionFacts &facts)
{
    if (!facts.qpaPlatform.isEmpty())
        return QByteArray();
    // Without layer-shell (GNOME's Mutter) a Wayland client can only make
    // ordinary windows, which cannot be a click-through veil: there the
    // overlay goes through XWayland instead.
    const bool wayland = !facts.waylandDisplay.isEmpty() || facts.sessionType == "wayland";
    if (wayland && facts.hasLayerShell && facts.hasLayerShell())
        return QByteArrayLiteral("wayland");
    if (!facts.x11Display.isEmpty() && facts.xReachable && facts.xReachable())
        return QByteArrayLiteral("xcb");
    return std::nullopt;
}

SessionFacts currentSession()
{
    SessionFacts facts;
    facts.qpaPlatform = qgetenv("QT_QPA_PLATFORM");
    facts.waylandDisplay = qgetenv("WAYLAND_DISPLAY");
    facts.sessionType = qgetenv("XDG_SESSION_TYPE");
    facts.x11Display = qgetenv("DISPLAY");
    facts.hasLayerShell = wayland_probe::hasLayerShell;
    facts.xReachable = x11_probe::displayReachable;
    return facts;
}

/*
 * Probes the X display through a short-lived connection of its own.
 */
#include "x11_probe.h"

#include <xcb/xcb.h>

namespace x11_probe {

bool displayReachable()
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    const bool reachable = connection && xcb_connection_has_error(connection) == 0;
    // A failed connect also returns an object that needs freeing.
    xcb_disconnect(connection);
    return reachable;
}

} // namespace x11_probe

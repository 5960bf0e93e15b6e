// SPDX-License-Identifier: MIT
#include "x11_probe.h"

#include <xcb/xcb.h>

namespace x11_probe {

bool displayReachable()
{
    int screen = 0;
    xcb_connection_t *connection = xcb_connect(nullptr, &screen);
    // A screen that the server does not have (DISPLAY=:0.5) is no display
    // either: Qt would give up on it with a message of its own.
    const bool reachable = connection && xcb_connection_has_error(connection) == 0 && screen >= 0
                           && screen < xcb_setup_roots_length(xcb_get_setup(connection));
    xcb_disconnect(connection);
    return reachable;
}

} // namespace x11_probe

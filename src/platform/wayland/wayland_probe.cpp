// SPDX-License-Identifier: MIT
#include "wayland_probe.h"

#include <QtGlobal>
#include <cstring>
#include <wayland-client.h>

namespace wayland_probe {

Compositor compositor()
{
    // A launcher that hands over a connected socket (WAYLAND_SOCKET) means
    // Wayland, and the socket can be connected to only once: taking it here
    // would leave Qt without a display. Only Qt's Wayland plugin can use it.
    if (qEnvironmentVariableIsSet("WAYLAND_SOCKET"))
        return Compositor::WithLayerShell;
    wl_display *display = wl_display_connect(nullptr);
    if (!display)
        return Compositor::Unreachable;
    bool found = false;
    static const wl_registry_listener listener = {
        .global =
            [](void *data, wl_registry *, uint32_t, const char *interface, uint32_t) {
                if (std::strcmp(interface, "zwlr_layer_shell_v1") == 0)
                    *static_cast<bool *>(data) = true;
            },
        .global_remove = [](void *, wl_registry *, uint32_t) {},
    };
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, &found);
    wl_display_roundtrip(display);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return found ? Compositor::WithLayerShell : Compositor::WithoutLayerShell;
}

} // namespace wayland_probe

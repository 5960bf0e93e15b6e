#pragma once

namespace wayland_probe {
// Connects to the session's compositor, lists its globals and disconnects:
// true when it offers the layer-shell protocol.
bool hasLayerShell();
} // namespace wayland_probe

// SPDX-License-Identifier: MIT
#pragma once

namespace wayland_probe {
// Connects to the session's compositor, lists its globals and disconnects:
// true when it offers the layer-shell protocol. With WAYLAND_SOCKET set it
// does not connect (that socket serves one connection) and says true.
bool hasLayerShell();
} // namespace wayland_probe

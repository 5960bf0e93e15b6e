// SPDX-License-Identifier: MIT
#pragma once

namespace wayland_probe {
// What the session's compositor offers the veil.
enum class Compositor { Unreachable, WithoutLayerShell, WithLayerShell };
// Connects to the session's compositor, lists its globals and disconnects.
// With WAYLAND_SOCKET set it does not connect (that socket serves one
// connection) and says WithLayerShell.
Compositor compositor();
} // namespace wayland_probe

#pragma once

namespace x11_probe {
// True when an X server answers at DISPLAY.
bool displayReachable();
} // namespace x11_probe

// SPDX-License-Identifier: MIT
#pragma once

namespace x11_probe {
// True when an X server answers at DISPLAY and has the screen it names.
bool displayReachable();
} // namespace x11_probe

// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <cstdint>

// The state every handler of the rest cycle shares. It lives in one object
// so that a test can put it back to its start values with `Cycle = {}`.
struct CycleState {
    int32_t RepeatPerMin = 15; // minutes of a working period
    int32_t TimeoutMin = 3; // counted minutes of a rest
    int32_t AddMin = 1; // minutes of work the Add command grants
    int32_t WorkSec = 0; // ticks counted in the current working period
    int32_t RelaxSec = 0; // ticks counted in the current rest
    bool IsRelax = false; // the rest phase is on
    bool RelaxCounting = false; // rest seconds advance (a fade-in has completed)
    bool FirstStart = true; // no settings read or edited yet
    bool AppVisible = true; // the application is not minimised
};

extern CycleState Cycle;

inline constexpr int32_t MaxAlphaBlend = 225;
inline const QString AppName = QStringLiteral("Noctivo");

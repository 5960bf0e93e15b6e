// SPDX-License-Identifier: MIT
#pragma once

#include "program_fixture.h"

#include <cstdint>
#include <functional>

// Runs the clock and the fade timer on simulated time: every timer event
// comes exactly on its interval, as the nominal timeline assumes.
struct CycleDriver {
    explicit CycleDriver(ProgramFixture &f) : f(f) {}

    // Runs events until `until` is true after one, or `limit` events ran.
    // Returns false when the limit was reached first.
    bool runUntil(const std::function<bool()> &until, int limit = 100000)
    {
        for (int i = 0; i < limit; ++i) {
            step();
            if (until())
                return true;
        }
        return false;
    }

    // One timer event: a fade step when it is due no later than the tick.
    void step()
    {
        TeyesForm &form = *f.form;
        const bool fadeWas = form.Timer_fade.Enabled();
        const bool clockWas = form.TimerForm.Enabled();
        if (fadeWas && (!clockWas || nextFade <= nextClock)) {
            now = nextFade;
            nextFade += form.Timer_fade.Interval();
            ++fadeSteps;
            f.fadeStep();
        } else {
            now = nextClock;
            nextClock += 1000;
            ++ticks;
            f.tick();
        }
        // A timer that was started by the event begins a full interval later.
        if (!fadeWas && form.Timer_fade.Enabled())
            nextFade = now + form.Timer_fade.Interval();
        if (!clockWas && form.TimerForm.Enabled())
            nextClock = now + 1000;
    }

    // A command or a dialog restarts the clock a full interval after it.
    void restartedClock() { nextClock = now + 1000; }

    ProgramFixture &f;
    int64_t now = 0;
    int64_t nextClock = 1000;
    int64_t nextFade = 0;
    int ticks = 0;
    int fadeSteps = 0;
};

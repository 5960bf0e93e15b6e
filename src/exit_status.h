// SPDX-License-Identifier: MIT
#pragma once

#include <array>

// The program's exit statuses, as --help and the manual page list them: one
// list, for main, the command line and an abrupt end, so that a session
// manager can tell a lost display from another copy running or no display
// at the start, and start it again.
enum ExitStatus : int {
    ExitDone = 0,
    ExitAnotherCopy = 1, // a start without arguments while a copy runs
    ExitNoDisplay = 2, // no display at the start, or it never answered
    ExitDisplayLost = 3, // the display or the compositor went away
    ExitNoCopy = 4, // no running copy to carry the command out
    ExitNotNow = 5, // the copy does not carry the command out at the moment
    ExitUsage = 64,
    ExitWriteError = 74, // the output could not be written
};

// What --help says of each status, in its order.
struct ExitStatusMeaning {
    ExitStatus status;
    const char *text;
};
inline constexpr std::array<ExitStatusMeaning, 8> ExitStatusMeanings{{
    {ExitDone, "done"},
    {ExitAnotherCopy, "another copy runs (a start without an option)"},
    {ExitNoDisplay, "no display"},
    {ExitDisplayLost, "the display or the compositor went away"},
    {ExitNoCopy, "no running copy on this desktop to carry the command out"},
    {ExitNotNow, "the running copy does not carry the command out now (one line says why)"},
    {ExitUsage, "usage error"},
    {ExitWriteError, "the output could not be written"},
}};

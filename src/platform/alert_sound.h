// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// The desktop's alert sound through its sound server: the sound theme's
// "bell-window-system" event played by libcanberra, which is loaded at the
// first beep, so that a run that never beeps never loads it.
//
// The library's play call connects to the sound server, looks the sound up,
// decodes it and waits for the server's stream: from a few milliseconds to a
// few hundred at the first beep of a run. The beeps are therefore timed on a
// thread of their own, and a beep never holds its caller. The library's calls
// run on yet another thread, which is left behind when a call does not return
// in time: a sound server that accepts and never answers holds a call for
// half a minute, and neither the next beeps nor the end of the program may
// wait for it.
//
// Beeps asked for in a row sound with the gaps that the caller left between
// them, counted from the moment each one actually started; otherwise the
// ones asked for while the first was still connecting would follow it at
// once and sound as one. A beep that is still sounding then is waited for,
// for a while, so that each one is heard on its own whatever the length of
// the theme's sound; none is cut off.
class AlertSound {
public:
    using Clock = std::chrono::steady_clock;
    // A library call that has not returned by then is given up.
    static constexpr std::chrono::milliseconds CallDeadline{2000};

    // `fallback` rings instead where the sound server cannot play: no server,
    // a server that does not answer, no sound theme, no library. It runs on
    // the timing thread. After the first failure the library is left alone
    // for the rest of the run; it would look for a server again at every
    // beep.
    explicit AlertSound(std::function<void()> fallback, Clock::duration callDeadline = CallDeadline);
    // Returns at once, or within a moment when the library has a call to
    // end: a call that hangs is left to end on its own.
    ~AlertSound();
    AlertSound(const AlertSound &) = delete;
    AlertSound &operator=(const AlertSound &) = delete;

    void beep();
    // Returns once every beep asked for so far has been played or rung.
    void waitUntilIdle();

    struct Library;
    struct Shared;

private:
    void run();
    // Runs `call` on the library's thread; nothing when it has not returned
    // by the deadline (the library is then given up) or the sound is ending.
    std::optional<int> callLibrary(std::unique_lock<std::mutex> &lock, std::function<int(Library &)> call);
    void giveUpLibrary();

    std::function<void()> m_fallback;
    Clock::duration m_callDeadline;
    // Shared with the library's thread, which may outlive this object.
    std::shared_ptr<Shared> m_shared;
    std::deque<Clock::time_point> m_asked;
    bool m_busy = false;
    bool m_stop = false;
    bool m_libraryStarted = false;
    bool m_failed = false;
    std::thread m_thread;
};

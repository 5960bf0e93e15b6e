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
// "bell-window-system" event played by libcanberra, which is loaded by
// prepare() or at the first beep, so that a run that never asks for either
// never loads it.
//
// The library's first call loads its back-end, connects to the sound
// server, looks the sound up and decodes it: from a few milliseconds to a
// few hundred. prepare() makes that call ahead of the first beep, and leaves
// the sound in the server's cache, from which each beep plays as the server
// takes the call (see Library::withBeep). The beeps are timed on a thread of
// their own, and neither a beep nor prepare() holds its caller. The
// library's calls run on yet another thread, which is left behind when a
// call does not return in time: a sound server that accepts and never
// answers holds a call for half a minute, and neither the next beeps nor the
// end of the program may wait for it.
//
// A beep sounds when it is asked for, unless the one before it started late
// (the first play of a run still connecting, a server slow to answer): it
// then follows that one's start by the gap they were asked with, up to
// Apart, so that the two do not sound as one. The next return to work's
// beeps, asked minutes later, are never made late by it. A beep never waits
// for the sound before it to end, and none is cut off: the server mixes the
// two. Waiting for the end put the freedesktop bell's beeps 190 ms apart
// where they are asked 100 ms apart (a server reports an end a sink's
// latency late); cutting a sound off loses it whole where the server starts
// it late. The freedesktop bell is heard for 85 ms, so three of them 100 ms
// apart are three; a theme's longer sound rings on under the next one's
// start.
//
// Where the library cannot play (no server, no sound theme, no library, a
// call given up), `fallback` rings instead, and also for the beeps asked
// while that one was waiting to start (the rest of a signal that the server
// failed); the next beep tries the server again on a new connection, so the
// sound comes back after a server restarted or was stopped a while. While
// a call that was given up still hangs, nothing new is tried.
class AlertSound {
public:
    using Clock = std::chrono::steady_clock;
    // A library call that has not returned by then is given up.
    static constexpr std::chrono::milliseconds CallDeadline{2000};
    // How far apart two beeps must start to be heard as two: the
    // freedesktop bell sounds for 85 ms, and one struck 85 or 90 ms after
    // the one before may run into it as one sound.
    static constexpr std::chrono::milliseconds Apart{100};

    // `fallback` runs on the timing thread.
    explicit AlertSound(std::function<void()> fallback, Clock::duration callDeadline = CallDeadline);
    // Returns at once, or within a moment when the library has a call to
    // end: a call that hangs is left to end on its own.
    ~AlertSound();
    AlertSound(const AlertSound &) = delete;
    AlertSound &operator=(const AlertSound &) = delete;

    // Connects to the sound server and puts the sound into its cache, on
    // the library's thread; a failure there is not rung.
    void prepare();
    void beep();
    // Returns once every beep asked for so far has been played or rung, and
    // the preparation asked for is done.
    void waitUntilIdle();

    // When a beep asked for at `asked` plays, the beep before it having been
    // asked for at `beforeAsked` and started at `beforeStarted`: when asked,
    // and no sooner after the beep before's start than they were asked
    // apart, up to Apart.
    static Clock::time_point due(Clock::time_point asked, Clock::time_point beforeAsked,
                                 Clock::time_point beforeStarted);

    struct Library;
    struct Link;
    struct Shared;

private:
    void run();
    // Runs `call` on the library's thread; nothing when it has not returned
    // by the deadline (that thread is then left behind), when a thread left
    // behind still hangs, or when the sound is ending.
    std::optional<int> callLibrary(std::unique_lock<std::mutex> &lock, std::function<int(Library &)> call);

    std::function<void()> m_fallback;
    Clock::duration m_callDeadline;
    // Shared with the library's threads, which may outlive this object.
    std::shared_ptr<Shared> m_shared;
    std::shared_ptr<Link> m_link; // the library's thread, from the first beep on
    std::deque<Clock::time_point> m_asked;
    bool m_prepareAsked = false;
    bool m_busy = false;
    bool m_stop = false;
    std::thread m_thread;
};

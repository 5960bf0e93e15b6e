#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// The desktop's alert sound through its sound server: the sound theme's
// "bell-window-system" event played by libcanberra, which is loaded at the
// first beep, so that a run that never beeps never loads it.
//
// The library's play call connects to the sound server, looks the sound up,
// decodes it and waits for the server's stream: from a few milliseconds to a
// few hundred at the first beep of a run. The calls therefore run on a thread
// of their own, and a beep never holds its caller.
//
// Beeps asked for in a row sound with the gaps that the caller left between
// them, counted from the moment each one actually started; otherwise the
// ones asked for while the first was still connecting would follow it at
// once and sound as one. A beep that is still sounding shortly before the
// next is cut off there, so that each one is heard on its own whatever the
// length of the theme's sound.
class AlertSound {
public:
    // `fallback` rings instead where the sound server cannot play: no server,
    // no sound theme, no library. It runs on the sound thread. After the
    // first failure the library is left alone for the rest of the run; it
    // would look for a server again at every beep.
    explicit AlertSound(std::function<void()> fallback);
    ~AlertSound();
    AlertSound(const AlertSound &) = delete;
    AlertSound &operator=(const AlertSound &) = delete;

    void beep();
    // Returns once every beep asked for so far has been played or rung.
    void waitUntilIdle();

private:
    using Clock = std::chrono::steady_clock;
    void run();
    void play();
    void cancel();
    void load();
    void release();

    std::function<void()> m_fallback;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Clock::time_point> m_asked;
    bool m_busy = false;
    bool m_stop = false;
    std::thread m_thread;

    // Used on the sound thread only.
    bool m_tried = false;
    void *m_context = nullptr;
    void *m_play = nullptr;
    void *m_cancel = nullptr;
    void *m_destroy = nullptr;
};

// SPDX-License-Identifier: MIT
// Stands in for the sound theme library in tst_sound, found before the
// system's through LD_LIBRARY_PATH. It counts what it is asked, plays as the
// test says (stub_play_result: 0 plays, anything else fails as on a machine
// without a sound server; the next stub_failures plays fail all the same, as
// on a connection whose server went away), and while stub_hold is set a play
// waits, as the library's first play does while it connects to the server.
// A play that plays returns stub_play_ms after its sound started, as a slow
// server's does. A sound ends stub_sound_ms after its play returned (never
// while that is negative: then at the context's end), as the library
// reports it to a caller that asked to be told. A cache (stub_cache_calls)
// holds, fails and succeeds as a play does, and sounds nothing.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {

using finish_t = void (*)(void *, unsigned, int, void *);

int stub_play_calls = 0;
int stub_cache_calls = 0;
int stub_cancel_calls = 0;
int stub_contexts = 0;
int stub_play_result = -1;
int stub_failures = 0;
std::atomic<int> stub_hold{0};
int stub_play_ms = 0;
int stub_sound_ms = 0;
// Steady-clock nanoseconds at which each play began and returned, and its
// sound ended.
long long stub_play_began[16];
long long stub_play_ended[16];
std::atomic<long long> stub_sound_ended[16];

static long long now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Sounds that have not ended: each ends once, by its timer or at the
// context's end, as the library's do.
struct Sound {
    finish_t finished;
    void *userdata;
    int n;
};
static std::mutex soundsLock;
static std::vector<Sound> sounds;

// Ends sound `n` unless it has ended; under the lock, so that the
// context's end waits for an end under way.
static void endSoundOf(void *context, int n);

static void endSound(void *context, const Sound &sound, int error)
{
    if (sound.n < 16)
        stub_sound_ended[sound.n] = now();
    if (sound.finished)
        sound.finished(context, 0, error, sound.userdata);
}

static void endSoundOf(void *context, int n)
{
    const std::lock_guard lock(soundsLock);
    for (auto it = sounds.begin(); it != sounds.end(); ++it) {
        if (it->n == n) {
            const Sound sound = *it;
            sounds.erase(it);
            endSound(context, sound, 0);
            return;
        }
    }
}

int ca_context_create(void **context)
{
    static int token;
    *context = &token;
    ++stub_contexts;
    return 0;
}

int ca_context_change_props(void *, ...)
{
    return 0;
}

int ca_proplist_create(void **props)
{
    static int token;
    *props = &token;
    return 0;
}

int ca_proplist_sets(void *, const char *, const char *)
{
    return 0;
}

int ca_proplist_destroy(void *)
{
    return 0;
}

int ca_context_play_full(void *context, unsigned, void *, finish_t finished, void *userdata)
{
    const int n = stub_play_calls++;
    if (n < 16)
        stub_play_began[n] = now();
    while (stub_hold.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int result = stub_failures > 0 ? -1 : stub_play_result;
    stub_failures = std::max(stub_failures - 1, 0);
    if (result != 0) {
        if (n < 16)
            stub_play_ended[n] = now();
        return result;
    }
    {
        const std::lock_guard lock(soundsLock);
        sounds.push_back({finished, userdata, n});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(stub_play_ms));
    if (n < 16)
        stub_play_ended[n] = now();
    if (stub_sound_ms >= 0) {
        std::thread([=, ms = stub_sound_ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            endSoundOf(context, n);
        }).detach();
    }
    return 0;
}

int ca_context_cache_full(void *, void *)
{
    ++stub_cache_calls;
    while (stub_hold.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int result = stub_failures > 0 ? -1 : stub_play_result;
    stub_failures = std::max(stub_failures - 1, 0);
    return result;
}

int ca_context_cancel(void *, unsigned)
{
    ++stub_cancel_calls;
    return 0;
}

int ca_context_destroy(void *context)
{
    {
        const std::lock_guard lock(soundsLock);
        for (const Sound &sound : sounds)
            endSound(context, sound, -1);
        sounds.clear();
    }
    --stub_contexts;
    return 0;
}
}

// Stands in for the sound theme library in tst_sound, found before the
// system's through LD_LIBRARY_PATH. It counts what it is asked, plays as the
// test says (stub_play_result: 0 plays, anything else fails as on a machine
// without a sound server), and while stub_hold is set a play waits, as the
// library's first play does while it connects to the server; a cancel
// takes stub_cancel_ms, as when the sound thread is woken late.

#include <atomic>
#include <chrono>
#include <thread>

extern "C" {

int stub_play_calls = 0;
int stub_cancel_calls = 0;
int stub_contexts = 0;
int stub_play_result = -1;
std::atomic<int> stub_hold{0};
unsigned stub_last_id = 0;
// Steady-clock nanoseconds at which each play began and ended.
long long stub_play_began[16];
long long stub_play_ended[16];
int stub_cancel_ms = 0;
long long stub_cancel_ended[16];

static long long now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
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

int ca_context_play(void *, unsigned id, ...)
{
    const int n = stub_play_calls++;
    if (n < 16)
        stub_play_began[n] = now();
    while (stub_hold.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stub_last_id = id;
    if (n < 16)
        stub_play_ended[n] = now();
    return stub_play_result;
}

int ca_context_cancel(void *, unsigned)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(stub_cancel_ms));
    if (stub_cancel_calls < 16)
        stub_cancel_ended[stub_cancel_calls] = now();
    ++stub_cancel_calls;
    return 0;
}

int ca_context_destroy(void *)
{
    --stub_contexts;
    return 0;
}
}

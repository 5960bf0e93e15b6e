#include "alert_sound.h"

#include <cstdint>
#include <dlfcn.h>
#include <optional>

namespace {

// The few entry points of the sound library that are used, resolved at run
// time: the program neither links it nor needs it installed.
using ca_context_create_t = int (*)(void **);
using ca_context_change_props_t = int (*)(void *, ...);
using ca_context_play_t = int (*)(void *, uint32_t, ...);
using ca_context_cancel_t = int (*)(void *, uint32_t);
using ca_context_destroy_t = int (*)(void *);

// Every beep plays under this id, so that the last one can be cut off.
constexpr uint32_t BeepId = 1;
// Cut off before the next beep starts: without a moment of silence between
// them, a theme's sound that lasts longer than the gap (the freedesktop bell
// lasts 110 ms, others half a second) runs into the next one, and the three
// are heard as one ringing.
constexpr std::chrono::milliseconds Silence{30};

} // namespace

AlertSound::AlertSound(std::function<void()> fallback) : m_fallback(std::move(fallback))
{
    m_thread = std::thread([this] { run(); });
}

AlertSound::~AlertSound()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
    release();
}

void AlertSound::beep()
{
    {
        std::lock_guard lock(m_mutex);
        m_asked.push_back(Clock::now());
    }
    m_wake.notify_all();
}

void AlertSound::waitUntilIdle()
{
    std::unique_lock lock(m_mutex);
    m_wake.wait(lock, [this] { return m_stop || (m_asked.empty() && !m_busy); });
}

void AlertSound::run()
{
    std::optional<Clock::time_point> lastAsked;
    Clock::time_point lastStarted;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_asked.empty(); });
        if (m_stop)
            return;
        const Clock::time_point asked = m_asked.front();
        m_asked.pop_front();
        m_busy = true;
        if (lastAsked) {
            const Clock::time_point due = lastStarted + (asked - *lastAsked);
            if (m_wake.wait_until(lock, due - Silence, [this] { return m_stop; }))
                return;
            lock.unlock();
            cancel();
            lock.lock();
            // Woken late (a busy machine) or cut off slowly, the next beep
            // waits: a moment of silence is what makes three beeps three.
            if (m_wake.wait_until(lock, std::max(due, Clock::now() + Silence), [this] { return m_stop; }))
                return;
        }
        lastAsked = asked;
        lock.unlock();
        play();
        lock.lock();
        // The sound starts as the play call returns: the server's stream is
        // ready and has the data.
        lastStarted = Clock::now();
        m_busy = false;
        m_wake.notify_all();
    }
}

void AlertSound::load()
{
    void *library = dlopen("libcanberra.so.0", RTLD_LAZY | RTLD_LOCAL);
    if (!library)
        return;
    auto create = reinterpret_cast<ca_context_create_t>(dlsym(library, "ca_context_create"));
    auto changeProps = reinterpret_cast<ca_context_change_props_t>(dlsym(library, "ca_context_change_props"));
    m_play = dlsym(library, "ca_context_play");
    m_cancel = dlsym(library, "ca_context_cancel");
    m_destroy = dlsym(library, "ca_context_destroy");
    void *context = nullptr;
    if (!create || !changeProps || !m_play || !m_cancel || !m_destroy || create(&context) != 0) {
        dlclose(library);
        return;
    }
    m_context = context;
    // How the sound server lists the stream, before the library connects.
    changeProps(m_context, "application.name", "Noctivo", "application.id", "noctivo", nullptr);
}

void AlertSound::play()
{
    if (!m_tried) {
        m_tried = true;
        load();
    }
    if (m_context) {
        if (reinterpret_cast<ca_context_play_t>(m_play)(m_context, BeepId, "event.id", "bell-window-system",
                                                        "event.description", "Back to work", nullptr)
            == 0)
            return;
        release();
    }
    if (m_fallback)
        m_fallback();
}

void AlertSound::cancel()
{
    if (m_context)
        reinterpret_cast<ca_context_cancel_t>(m_cancel)(m_context, BeepId);
}

// The library stays loaded: its threads may still run code of it.
void AlertSound::release()
{
    if (m_context)
        reinterpret_cast<ca_context_destroy_t>(m_destroy)(m_context);
    m_context = nullptr;
}

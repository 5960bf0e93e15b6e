#include "alert_sound.h"

#include <cstdint>
#include <dlfcn.h>
#include <optional>
#include <utility>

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

// The library and its context, used on the library's thread only.
struct AlertSound::Library {
    bool tried = false;
    void *context = nullptr;
    void *play = nullptr;
    void *cancel = nullptr;
    void *destroy = nullptr;

    void load();
    // 0 when the sound plays; the library is released at a failure.
    int playBeep();
    int cancelBeep();
    void release();
};

struct AlertSound::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    // To the library's thread: the call to make, and whether to end.
    std::function<int(Library &)> call;
    bool callDone = false;
    int callResult = 0;
    bool quit = false;
    bool ended = false;
};

namespace {

void libraryThread(std::shared_ptr<AlertSound::Shared> shared)
{
    AlertSound::Library library;
    std::unique_lock lock(shared->mutex);
    for (;;) {
        shared->wake.wait(lock, [&] { return shared->quit || shared->call; });
        if (!shared->call)
            break;
        auto call = std::exchange(shared->call, nullptr);
        lock.unlock();
        const int result = call(library);
        lock.lock();
        shared->callResult = result;
        shared->callDone = true;
        shared->wake.notify_all();
    }
    lock.unlock();
    library.release();
    lock.lock();
    shared->ended = true;
    shared->wake.notify_all();
}

// What the end of the program grants the library to end its connection.
constexpr std::chrono::milliseconds EndDeadline{200};

} // namespace

AlertSound::AlertSound(std::function<void()> fallback, Clock::duration callDeadline)
    : m_fallback(std::move(fallback)), m_callDeadline(callDeadline), m_shared(std::make_shared<Shared>())
{
    m_thread = std::thread([this] { run(); });
}

AlertSound::~AlertSound()
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_stop = true;
    }
    m_shared->wake.notify_all();
    m_thread.join();
    std::unique_lock lock(m_shared->mutex);
    if (!m_libraryStarted)
        return;
    m_shared->quit = true;
    m_shared->wake.notify_all();
    m_shared->wake.wait_for(lock, EndDeadline, [this] { return m_shared->ended; });
}

void AlertSound::beep()
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_asked.push_back(Clock::now());
    }
    m_shared->wake.notify_all();
}

void AlertSound::waitUntilIdle()
{
    std::unique_lock lock(m_shared->mutex);
    m_shared->wake.wait(lock, [this] { return m_stop || (m_asked.empty() && !m_busy); });
}

std::optional<int> AlertSound::callLibrary(std::unique_lock<std::mutex> &lock, std::function<int(Library &)> call)
{
    if (!m_libraryStarted) {
        m_libraryStarted = true;
        std::thread(libraryThread, m_shared).detach();
    }
    m_shared->call = std::move(call);
    m_shared->callDone = false;
    m_shared->wake.notify_all();
    m_shared->wake.wait_for(lock, m_callDeadline, [this] { return m_stop || m_shared->callDone; });
    if (m_shared->callDone)
        return m_shared->callResult;
    // The call goes on with no one waiting for it; the thread ends after it.
    giveUpLibrary();
    return std::nullopt;
}

void AlertSound::giveUpLibrary()
{
    m_failed = true;
    m_shared->quit = true;
    m_shared->wake.notify_all();
}

void AlertSound::run()
{
    std::optional<Clock::time_point> lastAsked;
    Clock::time_point lastStarted;
    std::unique_lock lock(m_shared->mutex);
    const auto stopped = [this] { return m_stop; };
    for (;;) {
        m_shared->wake.wait(lock, [this] { return m_stop || !m_asked.empty(); });
        if (m_stop)
            return;
        const Clock::time_point asked = m_asked.front();
        m_asked.pop_front();
        m_busy = true;
        if (lastAsked) {
            const Clock::time_point due = lastStarted + (asked - *lastAsked);
            if (m_shared->wake.wait_until(lock, due - Silence, stopped))
                return;
            if (!m_failed)
                callLibrary(lock, [](Library &library) { return library.cancelBeep(); });
            // Woken late (a busy machine) or cut off slowly, the next beep
            // waits: a moment of silence is what makes three beeps three.
            if (m_shared->wake.wait_until(lock, std::max(due, Clock::now() + Silence), stopped))
                return;
        }
        lastAsked = asked;
        const bool played = !m_failed && callLibrary(lock, [](Library &library) { return library.playBeep(); }) == 0;
        if (m_stop)
            return;
        if (!played) {
            if (!m_failed)
                giveUpLibrary();
            lock.unlock();
            if (m_fallback)
                m_fallback();
            lock.lock();
        }
        // The sound starts as the play call returns: the server's stream is
        // ready and has the data.
        lastStarted = Clock::now();
        m_busy = false;
        m_shared->wake.notify_all();
    }
}

void AlertSound::Library::load()
{
    void *library = dlopen("libcanberra.so.0", RTLD_LAZY | RTLD_LOCAL);
    if (!library)
        return;
    auto create = reinterpret_cast<ca_context_create_t>(dlsym(library, "ca_context_create"));
    auto changeProps = reinterpret_cast<ca_context_change_props_t>(dlsym(library, "ca_context_change_props"));
    play = dlsym(library, "ca_context_play");
    cancel = dlsym(library, "ca_context_cancel");
    destroy = dlsym(library, "ca_context_destroy");
    void *created = nullptr;
    if (!create || !changeProps || !play || !cancel || !destroy || create(&created) != 0) {
        dlclose(library);
        return;
    }
    context = created;
    // How the sound server lists the stream, before the library connects.
    changeProps(context, "application.name", "Noctivo", "application.id", "noctivo", nullptr);
}

int AlertSound::Library::playBeep()
{
    if (!std::exchange(tried, true))
        load();
    if (!context)
        return -1;
    const int result = reinterpret_cast<ca_context_play_t>(play)(context, BeepId, "event.id", "bell-window-system",
                                                                 "event.description", "Back to work", nullptr);
    if (result != 0)
        release();
    return result;
}

int AlertSound::Library::cancelBeep()
{
    return context ? reinterpret_cast<ca_context_cancel_t>(cancel)(context, BeepId) : 0;
}

// The library stays loaded: its threads may still run code of it.
void AlertSound::Library::release()
{
    if (context)
        reinterpret_cast<ca_context_destroy_t>(destroy)(context);
    context = nullptr;
}

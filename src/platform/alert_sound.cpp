// SPDX-License-Identifier: MIT
#include "alert_sound.h"

#include <cstdint>
#include <dlfcn.h>
#include <optional>
#include <utility>

namespace {

// The few entry points of the sound library that are used, resolved at run
// time: the program neither links it nor needs it installed.
using ca_finish_callback_t = void (*)(void *context, uint32_t id, int error, void *userdata);
using ca_context_create_t = int (*)(void **);
using ca_context_change_props_t = int (*)(void *, ...);
using ca_context_play_full_t = int (*)(void *, uint32_t, void *proplist, ca_finish_callback_t, void *);
using ca_context_destroy_t = int (*)(void *);
using ca_proplist_create_t = int (*)(void **);
using ca_proplist_sets_t = int (*)(void *, const char *, const char *);
using ca_proplist_destroy_t = int (*)(void *);

constexpr uint32_t BeepId = 1;
// Between the end of one beep and the start of the next: without a moment
// of silence a theme's sound that lasts longer than the gap (the freedesktop
// bell lasts 110 ms, others half a second) runs into the next one, and the
// three are heard as one ringing.
constexpr std::chrono::milliseconds Silence{30};
// How long past its time a beep waits for the one before to end. A sound
// server whose sink runs at a long latency (as an idle desktop's does, up
// to two seconds) reports the end late; it also starts each sound late, so
// that a sound cut off before the next, as early as half a second after its
// play call returned, was never heard at all: of three beeps one was left.
// No beep is cut off; past this wait the next one simply follows.
constexpr std::chrono::milliseconds FinishWait{400};

} // namespace

// The library and its context, used on the library's thread only.
struct AlertSound::Library {
    explicit Library(Shared *shared) : shared(shared) {}
    Shared *shared;
    bool tried = false;
    void *context = nullptr;
    void *play = nullptr;
    void *destroy = nullptr;
    void *propsCreate = nullptr;
    void *propsSet = nullptr;
    void *propsDestroy = nullptr;

    void load();
    // 0 when the sound plays; the library is released at a failure. The
    // sound's end is counted in Shared::finished under `serial`.
    int playBeep(uint64_t serial);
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
    // The serial of the last beep whose sound has ended, and when.
    uint64_t finished = 0;
    Clock::time_point finishedAt;
};

namespace {

void libraryThread(std::shared_ptr<AlertSound::Shared> shared)
{
    AlertSound::Library library(shared.get());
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
    uint64_t serial = 0;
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
            const bool ended = m_shared->wake.wait_until(lock, due + FinishWait,
                                                         [&] { return m_stop || m_shared->finished >= serial; });
            if (m_stop)
                return;
            // Woken late (a busy machine) or told late of the end, the next
            // beep waits all the same: a moment of silence is what makes
            // three beeps three.
            const Clock::time_point start = ended ? std::max(due, m_shared->finishedAt + Silence) : Clock::now();
            if (m_shared->wake.wait_until(lock, start, stopped))
                return;
        }
        lastAsked = asked;
        ++serial;
        const bool played =
            !m_failed && callLibrary(lock, [serial](Library &library) { return library.playBeep(serial); }) == 0;
        if (m_stop)
            return;
        if (!played) {
            if (!m_failed)
                giveUpLibrary();
            lock.unlock();
            if (m_fallback)
                m_fallback();
            lock.lock();
            m_shared->finished = serial;
            m_shared->finishedAt = Clock::now();
        }
        // The play call returns once the server's stream is ready; the sound
        // starts then, or later where the server's latency is long.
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
    play = dlsym(library, "ca_context_play_full");
    destroy = dlsym(library, "ca_context_destroy");
    propsCreate = dlsym(library, "ca_proplist_create");
    propsSet = dlsym(library, "ca_proplist_sets");
    propsDestroy = dlsym(library, "ca_proplist_destroy");
    void *created = nullptr;
    if (!create || !changeProps || !play || !destroy || !propsCreate || !propsSet || !propsDestroy
        || create(&created) != 0) {
        dlclose(library);
        return;
    }
    context = created;
    // How the sound server lists the stream, before the library connects.
    changeProps(context, "application.name", "Noctivo", "application.id", "noctivo", nullptr);
}

namespace {

struct Finish {
    AlertSound::Shared *shared;
    uint64_t serial;
};

// On the library's own thread, or in the call that destroys the context:
// once for each sound that played, however it ended.
void beepFinished(void *, uint32_t, int, void *userdata)
{
    const auto *finish = static_cast<Finish *>(userdata);
    {
        std::lock_guard lock(finish->shared->mutex);
        finish->shared->finished = std::max(finish->shared->finished, finish->serial);
        finish->shared->finishedAt = AlertSound::Clock::now();
    }
    finish->shared->wake.notify_all();
    delete finish;
}

} // namespace

int AlertSound::Library::playBeep(uint64_t serial)
{
    if (!std::exchange(tried, true))
        load();
    if (!context)
        return -1;
    void *props = nullptr;
    if (reinterpret_cast<ca_proplist_create_t>(propsCreate)(&props) != 0)
        return -1;
    const auto set = reinterpret_cast<ca_proplist_sets_t>(propsSet);
    set(props, "event.id", "bell-window-system");
    set(props, "event.description", "Back to work");
    auto *finish = new Finish{shared, serial};
    const int result = reinterpret_cast<ca_context_play_full_t>(play)(context, BeepId, props, beepFinished, finish);
    reinterpret_cast<ca_proplist_destroy_t>(propsDestroy)(props);
    if (result != 0) {
        delete finish; // the library calls back only for a sound that plays
        release();
    }
    return result;
}

// The library stays loaded: its threads may still run code of it.
void AlertSound::Library::release()
{
    if (context)
        reinterpret_cast<ca_context_destroy_t>(destroy)(context);
    context = nullptr;
}

// SPDX-License-Identifier: MIT
#include "alert_sound.h"

#include <algorithm>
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
using ca_context_cache_full_t = int (*)(void *, void *proplist);
using ca_context_destroy_t = int (*)(void *);
using ca_proplist_create_t = int (*)(void **);
using ca_proplist_sets_t = int (*)(void *, const char *, const char *);
using ca_proplist_destroy_t = int (*)(void *);

struct Entries {
    ca_context_create_t create;
    ca_context_change_props_t changeProps;
    ca_context_play_full_t play;
    ca_context_cache_full_t cache;
    ca_context_destroy_t destroy;
    ca_proplist_create_t propsCreate;
    ca_proplist_sets_t propsSet;
    ca_proplist_destroy_t propsDestroy;
};

// Null without the library. Loaded once and never unloaded: the threads of
// a connection left behind may still run code of it.
const Entries *entries()
{
    static const std::optional<Entries> loaded = []() -> std::optional<Entries> {
        void *library = dlopen("libcanberra.so.0", RTLD_LAZY | RTLD_LOCAL);
        if (!library)
            return std::nullopt;
        const auto at = [library](const char *name) { return dlsym(library, name); };
        const Entries e{reinterpret_cast<ca_context_create_t>(at("ca_context_create")),
                        reinterpret_cast<ca_context_change_props_t>(at("ca_context_change_props")),
                        reinterpret_cast<ca_context_play_full_t>(at("ca_context_play_full")),
                        reinterpret_cast<ca_context_cache_full_t>(at("ca_context_cache_full")),
                        reinterpret_cast<ca_context_destroy_t>(at("ca_context_destroy")),
                        reinterpret_cast<ca_proplist_create_t>(at("ca_proplist_create")),
                        reinterpret_cast<ca_proplist_sets_t>(at("ca_proplist_sets")),
                        reinterpret_cast<ca_proplist_destroy_t>(at("ca_proplist_destroy"))};
        if (!e.create || !e.changeProps || !e.play || !e.cache || !e.destroy || !e.propsCreate || !e.propsSet
            || !e.propsDestroy) {
            dlclose(library);
            return std::nullopt;
        }
        return e;
    }();
    return loaded ? &*loaded : nullptr;
}

constexpr uint32_t BeepId = 1;

} // namespace

// A connection to the sound server, used on its library thread only.
struct AlertSound::Library {
    void *context = nullptr;
    // The connection has played or cached: a failure may mean that its
    // server went away since (restarted, say), which a new connection finds
    // again.
    bool worked = false;

    Library() = default;
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;
    ~Library() { release(); }

    // 0 when the sound plays; a connection that fails is released.
    int playBeep();
    // 0 once the server holds the sound in its cache; a connection that
    // fails is released.
    int prepare();
    void release();

private:
    // Runs `call` with the beep's properties on the connection, which it
    // makes when there is none; 0 when it succeeded.
    int withBeep(const std::function<int(const Entries &, void *props)> &call);
    int playOnce();
};

struct AlertSound::Shared {
    std::mutex mutex;
    std::condition_variable wake;
};

// What the timing thread and one library thread share, under
// Shared::mutex: the call to make, and whether to end.
struct AlertSound::Link {
    std::function<int(Library &)> call;
    bool callDone = false;
    int callResult = 0;
    bool quit = false;
    bool ended = false;
};

namespace {

void libraryThread(std::shared_ptr<AlertSound::Shared> shared, std::shared_ptr<AlertSound::Link> link)
{
    {
        AlertSound::Library library;
        std::unique_lock lock(shared->mutex);
        for (;;) {
            shared->wake.wait(lock, [&] { return link->quit || link->call; });
            if (!link->call)
                break;
            auto call = std::exchange(link->call, nullptr);
            lock.unlock();
            const int result = call(library);
            lock.lock();
            link->callResult = result;
            link->callDone = true;
            shared->wake.notify_all();
        }
    } // the library's connection ends here
    std::lock_guard lock(shared->mutex);
    link->ended = true;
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
    if (!m_link)
        return;
    m_link->quit = true;
    m_shared->wake.notify_all();
    m_shared->wake.wait_for(lock, EndDeadline, [this] { return m_link->ended; });
}

void AlertSound::prepare()
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_prepareAsked = true;
    }
    m_shared->wake.notify_all();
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
    m_shared->wake.wait(lock, [this] { return m_stop || (m_asked.empty() && !m_prepareAsked && !m_busy); });
}

AlertSound::Clock::time_point AlertSound::due(Clock::time_point asked, Clock::time_point beforeAsked,
                                              Clock::time_point beforeStarted)
{
    // From the beep before's start, however late that was, but never more
    // than Apart: a late start carries into the next beep of the same
    // signal only, never into the next return to work, whose beeps are
    // asked minutes later.
    return std::max(asked, beforeStarted + std::min(asked - beforeAsked, Clock::duration(Apart)));
}

std::optional<int> AlertSound::callLibrary(std::unique_lock<std::mutex> &lock, std::function<int(Library &)> call)
{
    if (m_link && m_link->quit) {
        // A call that was given up still hangs: a new connection would most
        // likely hang in the same server, and each would hold a thread.
        if (!m_link->ended)
            return std::nullopt;
        m_link.reset();
    }
    if (!m_link) {
        m_link = std::make_shared<Link>();
        std::thread(libraryThread, m_shared, m_link).detach();
    }
    m_link->call = std::move(call);
    m_link->callDone = false;
    m_shared->wake.notify_all();
    m_shared->wake.wait_for(lock, m_callDeadline, [this] { return m_stop || m_link->callDone; });
    if (m_link->callDone)
        return m_link->callResult;
    // The call goes on with no one waiting for it; its thread ends after it.
    m_link->quit = true;
    m_shared->wake.notify_all();
    return std::nullopt;
}

void AlertSound::run()
{
    std::optional<Clock::time_point> lastAsked;
    Clock::time_point lastStarted;
    // The last beep could not play: those asked while it waited to start
    // ring the fallback too, rather than each wait for the server in turn.
    bool failed = false;
    std::unique_lock lock(m_shared->mutex);
    const auto stopped = [this] { return m_stop; };
    for (;;) {
        m_shared->wake.wait(lock, [this] { return m_stop || m_prepareAsked || !m_asked.empty(); });
        if (m_stop)
            return;
        m_busy = true;
        if (std::exchange(m_prepareAsked, false)) {
            // Nothing rings where it fails: the first beep tries again.
            callLibrary(lock, [](Library &library) { return library.prepare(); });
            if (m_stop)
                return;
            m_busy = false;
            m_shared->wake.notify_all();
            continue;
        }
        const Clock::time_point asked = m_asked.front();
        m_asked.pop_front();
        if (lastAsked) {
            failed = failed && asked < lastStarted;
            if (m_shared->wake.wait_until(lock, due(asked, *lastAsked, lastStarted), stopped))
                return;
        }
        lastAsked = asked;
        const bool played =
            !failed && callLibrary(lock, [](Library &library) { return library.playBeep(); }) == 0;
        if (m_stop)
            return;
        if (!played) {
            failed = true;
            lock.unlock();
            if (m_fallback)
                m_fallback();
            lock.lock();
        }
        // The play call returns once the server has started the sound (from
        // its cache, see Library::withBeep).
        lastStarted = Clock::now();
        m_busy = false;
        m_shared->wake.notify_all();
    }
}

int AlertSound::Library::playBeep()
{
    const int result = playOnce();
    if (result != 0 && std::exchange(worked, false))
        return playOnce();
    return result;
}

int AlertSound::Library::playOnce()
{
    return withBeep([this](const Entries &e, void *props) { return e.play(context, BeepId, props, nullptr, nullptr); });
}

int AlertSound::Library::prepare()
{
    return withBeep([this](const Entries &e, void *props) { return e.cache(context, props); });
}

int AlertSound::Library::withBeep(const std::function<int(const Entries &, void *props)> &call)
{
    const Entries *e = entries();
    if (!e)
        return -1;
    if (!context) {
        void *created = nullptr;
        if (e->create(&created) != 0)
            return -1;
        context = created;
        // How the sound server lists the stream, before the library connects.
        e->changeProps(context, "application.name", "Noctivo", "application.id", "noctivo", nullptr);
    }
    void *props = nullptr;
    if (e->propsCreate(&props) != 0)
        return -1;
    e->propsSet(props, "event.id", "bell-window-system");
    e->propsSet(props, "event.description", "Back to work");
    // Played from the server's cache, the sound starts as the server takes
    // the call, which returns once it has: the moment a beep is reckoned to
    // have started is then the moment its sound did. Played as a stream of
    // its own, it starts only once the library's thread has decoded and
    // sent it, later by as much as that thread waits for a processor (tens
    // of milliseconds on a busy machine), while the call returns before.
    // A sound missing from the cache (the server restarted since it was
    // cached) is cached by this same call.
    e->propsSet(props, "canberra.cache-control", "permanent");
    const int result = call(*e, props);
    e->propsDestroy(props);
    if (result != 0)
        release();
    worked = worked || result == 0;
    return result;
}

void AlertSound::Library::release()
{
    if (context)
        entries()->destroy(context);
    context = nullptr;
}

// SPDX-License-Identifier: MIT
// Times a tray icon's docking from the X server's own events: prints "ready"
// once it listens, then, when a tray icon (an override-redirect window that
// the tray host takes out of the root window) is mapped inside the tray, the
// wall-clock time at which that event arrived, "SECONDS.MICROS", and exits.
// bench/run.sh starts the program under test after "ready" and reads the
// line; it waits on this process, not on a loop of its own.
//
//   dock_probe TIMEOUT_S      exits with 1 when nothing docked in time
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

void printNow()
{
    using namespace std::chrono;
    const long long t = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    std::printf("%lld.%06lld\n", t / 1000000, t % 1000000);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: dock_probe TIMEOUT_S\n");
        return 2;
    }
    alarm(unsigned(std::atoi(argv[1]))); // SIGALRM ends the process, status 142

    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "dock_probe: no X display\n");
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const uint32_t rootMask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &rootMask);
    // A round trip: the selection is in place before the program starts.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    std::printf("ready\n");
    std::fflush(stdout);

    while (xcb_generic_event_t *event = xcb_wait_for_event(c)) {
        const auto type = event->response_type & 0x7f;
        if (type == XCB_REPARENT_NOTIFY) {
            const auto *e = reinterpret_cast<xcb_reparent_notify_event_t *>(event);
            // Window managers reparent only windows that are not
            // override-redirect; the tray host reparents its icons.
            if (e->event == root && e->parent != root && e->override_redirect) {
                const xcb_window_t icon = e->window;
                const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
                xcb_change_window_attributes(c, icon, XCB_CW_EVENT_MASK, &mask);
                // Mapped before our selection took effect: this reply is the
                // first news of it.
                xcb_get_window_attributes_reply_t *a =
                    xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, icon), nullptr);
                const bool mapped = a && a->map_state != XCB_MAP_STATE_UNMAPPED;
                std::free(a);
                if (mapped) {
                    printNow();
                    return 0;
                }
            }
        } else if (type == XCB_MAP_NOTIFY) {
            const auto *e = reinterpret_cast<xcb_map_notify_event_t *>(event);
            if (e->event == e->window && e->window != root) {
                printNow();
                return 0;
            }
        }
        std::free(event);
    }
    return 1;
}

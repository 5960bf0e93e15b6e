// SPDX-License-Identifier: MIT
// Moves and clicks KWin's pointer for the end-to-end tests, through KWin's
// fake input protocol (KWin 5.27 offers no virtual pointer protocol). KWin
// lets a client use it only with KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 in its
// environment, and only to a client of its own user.
//
//   e2e-fake-input                keeps one fake device for as long as it runs:
//                                 the seat has a pointer then (KWin's virtual
//                                 backend has no input device), so clients
//                                 hold a wl_pointer before the first click
//   e2e-fake-input X Y [BUTTON]   moves the pointer to X Y, then presses and
//                                 releases BUTTON there (1 left, 2 middle, 3 right)
#include <linux/input-event-codes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wayland-client.h>

#include "fake-input-client.h"

static struct org_kde_kwin_fake_input *fake_input;

static void global(void *data, struct wl_registry *registry, uint32_t name, const char *interface, uint32_t version)
{
    (void)data;
    if (strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 3)
        fake_input = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 3);
}

static void global_remove(void *data, struct wl_registry *registry, uint32_t name)
{
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registry_listener = {global, global_remove};

int main(int argc, char **argv)
{
    static const uint32_t buttons[] = {BTN_LEFT, BTN_MIDDLE, BTN_RIGHT};
    if (argc == 2 || argc > 4 || argc > 4 || (argc == 4 && (atoi(argv[3]) < 1 || atoi(argv[3]) > 3))) {
        fprintf(stderr, "usage: e2e-fake-input [X Y [BUTTON 1-3]]\n");
        return 2;
    }
    struct wl_display *display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "e2e-fake-input: no Wayland display\n");
        return 1;
    }
    struct wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    wl_display_roundtrip(display);
    if (!fake_input) {
        fprintf(stderr, "e2e-fake-input: the compositor offers no fake input (version 3)\n");
        return 1;
    }
    org_kde_kwin_fake_input_authenticate(fake_input, "e2e-fake-input", "end-to-end tests");
    if (argc == 1) {
        wl_display_roundtrip(display);
        printf("ready\n");
        fflush(stdout);
        // KWin sends nothing here; dispatching notices when it goes away.
        while (wl_display_dispatch(display) != -1) {}
        return 0;
    }
    org_kde_kwin_fake_input_pointer_motion_absolute(fake_input, wl_fixed_from_int(atoi(argv[1])),
                                                    wl_fixed_from_int(atoi(argv[2])));
    // A round trip between the steps: the press goes to the surface the
    // compositor found under the pointer after the move.
    wl_display_roundtrip(display);
    if (argc == 4) {
        uint32_t button = buttons[atoi(argv[3]) - 1];
        org_kde_kwin_fake_input_button(fake_input, button, WL_POINTER_BUTTON_STATE_PRESSED);
        wl_display_roundtrip(display);
        org_kde_kwin_fake_input_button(fake_input, button, WL_POINTER_BUTTON_STATE_RELEASED);
    }
    int status = wl_display_roundtrip(display) == -1 ? 1 : 0;
    wl_display_disconnect(display);
    return status;
}

# The X11 test desktop: Xvfb, openbox, xcompmgr, tint2 (its tray and task
# buttons), a private session bus and PulseAudio, run as the caller (root in
# CI: X needs no user of its own). Driven with xdotool, read with xprop,
# xwininfo and ImageMagick's import.
#
# --- The driver contract (every tests/e2e/drivers/KIND.sh defines these) ------
#
# A driver is sourced after processes.sh, by desktop.sh (the desktop_*
# functions) and by lib.sh for a scenario (the rest). In a scenario the
# lines of DIR/env are exported, E2E_DESKTOP is DIR, E2E_TMP the scenario's
# scratch folder, APP_PID the program's id once lib.sh's app_start ran, and
# lib.sh's fail, note and on_exit exist. Window ids are whatever the driver
# uses (X: 0x1a00006; sway: con_id), only handed back to the same driver.
# "X Y W H" are screen pixels of the primary output, origin top left.
#
#   desktop_start DIR        starts the desktop (every process recorded in
#                            DIR/pids, see processes.sh; as an unprivileged
#                            user where the compositor needs it) and writes
#                            DIR/env, KEY=value lines: E2E_DESKTOP_KIND,
#                            E2E_USER (empty: the caller's user), DISPLAY,
#                            WAYLAND_DISPLAY, DBUS_SESSION_BUS_ADDRESS,
#                            XDG_RUNTIME_DIR, PULSE_SERVER (the null sink
#                            "e2e"), and what the program's environment needs
#                            on this desktop (QT_QPA_PLATFORM, XDG_SESSION_TYPE,
#                            XDG_CURRENT_DESKTOP, ...); fails having stopped
#                            what it started
#   desktop_stop DIR         stops everything recorded in DIR/pids
#   desktop_stop_part DIR PART / desktop_start_part DIR PART
#                            PART "tray" (the tray host: panel, bar) on every
#                            desktop; start waits until it hosts items again
#   as_user COMMAND...       execs COMMAND as the desktop's user in its
#                            environment (`as_user prog &` makes $! prog's id)
#   screen_size              "W H"
#   screenshot FILE          the whole screen as PNG
#   pixel_at X Y             "#rrggbb" as the screen shows it
#   click_at X Y [BUTTON]    a real pointer click through the desktop (1 left,
#                            3 right); the pointer is parked away afterwards
#   click_target_start X Y W H
#                            a window of another program there (xev, wev...)
#                            that counts the clicks it gets; sets CLICK_TARGET
#   click_target_count       the clicks it got so far
#   activate_window ID       brings ID to the foreground
#   app_ready                the program is up: something of it shows from
#                            outside (X11: its overlay; Wayland: its tray item)
#   app_window_named REGEX   the program's window (dialog, error report; never
#                            the overlay or an X11 taskbar entry) whose title
#                            matches; fails while none
#   window_rect ID           "X Y W H" of the window's client area
#   window_close ID          closes it as a user does (X11: its close box)
#   app_listed_windows       the program's windows the desktop lists (taskbar,
#                            switcher, overview) besides its dialogs and, on
#                            X11, its own taskbar entry: none expected
#   stacked_for_work WINDOW  the overlay is where it belongs at work, WINDOW
#                            (the user's, activated) in front of it (X11: not
#                            top-most, WINDOW above it; Wayland: no window of the
#                            program in the desktop's lists)
#   stacked_for_rest [WINDOW] the overlay is where it belongs in a rest (X11:
#                            top-most, above WINDOW; Wayland: as at work)
#   tray_shown               the tray host shows the program's icon, its own
#                            picture (X11: docked; Wayland: the item registered,
#                            with pictures, drawn in the bar)
#   tray_menu_layout         the tray menu's items, as "1|-11|11": "|" a
#                            separator, "1" enabled, "-" disabled
#   tray_menu_choose LABEL   chooses Settings, Add, Change State, Reset State,
#                            About or Quit as a user does (X11: keyboard in the
#                            menu; Wayland: dbusmenu Event "clicked")
#   progress_text            the application's title as the desktop shows it
#                            (X11: its taskbar window; Wayland: the tooltip's
#                            last line), e.g. "[42 %]"
#   desktop_background       "#rrggbb" the desktop shows where nothing lies
#   probe_point              "X Y" where only the background lies beneath
#                            the overlay (no window, label or panel)
#
# Only for scenarios declared `only_on x11`: the X helpers below the line
# "X11 only" (window properties, stacking, frames, the panel's task buttons,
# the XEmbed icon and its menu, the X bell).
# shellcheck shell=bash

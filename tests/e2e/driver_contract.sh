# SPDX-License-Identifier: MIT
# The contract every test desktop's driver (drivers/KIND.sh) fulfils, and
# the one way to load a driver: load_driver KIND sources it and fails at
# once, naming the first function of the list below that it lacks, instead
# of a "command not found" deep inside a scenario. Run as a command, it
# checks every driver against the list, and assert.sh's soft, on which the
# scenarios' reports rest (a test of its own).
#
# A driver is sourced after processes.sh, by desktop.sh (the desktop_*
# functions) and by lib.sh for a scenario (the rest). In a scenario the
# lines of DIR/env are exported, E2E_DESKTOP is DIR, E2E_TMP the scenario's
# scratch folder, APP_PID the program's id once lib.sh's app_start ran, and
# assert.sh's fail, note and on_exit exist. Window ids are whatever the
# driver uses (X: 0x1a00006; sway: con_id), only handed back to the same
# driver. "X Y W H" are screen pixels of the primary output, origin top left.
#
#   desktop_start DIR        starts the desktop (every process recorded in
#                            DIR/pids, see processes.sh; as an unprivileged
#                            user where the compositor needs it) and writes
#                            DIR/env, KEY=value lines: E2E_DESKTOP_KIND,
#                            E2E_USER (empty: the caller's user), DISPLAY,
#                            WAYLAND_DISPLAY, DBUS_SESSION_BUS_ADDRESS,
#                            XDG_RUNTIME_DIR, E2E_PULSE_SERVER (the sound
#                            server's address for the tests' tools: the
#                            program finds it on its default socket; its null
#                            sink "e2e"), and what the program's environment needs
#                            on this desktop (QT_QPA_PLATFORM, XDG_SESSION_TYPE,
#                            XDG_CURRENT_DESKTOP, ...); fails having stopped
#                            what it started, with status 77 where this
#                            desktop cannot run on this machine (a skip)
#   desktop_stop DIR         stops everything recorded in DIR/pids
#   desktop_stop_part DIR PART / desktop_start_part DIR PART
#                            PART "tray" (the tray host: panel, bar) on every
#                            desktop; start waits until it hosts items again
#   as_user COMMAND...       execs COMMAND as the desktop's user in its
#                            environment: `as_user prog &` makes $! prog's id;
#                            in the foreground `(as_user prog)`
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
#   fullscreen_target_start  a window of another program, fullscreen over
#                            the whole screen and with the keyboard focus
#                            (X11: xterm -fullscreen; Wayland: wev made
#                            fullscreen); sets FULLSCREEN_TARGET
#   has_focus ID             ID has the keyboard focus
#   is_fullscreen ID         ID is fullscreen
#   app_ready                the program is up: something of it shows from
#                            outside (X11: its overlay; Wayland: its tray item)
#   app_window_named REGEX   the program's window (dialog, error report; never
#                            the overlay or an X11 taskbar entry) whose title
#                            matches; fails while none
#   window_rect ID           "X Y W H" of the window's client area
#   window_close ID          closes it as a user does (X11: its close box)
#   app_listed_windows       the program's windows the desktop lists (taskbar,
#                            switcher, overview) besides, on X11, its own
#                            taskbar entry: none expected while no dialog shows
#   stacked_for_work [WINDOW] the overlay is where it belongs at work, WINDOW
#                            (the user's, activated) in front of it (X11:
#                            mapped, not top-most, WINDOW foreground and above
#                            it; Wayland: the overlay is no window in the
#                            desktop's lists: app_listed_windows is empty)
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
#   menu_window_rect         "X Y W H" of the program's tray menu shown as a
#                            window of its own, not from a tray icon (what a
#                            start without arguments opens while no tray
#                            shows the icon; X11: the popup at the pointer;
#                            Wayland: a window titled Noctivo); fails while
#                            none shows
#   menu_window_close        closes that menu as a user does (X11: Escape)
#   progress_text            the application's title as the desktop shows it
#                            (X11: its taskbar window; Wayland: the tooltip's
#                            last line), e.g. "[42 %]"
#   desktop_background       "#rrggbb" the desktop shows where nothing lies
#   probe_point              "X Y" where only the background lies beneath
#                            the overlay (no window, label or panel)
#
# A driver may offer more for the scenarios that declare `only_on KIND`
# (the X11 driver's window properties, stacking, panel and X bell helpers).
# shellcheck shell=bash

e2e_driver_functions=(
  desktop_start desktop_stop desktop_stop_part desktop_start_part as_user
  screen_size screenshot pixel_at click_at click_target_start click_target_count activate_window
  fullscreen_target_start has_focus is_fullscreen
  app_ready app_window_named window_rect window_close app_listed_windows stacked_for_work stacked_for_rest
  tray_shown tray_menu_layout tray_menu_choose menu_window_rect menu_window_close progress_text
  desktop_background probe_point
)
e2e_drivers_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/drivers" && pwd)

# e2e_desktop_kinds : the desktops that have a driver, one a line.
e2e_desktop_kinds() {
  local file
  for file in "$e2e_drivers_dir"/*.sh; do basename "$file" .sh; done
}

# load_driver KIND : sources drivers/KIND.sh into the caller; ends the caller
# with status 2 when there is no such driver or it lacks a function.
load_driver() {
  local file=$e2e_drivers_dir/$1.sh function
  [[ -f $file ]] || { echo "${0##*/}: no test desktop '$1' (no drivers/$1.sh)" >&2 && exit 2; }
  # shellcheck source=drivers/x11.sh
  . "$file"
  for function in "${e2e_driver_functions[@]}"; do
    declare -F "$function" >/dev/null ||
      { echo "${0##*/}: drivers/$1.sh lacks $function (see driver_contract.sh)" >&2 && exit 2; }
  done
}

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  set -euo pipefail
  # shellcheck source=processes.sh
  . "$(dirname "${BASH_SOURCE[0]}")/processes.sh"
  status=0
  for kind in $(e2e_desktop_kinds); do
    if (load_driver "$kind"); then echo "ok: drivers/$kind.sh"; else status=1; fi
  done

  # assert.sh's soft, through which the scenarios run their independent
  # checks: a step that fails at any of its commands ends there, marks the
  # scenario failed and lets it go on; one that passes marks nothing.
  # soft_case WHAT STEP EXPECTED_OUTPUT EXPECTED_STATUS : STEP is a step's body.
  soft_case() {
    local output code=0
    output=$(E2E_NAME=soft_case bash -c 'set -Eeuo pipefail; . "$1"; step() { '"$2"'; }
      soft step; echo "after the step [$E2E_SOFT_FAILED]"' bash "$(dirname "${BASH_SOURCE[0]}")/assert.sh" 2>/dev/null) || code=$?
    if [[ $output == "$3" && $code == "$4" ]]; then
      echo "ok: soft, $1"
    else
      echo "${0##*/}: soft, $1: printed '${output//$'\n'/|}' and ended with $code, expected '${3//$'\n'/|}' and $4" >&2
      status=1
    fi
  }
  soft_case "a step that passes" 'echo ran' $'ran\nafter the step []' 0
  soft_case "a failing command in a step" 'false; echo ran' 'after the step [1]' 1
  # shellcheck disable=SC2016 # the step's code, expanded where it runs
  soft_case "a failing assignment in a step" 'local x; x=$(false); echo ran' 'after the step [1]' 1
  soft_case "a failing assertion" 'fail "it failed"; echo ran' 'after the step [1]' 1
  exit $status
fi

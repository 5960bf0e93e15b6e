#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The tray menu while a dialog is open. The dialogs run a nested event loop
# and the menu stays usable meanwhile:
#   - during the first-start Settings dialog, Settings opens no second dialog
#     and Change State changes nothing (the clock stays stopped); from the
#     command line, --settings brings the dialog from behind another window
#     to the foreground, --change-state is refused with 5 and one line; the
#     dialog asks for a close box only; the close box counts as Cancel:
#     nothing is written and work begins;
#   - About while About is open brings that one forward, no second dialog;
#   - Quit while About is open ends the program with exit code 0.
. "$(dirname "$0")/lib.sh"
only_on x11 "window stacking, foreground and frames through the window manager"


overlay() { app_overlay; }
overlay_shown() { local w; w=$(overlay) && is_viewable "$w"; }
entry_title() { window_name "$(app_entry)"; }
entry_title_is() { [[ $(entry_title) == "$1" ]]; }
count_named() { app_windows | while read -r w; do [[ $(window_name "$w") =~ $1 ]] && echo "$w"; done | wc -l; }
settings_gone() { ! app_window_named '^Settings$'; }
is_foreground() { [[ $(active_window) == "$1" ]]; }

app_start
assert_eventually 10 "the first-start Settings dialog" app_window_named '^Settings$'
dialog=$(app_window_named '^Settings$')
assert_eventually 5 "the dialog is shown" is_viewable "$dialog"
# Until the first tick is done the title is the one from the start.
title=$(entry_title)
assert_eq "Noctivo" "$title" "the application's title while the first tick waits for the dialog"

# Settings again: the open dialog stays the only one.
tray_menu_choose Settings
one_settings() { (($(count_named '^Settings$') == 1)); }
assert_throughout 1 "one Settings dialog after choosing Settings while one is open" one_settings

# The dialog behind another program's window: --settings brings it to the
# foreground, and --change-state says in one line why it does nothing.
click_target_start 60 60 200 200
xdotool windowactivate "$CLICK_TARGET"
assert_eventually 5 "the other window is in the foreground" is_foreground "$CLICK_TARGET"
status=0
(as_user "$NOCTIVO" --settings) </dev/null || status=$?
assert_eq 0 "$status" "exit status of --settings with the dialog open"
assert_eventually 5 "--settings brings the open dialog to the foreground" is_foreground "$dialog"
assert_true "the Settings dialog is above the other window" is_stacked_above "$dialog" "$CLICK_TARGET"
assert_true "one Settings dialog after --settings" one_settings
status=0
said=$( (as_user "$NOCTIVO" --change-state) </dev/null 2>&1) || status=$?
assert_eq 5 "$status" "exit status of --change-state with the Settings dialog open"
assert_eq "noctivo: Change State is not done while the Settings dialog is open" "$said" \
  "what --change-state says with the Settings dialog open"

# A close box and nothing else, as the hints ask (_MOTIF_WM_HINTS: flags,
# functions, decorations): no minimise or maximise, neither as a function
# nor as a decoration. Openbox draws its buttons whatever the hints say.
read -r _ functions decorations _ < <(prop "$dialog" _MOTIF_WM_HINTS | tr -d ',')
((functions & 0x20 && !(functions & 0x18))) || fail "the dialog's functions: $functions"
((!(decorations & 0x60) && decorations & 0x8)) || fail "the dialog's decorations: $decorations"

# Change State does nothing while the dialog shows: no tick runs, the
# overlay stays hidden.
tray_menu_choose "Change State"
assert_throughout 3 "the application's title stays after Change State during the dialog (no tick)" entry_title_is "$title"
assert_false "the overlay stays hidden while the dialog shows" overlay_shown
assert_true "the dialog is still there" is_viewable "$dialog"

# The close box counts as Cancel: nothing is written, work begins.
read -r fx fy fw _ < <(geometry "$(frame_of "$dialog")")
click_at $((fx + fw - 11)) $((fy + 9))
assert_eventually 5 "the close box closes the dialog" settings_gone
assert_eventually 5 "the overlay is back" overlay_shown
assert_eventually 5 "work counts from the start" entry_title_is "[0 %]"
assert_true "the overlay shows nothing at work after the dialog" no_veil
assert_false "the overlay is not top-most at work" has_wm_state "$(overlay)" ABOVE
assert_false "Cancel writes no settings file" test -e "$SETTINGS"
assert_throughout 2 "the dialog does not open again" settings_gone

# About twice: one dialog, brought forward.
tray_menu_choose About
assert_eventually 5 "the About dialog" app_window_named '^About$'
about=$(app_window_named '^About$')
# Another program's window comes to the front.
xdotool windowactivate "$CLICK_TARGET"
assert_eventually 5 "the other window is in the foreground" is_foreground "$CLICK_TARGET"
tray_menu_choose About
assert_eventually 5 "About again brings the open dialog to the foreground" is_foreground "$about"
assert_true "the About dialog is above the other window" is_stacked_above "$about" "$CLICK_TARGET"
assert_eq 1 "$(count_named '^About$')" "About dialogs after choosing About while one is open"

# Quit with About open.
tray_menu_choose Quit
app_wait_exit 5
assert_eq 0 "$APP_STATUS" "exit status after Quit with About open"
assert_eq "" "$(files_beside_app)" "files beside the program"

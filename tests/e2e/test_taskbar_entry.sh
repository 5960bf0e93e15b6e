#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The application's task button, clicked as a user of a panel with its
# default mouse actions does (see tint2rc): a left click minimises the
# application when it is shown and restores it when it is minimised, and
# neither the click nor the start takes the focus from the user's window; a
# right click closes the task, which ends the program as Quit does, also
# while it is minimised. Without a compositor nothing of the window behind
# the task button shows on the screen.
. "$(dirname "$0")/lib.sh"
only_on x11 "the panel's task buttons; a Wayland client has no taskbar entry"

settings '$00404000' 15 3 1

overlay_shown() { local w; w=$(app_overlay) && is_viewable "$w"; }
overlay_gone() { ! overlay_shown; }
entry_title() { window_name "$entry"; }
entry_title_is() { [[ $(entry_title) == "$1" ]]; }
entry_shows_progress() { [[ $(entry_title) =~ ^\[[0-9]+\ %\]$ ]]; }
is_foreground() { [[ $(active_window) == "$1" ]]; }
two_task_buttons() { [[ $(task_button_centres | wc -l) == 2 ]]; }
# The colours in a square of 9 pixels a side around X Y, one a line, each once.
colours_around() {
  import -window root -crop "9x9+$(($1 - 4))+$(($2 - 4))" +repage -depth 8 txt:- | awk 'NR > 1 { print $3 }' | sort -u
}

# The user works in a window of their own.
click_target_start 100 100 200 200
xdotool windowactivate "$CLICK_TARGET"
assert_eventually 5 "the user's window is in the foreground" is_foreground "$CLICK_TARGET"

# Without a compositor a transparent window still paints its background.
desktop stop compositor
on_exit 'desktop start compositor 2>/dev/null'
app_start
assert_eventually 10 "the application's taskbar window" app_entry
entry=$(app_entry)
assert_eventually 5 "the first tick" entry_shows_progress
read -r ex ey _ _ < <(geometry "$entry")
assert_eq "#000000" "$(colours_around "$ex" "$ey")" "the screen around the taskbar window without a compositor"
desktop start compositor
assert_eventually 5 "the overlay with the compositor back" overlay_shown
assert_true "starting takes no focus" is_foreground "$CLICK_TARGET"

# The panel keeps its buttons in the order the windows came (tint2rc).
assert_eventually 10 "the user's and the program's task buttons in the panel" two_task_buttons
read -r bx by < <(task_button_centres | tail -n 1)

click_at "$bx" "$by"
assert_eventually 3 "a click on the task button minimises" entry_title_is "[hidden] -Noctivo"
assert_eventually 2 "minimising unmaps the overlay" overlay_gone
assert_true "the program runs on" app_running

click_at "$bx" "$by"
assert_eventually 3 "a second click restores" entry_shows_progress
assert_eventually 2 "restoring maps the overlay" overlay_shown
assert_eq 2 "$(taskbar_entries)" "task buttons after the restore (the user's window and the program)"
assert_true "the clicks take no focus from the user's window" is_foreground "$CLICK_TARGET"

click_at "$bx" "$by"
assert_eventually 3 "a third click minimises again" entry_title_is "[hidden] -Noctivo"

# The panel's close on the minimised application.
click_at "$bx" "$by" 3
app_wait_exit 5
assert_eq 0 "$APP_STATUS" "exit status after closing the task"
assert_eq "Noctivo.settings" "$(files_beside_app)" "files beside the program"

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The veil comes full after a window manager that answered late as the rest
# began, as one does on a busy machine: the manager is stopped (SIGSTOP)
# before a rest started with --change-state (15 minutes of work, 1 of rest)
# and runs again (SIGCONT) once the program has shown the overlay for the
# rest as a window that no manager handles, without the manager's word that
# it let the window go; the manager then lets it go, and unmaps it as it
# does (i3, openbox, KWin). Where nothing composites, and under i3, the
# overlay is unmapped at work and its first map in the rest may wait for
# the manager.
# The veil is full within the fade-in, the overlay top-most, and it stays.
. "$(dirname "$0")/lib.sh"
only_on x11 "a window manager that is a process of its own beside the display server"

settings '$00404000' 15 1 1
wm=$(pid_of "$E2E_DESKTOP/pids" wm)
[[ -n $wm ]] || fail "no window manager among the desktop's processes"
on_exit 'kill -CONT "$wm" 2>/dev/null || true'

# Mapped: in the manager's frame it shows once the manager runs.
overlay_mapped_unmanaged() {
  local ov
  ov=$(app_overlay) && is_unmanaged "$ov" && ! xwininfo -id "$ov" | grep -q 'Map State: IsUnMapped'
}

app_start
assert_eventually 10 "the program is up" app_ready
assert_eventually 5 "the first tick" progress_text_matches '^\[[0-9]+ %\]$'

# Where the overlay is mapped at work (invisible), the rest shows it at once.
shown_at_work=
[[ -n ${E2E_OPAQUE_VEIL:-} || ${DESKTOP_WM:-} == i3 ]] || shown_at_work=mapped
kill -STOP "$wm"
note "the window manager stopped (the overlay ${shown_at_work:-unmapped} at work)"
(as_user "$NOCTIVO" --change-state) </dev/null >"$E2E_TMP/change-state.log" 2>&1 ||
  fail "--change-state failed: $(cat "$E2E_TMP/change-state.log")"
assert_eventually 10 "the rest begins" progress_text_is "[100 %]"
[[ -z $shown_at_work ]] ||
  assert_eventually 10 "the overlay is mapped unmanaged, the window manager stopped" overlay_mapped_unmanaged
kill -CONT "$wm"
note "the window manager runs again"

wait_for 40 veil_is_full || fail "the veil is not full within 40 s: $(veil_seen)"
assert_true "the overlay is top-most" stacked_for_rest
assert_throughout 3 "the veil stays full" veil_is_full
app_stop TERM

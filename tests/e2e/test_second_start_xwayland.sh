#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A second start that reaches the Wayland desktop through XWayland (its
# environment without WAYLAND_DISPLAY, with or without XDG_SESSION_TYPE=x11)
# ends with exit code 1 and says nothing, and the running copy runs on. About
# 10 s.
. "$(dirname "$0")/lib.sh"
only_on sway kwin gnome "a Wayland desktop with an XWayland display"

settings '$00404000' 15 1 1
app_start
assert_eventually 10 "the program is up" app_ready
for how in "-u WAYLAND_DISPLAY" "-u WAYLAND_DISPLAY XDG_SESSION_TYPE=x11"; do
  status=0
  # shellcheck disable=SC2086
  (as_user timeout 10 env $how "$NOCTIVO") </dev/null >"$E2E_TMP/second.out" 2>&1 || status=$?
  soft assert_eq 1 "$status" "exit status of a second start with env $how"
  soft assert_eq "" "$(cat "$E2E_TMP/second.out")" "what a second start with env $how said"
done
assert_true "the first copy runs on" app_running
app_stop TERM

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A Wayland compositor without layer-shell (weston): with XWayland the
# program goes through it and the veil, read at two moments of the rest,
# covers the primary output from its corner (the strip along the left edge
# that weston's own placement would leave bare included); without XWayland
# the start ends at once with status 2 and one line that names what the
# compositor lacks, and a start on Qt's wayland plugin, which the user chose,
# says which global the veil's window lacks. About 40 s with XWayland, 3 s
# without.
. "$(dirname "$0")/lib.sh"
only_on weston weston-bare "a Wayland compositor without layer-shell"

settings '$00404000' 15 1 1
if [[ $E2E_DESKTOP_KIND == weston-bare ]]; then
  status=0
  (as_user timeout 10 "$NOCTIVO") </dev/null >"$E2E_TMP/out" 2>&1 || status=$?
  assert_eq 2 "$status" "the exit status"
  assert_eq "noctivo: the Wayland compositor offers no layer-shell protocol (zwlr_layer_shell_v1) and no XWayland" \
    "$(cat "$E2E_TMP/out")" "what the program said"
  # Qt's wayland plugin, where the user chose it, stands: the veil is then
  # Qt's ordinary window, and one line names what the compositor lacks.
  as_user env QT_QPA_PLATFORM=wayland "$NOCTIVO" </dev/null >"$E2E_TMP/chosen" 2>&1 &
  APP_PID=$!
  on_exit '[[ -z $APP_PID ]] || stop_pid "$APP_PID"'
  assert_eventually 10 "the line that names the missing global" grep -qxF \
    "noctivo: the Wayland compositor offers no zwlr_layer_shell_v1: the veil is an ordinary window instead" \
    "$E2E_TMP/chosen"
  app_stop TERM
  exit 0
fi

# left_edge_as_inside : one picture of the screen shows the left edge as it
# shows a point further in, veiled to some part of the full.
left_edge_as_inside() {
  local edge inside
  screenshot "$E2E_TMP/shot.png" || return 1
  edge=$(convert "$E2E_TMP/shot.png" -crop 1x1+0+400 -depth 8 txt:- | awk 'NR == 2 { print substr($3, 1, 7) }')
  inside=$(convert "$E2E_TMP/shot.png" -crop 1x1+100+400 -depth 8 txt:- | awk 'NR == 2 { print substr($3, 1, 7) }')
  [[ -n $edge && $edge == "$inside" && $edge != "$(desktop_background | tr a-f A-F)" ]]
}

# veil_full_along_the_left : the veil at its full at the output's left edge,
# at the last pixel of the strip weston would leave bare, and at the probe point.
veil_full_along_the_left() {
  local y=$((${weston_screen[1]} / 2))
  veil_is_full_at 0 "$y" "$(desktop_background)" && veil_is_full_at 31 "$y" "$(desktop_background)" && veil_is_full
}

app_start
assert_eventually 10 "the program is up" app_ready
assert_true "no veil at work" no_veil
(as_user "$NOCTIVO" --change-state) || fail "--change-state failed"
# First while it fades in, then at its full: the whole veil moves together.
assert_eventually 20 "the veil fading in" eval 'a=$(veil_alpha) && ((a >= 40 && a < 200))'
assert_true "the veil fading in at the left edge as further in" left_edge_as_inside
assert_eventually 30 "the veil at its full from the output's left edge" veil_full_along_the_left
note "at its full: $(pixel_at 0 400) at 0,400, $(pixel_at 31 400) at 31,400, over $(desktop_background)"
overlay=$(app_window_named '^Noctivo$') || fail "no window of the program shows"
assert_eq "0 0 ${weston_screen[*]}" "$(window_rect "$overlay")" "the overlay's place and size"
app_stop TERM

#!/usr/bin/env bash
# A whole cycle with 1 minute of work, 1 of rest: work for 60 s; the overlay
# becomes top-most and fades in to 225/255 (22.6 s); the veil stays on top
# while the rest counts 60 s and lets clicks through to the window beneath;
# it fades out (4.5 s), leaves the top-most band, and the window that was in
# the foreground is above it again. About 2.5 minutes.
. "$(dirname "$0")/lib.sh"

settings=$(dirname "$NOCTIVO")/Noctivo.settings
printf '$00404000\r\n1\r\n1\r\n1\r\n' >"$settings"

overlay() { app_overlay; }
overlay_above() { local w; w=$(overlay) && has_wm_state "$w" ABOVE; }
overlay_not_above() { local w; w=$(overlay) && ! has_wm_state "$w" ABOVE; }
overlay_opacity() { # the overlay's opacity 0..255; fails without an overlay
  local w
  w=$(overlay) || return 1
  opacity_255 "$w"
}
entry_title() { window_name "$(app_entry)"; }
entry_title_matches() { [[ $(entry_title) =~ $1 ]]; }
is_foreground() { [[ $(active_window) == "$1" ]]; }
clicks_more_than() { (($(click_target_count) > $1)); }
now_ms() { echo $((${EPOCHREALTIME/./} / 1000)); }
since() { echo $((($(now_ms) - $1) / 1000)); } # whole seconds since a now_ms

app_start
started=$(now_ms)
assert_eventually 10 "the overlay" overlay
assert_eventually 5 "the progress in the application's title" app_window_named '^\[[0-9]+ %\]$'
read -r sw sh < <(screen_size)
cx=$((sw / 2))
cy=$((sh / 2))

# The user works in a window under the screen's centre, in the foreground.
click_target_start $((cx - 100)) $((cy - 100)) 200 200
xdotool windowactivate "$CLICK_TARGET"
assert_eventually 5 "the click target is the foreground window" is_foreground "$CLICK_TARGET"
assert_eventually 5 "the click target lies above the overlay at work" is_stacked_above "$CLICK_TARGET" "$(overlay)"

# Work: 60 ticks; the rest starts with the 61st.
assert_true "the overlay is not top-most at work" overlay_not_above
assert_eventually 80 "the rest begins: the overlay becomes top-most" overlay_above
rest_began=$(since "$started")
note "the rest began ${rest_began}s after start"
((rest_began >= 55)) || fail "the rest began after ${rest_began}s of a 60 s working period"
assert_eq "[100 %]" "$(entry_title)" "the title at the start of the rest (all of it to come)"

# The fade-in: 113 steps of 200 ms, never down, ending at 225.
fade_in_began=$(now_ms)
last=0
while :; do
  a=$(overlay_opacity) || fail "the overlay vanished during the fade-in"
  ((a >= last)) || fail "the opacity fell from $last to $a during the fade-in"
  ((a < 225)) || break
  last=$a
  (($(since "$fade_in_began") < 40)) || fail "the fade-in stopped at $a of 225"
  sleep 0.2
done
note "the veil was up $(since "$fade_in_began")s after the rest began"
veil_up=$(now_ms)
assert_true "the overlay is top-most with the veil up" overlay_above

# The veil lies over the user's window, in the overlay's colour, and a click
# at the screen's centre still reaches that window.
ov=$(overlay)
assert_true "the overlay lies above the click target" is_stacked_above "$ov" "$CLICK_TARGET"
veil=$(pixel_at $((sw - 100)) $((sh - 200)))
red=$((16#${veil:1:2}))
green=$((16#${veil:3:2}))
((green > red + 30)) || fail "the veil's colour on the screen is $veil, not the overlay's dark cyan"
clicks=$(click_target_count)
click_at "$cx" "$cy"
assert_eventually 5 "a click through the full veil reaches the window beneath" clicks_more_than "$clicks"

# The rest counts 60 ticks; throughout, the overlay stays top-most at 225,
# even when the user brings a window forward.
xdotool windowactivate "$CLICK_TARGET"
titles=()
while [[ $(overlay_opacity) == 225 ]]; do
  assert_true "the overlay stays top-most during the rest" overlay_above
  ov=$(overlay)
  assert_true "the overlay stays above the user's window during the rest" is_stacked_above "$ov" "$CLICK_TARGET"
  titles+=("$(entry_title)")
  (($(since "$veil_up") < 80)) || fail "the rest did not end within 80s of the veil being up"
  sleep 1
done
rest_counted=$(since "$veil_up")
note "the fade-out began ${rest_counted}s after the veil was up; titles seen: ${titles[*]}"
((rest_counted >= 55)) || fail "the veil went down after ${rest_counted}s of a 60 s rest"
# The title counts the rest down from 100 to 0 per cent.
percents=$(printf '%s\n' "${titles[@]}" | tr -dc '0-9\n')
sort -rn -c <<<"$percents" 2>/dev/null || fail "the title did not count down: ${titles[*]}"
awk '$1 > 10 && $1 < 90 { found = 1 } END { exit !found }' <<<"$percents" ||
  fail "the title showed no progress of the rest: ${titles[*]}"

# The fade-out: 45 steps of 100 ms down to 0; then the overlay leaves the
# top-most band and the user's window is above it again.
fade_out_began=$(now_ms)
last=225
while :; do
  a=$(overlay_opacity) || fail "the overlay vanished during the fade-out"
  ((a <= last)) || fail "the opacity rose from $last to $a during the fade-out"
  ((a > 0)) || break
  last=$a
  (($(since "$fade_out_began") < 15)) || fail "the fade-out stopped at $a"
  sleep 0.1
done
note "the rest ended $(since "$started")s after start"
assert_eventually 3 "the overlay leaves the top-most band after the rest" overlay_not_above
ov=$(overlay)
assert_true "the overlay stays mapped at work (a compositor runs)" is_viewable "$ov"
assert_eventually 3 "the foreground window is above the overlay again" is_stacked_above "$CLICK_TARGET" "$ov"
# One tick of a 60 s period is 1.7 %: the start of work shows a single digit.
assert_eventually 3 "work counts again from the start" entry_title_matches '^\[[0-9] %\]$'
sleep 1.5 # two more ticks: nothing starts again of its own
assert_eq 0 "$(overlay_opacity)" "overlay opacity at work"
assert_true "the overlay is not top-most at work" overlay_not_above
clicks=$(click_target_count)
click_at "$cx" "$cy"
assert_eventually 5 "clicks reach the user's window at work" clicks_more_than "$clicks"

app_signal TERM
app_wait_exit 5
assert_eq 0 "$APP_STATUS" "exit status after SIGTERM"

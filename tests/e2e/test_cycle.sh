#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A whole cycle with 1 minute of work, 1 of rest, on either desktop: at work
# the screen shows what lies beneath, unchanged; the rest starts after 60 s
# and the veil fades in to 225/255 (22.6 s), read from the screen as the
# veil's colour blended over what lies beneath; it stays so while the rest
# counts 60 s, lets clicks through to the window beneath and the title (X11)
# or tray tooltip (Wayland) counts down; it fades out (4.5 s) and the screen
# is as before. The overlay stands where the desktop keeps it (X11: top-most
# during the rest only, the foreground window above it again afterwards;
# Wayland: no window of the program in the desktop's lists at any time).
# SIGTERM ends it with exit code 0. About 2.5 minutes.
# label: long
. "$(dirname "$0")/lib.sh"
only_on x11 sway kwin gnome "the progress read from a taskbar or tray, which weston has not"

settings '$00404000' 1 1 1

clicks_more_than() { (($(click_target_count) > $1)); }
now_ms() { echo $(($(now_us) / 1000)); }
since() { echo $((($(now_ms) - $1) / 1000)); } # whole seconds since a now_ms
centre_is_beneath() { [[ $(pixel_at "$cx" "$cy") == "$beneath" ]]; }

read -r sw sh < <(screen_size)
cx=$((sw / 2))
cy=$((sh / 2))

# The user works in a window under the screen's centre, in the foreground.
click_target_start $((cx - 100)) $((cy - 100)) 200 200
activate_window "$CLICK_TARGET"
beneath=$(pixel_at "$cx" "$cy")
note "what lies beneath: $beneath at the centre, $(desktop_background) around it"
assert_true "the desktop's background at the probe point before the start" no_veil

app_start
started=$(now_ms)
assert_eventually 10 "the program is up" app_ready
assert_eventually 5 "the progress in the application's title" progress_text_matches '^\[[0-9]+ %\]$'
activate_window "$CLICK_TARGET"
assert_eventually 5 "the overlay below the user's foreground window at work" stacked_for_work "$CLICK_TARGET"

# Work: the screen shows what lies beneath, unchanged.
assert_true "the background is untouched at work" no_veil
assert_eq "$beneath" "$(pixel_at "$cx" "$cy")" "the screen's centre at work"

# Work: 60 ticks; the rest starts with the 61st and shows all of it to come.
assert_eventually 80 "the rest begins" progress_text_is "[100 %]"
rest_began=$(since "$started")
note "the rest began ${rest_began}s after start"
((rest_began >= 55)) || fail "the rest began after ${rest_began}s of a 60 s working period"
assert_eventually 2 "the overlay is top-most in the rest" stacked_for_rest

# The fade-in: 113 steps of 200 ms, never down (a step of rounding aside),
# ending at the full veil.
fade_in_began=$(now_ms)
last=0
alphas=()
until veil_is_full; do
  a=$(veil_alpha)
  alphas+=("$a")
  ((a >= last - 2)) || fail "the veil's alpha fell from $last to $a during the fade-in: ${alphas[*]}"
  last=$a
  (($(since "$fade_in_began") < 40)) || fail "the fade-in stopped at $a of $VEIL_ALPHA: ${alphas[*]}"
  sleep 0.2
done
fade_in_took=$(since "$fade_in_began")
note "the veil was full ${fade_in_took}s after the rest began; alphas seen: ${alphas[*]}"
steps=$(printf '%s\n' "${alphas[@]}" | awk -v full=$VEIL_ALPHA '$1 > 2 && $1 < full - 10' | sort -u | wc -l)
# Sampling slows down on a busy machine; a veil that comes at once shows no
# step and no time.
((fade_in_took >= 8 && steps >= 2)) ||
  fail "the veil came up without a fade (${fade_in_took}s, alphas ${alphas[*]})"
assert_true "the overlay is top-most once the veil is full" stacked_for_rest
veil_up=$(now_ms)

# The veil over the user's window at the centre: its colour at 225/255 over
# what lies there; a click at the centre still reaches that window.
# (The probe's grey takes the last step or two of the fade as full already;
# over white they still show, so the centre gets those moments.)
if ! wait_for 3 veil_is_full_at "$cx" "$cy" "$beneath"; then
  fail "the centre shows $(pixel_at "$cx" "$cy"), not the veil $VEIL_COLOUR at $VEIL_ALPHA/255 over $beneath ($(blend "$VEIL_COLOUR" "$beneath" "$VEIL_ALPHA"))"
fi
assert_true "the overlay is top-most, above the user's window, with the veil up" stacked_for_rest "$CLICK_TARGET"
clicks=$(click_target_count)
click_at "$cx" "$cy"
assert_eventually 5 "a click through the full veil reaches the window beneath" clicks_more_than "$clicks"

# The rest counts 60 ticks; throughout, the veil stays full and on top, even
# when the user brings a window forward.
activate_window "$CLICK_TARGET"
titles=()
while veil_is_full; do
  assert_true "the overlay stays top-most, above the user's window, during the rest" stacked_for_rest "$CLICK_TARGET"
  titles+=("$(progress_text)")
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

# The fade-out: 45 steps of 100 ms down to nothing; then the screen is as
# before and (X11) the user's window is above the overlay again.
fade_out_began=$(now_ms)
last=255
alphas=()
until no_veil; do
  a=$(veil_alpha)
  alphas+=("$a")
  ((a <= last + 2)) || fail "the veil's alpha rose from $last to $a during the fade-out: ${alphas[*]}"
  last=$a
  (($(since "$fade_out_began") < 15)) || fail "the fade-out stopped at $a: ${alphas[*]}"
  sleep 0.1
done
note "the rest ended $(since "$started")s after start; alphas seen: ${alphas[*]}"
assert_eventually 2 "the screen's centre is as before after the rest" centre_is_beneath
# One tick of a 60 s period is 1.7 %: the start of work shows a single
# digit, and below 20 % for 11 s (time for a busy machine to look).
assert_eventually 3 "work counts again from the start" progress_text_matches '^\[1?[0-9] %\]$'
assert_eventually 3 "the overlay is mapped and below the foreground window again" stacked_for_work "$CLICK_TARGET"
assert_throughout 2 "the background stays untouched at work (nothing starts again of its own)" no_veil
assert_eq "$beneath" "$(pixel_at "$cx" "$cy")" "the screen's centre at work"
assert_true "the overlay stays below the user's window at work" stacked_for_work "$CLICK_TARGET"
clicks=$(click_target_count)
click_at "$cx" "$cy"
assert_eventually 5 "clicks reach the user's window at work" clicks_more_than "$clicks"

app_stop TERM

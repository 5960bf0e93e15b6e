#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A rest while the user works in a fullscreen window of another program
# (a video, a presentation, a game), with 1 minute of work and 1 of rest:
# the veil comes over the fullscreen window at its full strength while that
# window keeps the keyboard focus and stays fullscreen; after the rest the
# screen is as before and the fullscreen window is in front with the focus.
# label: long
. "$(dirname "$0")/lib.sh"
only_on x11 sway kwin gnome "a window made fullscreen from outside, which weston cannot"

settings '$00404000' 1 1 1

read -r sw sh < <(screen_size)
cx=$((sw / 2))
cy=$((sh / 2))
centre_is_beneath() { [[ $(pixel_at "$cx" "$cy") == "$beneath" ]]; }

app_start
assert_eventually 10 "the program is up" app_ready
fullscreen_target_start
beneath=$(pixel_at "$cx" "$cy")
note "the fullscreen window shows $beneath at the centre"

assert_eventually 80 "the rest begins" progress_text_is "[100 %]"
veil_full_over_it() { veil_is_full_at "$cx" "$cy" "$beneath"; }
if ! wait_for 40 veil_full_over_it; then
  fail "the centre shows $(pixel_at "$cx" "$cy"), not the veil over the fullscreen window ($(blend "$VEIL_COLOUR" "$beneath" "$VEIL_ALPHA"))"
fi
assert_true "the fullscreen window keeps the focus under the veil" has_focus "$FULLSCREEN_TARGET"
assert_true "the window stays fullscreen under the veil" is_fullscreen "$FULLSCREEN_TARGET"
assert_true "the overlay is top-most, above the fullscreen window" stacked_for_rest "$FULLSCREEN_TARGET"

# The rest counts from the full veil, which shows at once where nothing
# composites: a minute and the fade-in's 23 s, then the fade-out.
assert_eventually 110 "the screen's centre is as before after the rest" centre_is_beneath
assert_eventually 5 "the fullscreen window is in front again, with the focus" stacked_for_work "$FULLSCREEN_TARGET"
assert_true "the window is still fullscreen after the rest" is_fullscreen "$FULLSCREEN_TARGET"
assert_true "the fullscreen window has the focus after the rest" has_focus "$FULLSCREEN_TARGET"
app_stop TERM

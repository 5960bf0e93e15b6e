#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The veil on sway while outputs come and go during a rest, with 1 minute of
# work and 1 of rest: a second output (swaymsg create_output) stays clear
# while the veil is up on the primary one; the label's text changes on the
# screen as the rest counts, at the veil's strength and with the veil's own
# colour around it; when the veil's output is switched off the veil comes
# up on the other one, and it comes back when the output is switched on
# again, also when for a moment no output was left at all. The program runs
# on through all of it, the rest ends with the fade-out, and SIGTERM ends it
# with exit code 0. About 2.5 minutes.
# label: long
. "$(dirname "$0")/lib.sh"
only_on sway "outputs made and switched off and on through swaymsg"

settings '$00404000' 1 1 1

LABEL_COLOUR='#ffbfbf' # the complement of the veil's colour
LABEL_AREA='56,56 400x42' # the label's top-left corner, and room for ten bars

# output_rect NAME : "X Y WIDTH HEIGHT" of an active output; fails otherwise.
output_rect() {
  swaymsg -r -t get_outputs |
    jq -r --arg n "$1" '.[] | select(.name == $n and .active) | .rect | "\(.x) \(.y) \(.width) \(.height)"' | grep .
}
output_active() { output_rect "$1" >/dev/null; }
output_gone() { ! output_active "$1"; }

# output_probe NAME : a point of the output where only the background lies
# beneath the veil: away from the label, the bar and the other windows.
output_probe() {
  local x y w h
  read -r x y w h < <(output_rect "$1") || return 1
  echo $((x + w - 100)) $((y + h / 2))
}

# veil_full_on NAME BACKGROUND / clear_on NAME BACKGROUND
veil_full_on() {
  local x y
  read -r x y < <(output_probe "$1") || return 1
  veil_is_full_at "$x" "$y" "$2"
}
clear_on() {
  local x y
  read -r x y < <(output_probe "$1") || return 1
  colour_near "$(pixel_at "$x" "$y")" "$2" 0
}

# label_colours : "COUNT #rrggbb" for each colour in the label's area, the
# most frequent first.
label_colours() {
  grim -g "$LABEL_AREA" -t png - | convert png:- -depth 8 txt:- |
    awk 'NR > 1 { n[tolower($3)]++ } END { for (c in n) print n[c], c }' | sort -rn
}
label_picture() { grim -g "$LABEL_AREA" -t ppm - | md5sum; }

# --- a second output beside the first -----------------------------------------

before=$(swaymsg -r -t get_outputs | jq -r '.[].name' | sort)
swaymsg -q create_output
second=$(comm -13 <(echo "$before") <(swaymsg -r -t get_outputs | jq -r '.[].name' | sort) | head -n 1)
[[ -n $second ]] || fail "create_output made no output"
# Put back as it was for the scenarios after this one: the first output on,
# the second off (sway 1.7 cannot remove an output, nor always switch one off).
on_exit "swaymsg -q output HEADLESS-1 enable; swaymsg -q output $second disable"
swaymsg -q output "$second" mode 1280x800 position 1280 0
assert_eventually 5 "the second output $second is active" output_active "$second"
read -r px py < <(output_probe HEADLESS-1)
read -r qx qy < <(output_probe "$second")
bg1=$(pixel_at "$px" "$py")
bg2=$(pixel_at "$qx" "$qy")
note "backgrounds: $bg1 on HEADLESS-1, $bg2 on $second"

app_start
assert_eventually 10 "the program is up" app_ready
assert_eventually 80 "the rest begins" progress_text_is "[100 %]"
assert_eventually 40 "the veil is full on the primary output" veil_full_on HEADLESS-1 "$bg1"
assert_true "the second output stays clear" clear_on "$second" "$bg2"

# The label: mostly the veil at its strength (nothing covered twice, no
# hole), its text in the label's colour at the veil's strength, and a
# different picture a few seconds on, as the rest counts (ten bars in 60 s).
read -r _ most < <(label_colours | head -n 1)
colour_near "$most" "$(blend "$VEIL_COLOUR" "$bg1" "$VEIL_ALPHA")" ||
  fail "around the label the screen shows $most, not the veil $(blend "$VEIL_COLOUR" "$bg1" "$VEIL_ALPHA")"
text=$(blend "$LABEL_COLOUR" "$bg1" "$VEIL_ALPHA")
text_pixels=$(label_colours | awk -v c="$text" '$2 == c { print $1 }')
((${text_pixels:-0} >= 100)) || fail "the label shows ${text_pixels:-0} pixels of its text colour $text: $(label_colours | head -n 5 | tr '\n' ' ')"
first=$(label_picture)
label_changed() { [[ $(label_picture) != "$first" ]]; }
assert_eventually 10 "the label's text on the screen follows the rest" label_changed

# The veil's output goes: the veil comes up on the other one. sway 1.7's
# headless outputs may refuse to be switched off ("Failed to commit
# output"): then there is nothing to see, and the test says so.
swaymsg -q output HEADLESS-1 disable || true
if ! wait_for 5 output_gone HEADLESS-1; then
  note "sway did not switch HEADLESS-1 off: the outputs' coming and going is not checked here"
else
  assert_eventually 5 "the veil is full on $second once HEADLESS-1 is off" veil_full_on "$second" "$bg2"
  assert_true "the program runs on" app_running

  # It comes back: the veil is on one output, whole.
  swaymsg -q output HEADLESS-1 enable
  assert_eventually 5 "HEADLESS-1 is on again" output_active HEADLESS-1
  veil_on_one() {
    if veil_full_on HEADLESS-1 "$bg1"; then
      clear_on "$second" "$bg2"
    else
      veil_full_on "$second" "$bg2" && clear_on HEADLESS-1 "$bg1"
    fi
  }
  assert_eventually 5 "the veil is full on exactly one output once HEADLESS-1 is back" veil_on_one

  # No output left for a moment, then the first one back: the veil with it.
  swaymsg -q output "$second" disable
  assert_eventually 5 "$second is off" output_gone "$second"
  assert_eventually 5 "the veil is full on HEADLESS-1 alone" veil_full_on HEADLESS-1 "$bg1"
  swaymsg -q output HEADLESS-1 disable
  assert_eventually 5 "no output is left" output_gone HEADLESS-1
  swaymsg -q output HEADLESS-1 enable
  assert_eventually 5 "HEADLESS-1 is on again" output_active HEADLESS-1
  assert_eventually 5 "the veil is full on HEADLESS-1 after no output was left" veil_full_on HEADLESS-1 "$bg1"
fi
assert_true "the program runs on" app_running

# The rest ends as ever.
assert_eventually 80 "the veil fades out at the end of the rest" clear_on HEADLESS-1 "$bg1"
assert_eventually 5 "work counts again from the start" progress_text_matches '^\[[0-9] %\]$'

app_stop TERM

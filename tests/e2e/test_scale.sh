#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The veil's label at the screen's scale on X11 (QT_SCALE_FACTOR=2), as the
# menus and dialogs are: a rest begun with Change State, and once the veil is
# full the label's text stands at twice the layout's place (56,56) and is
# about twice as big as at scale 1 (a ten-bar text some 250x36 pixels).
. "$(dirname "$0")/lib.sh"
only_on x11 "Qt's scale factor on X11 (Wayland takes the output's scale)"

settings '$00404000' 15 3 1
LABEL_COLOUR='#ffbfbf' # the complement of the veil's colour
text=$(blend "$LABEL_COLOUR" "$(desktop_background)" "$VEIL_ALPHA")

# text_box : "LEFT TOP WIDTH HEIGHT" of the label's text on the screen (its
# colour within 4 per channel), in the screen's pixels, read in the upper half.
text_box() {
  local sw sh
  read -r sw sh < <(screen_size)
  import -window root -crop "${sw}x$((sh / 2))+0+0" +repage -depth 8 txt:- |
    awk -v c="$((16#${text:1:2})),$((16#${text:3:2})),$((16#${text:5:2}))" '
      function near(a, b, i, u, v) {
        gsub(/[()]/, "", a)
        split(a, u, ","); split(b, v, ",")
        for (i = 1; i <= 3; i++) if (u[i] - v[i] < -4 || u[i] - v[i] > 4) return 0
        return 1
      }
      NR > 1 && near($2, c) {
        split($1, p, ","); x = p[1] + 0; y = p[2] + 0
        if (!n++ || x < l) l = x; if (n == 1 || y < t) t = y
        if (x > r) r = x; if (y > b) b = y
      }
      END { if (n) print l, t, r - l + 1, b - t + 1; else print "none" }'
}

export QT_SCALE_FACTOR=2
app_start
assert_eventually 10 "the program is up" app_ready
tray_menu_choose "Change State"
assert_eventually 40 "the veil is full" veil_is_full
text_shown() { [[ $(text_box) != none ]]; }
assert_eventually 10 "the label's text in its colour $text at the veil's strength" text_shown
box=$(text_box)
note "the label's text: $box (left top width height)"
read -r left top width height <<<"$box"
((left >= 112 && left < 140 && top >= 112 && top < 140)) || fail "the label's text is not at 2 x (56,56): $box"
((width >= 440 && height >= 50)) || fail "the label's text is not at twice its size: $box"
app_stop TERM

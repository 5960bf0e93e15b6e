#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What the user opens during a rest lies above the veil and reads in its own
# colours, the veil unchanged around it: the menu that a start without
# arguments opens (the tray host stopped, as where no tray shows the icon)
# and the About dialog, each read off the screen at two moments of the rest
# at its full. About 40 s.
. "$(dirname "$0")/lib.sh"
only_on sway kwin "layer-shell compositors that tell a client where its windows lie"

settings '$00404000' 15 1 1
on_exit 'desktop start tray 2>/dev/null' # the later tests need a tray
desktop stop tray

# light_in X Y W H : the per cent of the screen's pixels in that rectangle
# whose every channel is 200 or more (none where the veil lies over them).
light_in() {
  screenshot "$E2E_TMP/shot.png" || return 1
  convert "$E2E_TMP/shot.png" -crop "${3}x${4}+${1}+${2}" +repage -depth 8 txt:- |
    awk -F'[(,)]' 'NR > 1 { n++; if ($3 >= 200 && $4 >= 200 && $5 >= 200) l++ } END { print n ? int(100 * l / n) : 0 }'
}
# readable WHAT X Y W H : most of the rectangle in its own light colours, and
# the veil at its full at the probe point.
readable() {
  local what=$1 light
  light=$(light_in "$2" "$3" "$4" "$5")
  ((light >= 50)) || fail "$what: $light % of it light, as under the veil"
  veil_is_full || fail "$what: the veil is not at its full around it"
}
# veiled_above X Y W : the veil at its full over the background above that rectangle's top edge.
veiled_above() { veil_is_full_at $(($1 + $3 / 2)) $(($2 - 60)) "$(desktop_background)"; }

app_start
assert_eventually 10 "the program answers" eval '(as_user "$NOCTIVO" --status) >/dev/null 2>&1'
(as_user "$NOCTIVO" --change-state) || fail "--change-state failed"
assert_eventually 40 "the veil at its full" veil_is_full

# The menu of a second start.
(as_user "$NOCTIVO") </dev/null >/dev/null 2>&1 || true
assert_eventually 10 "the second start's menu in its own colours" menu_seen
read -r x y w h < <(menu_window_rect) || fail "no menu"
readable "the menu" "$x" "$y" "$w" "$h"
assert_true "the veil at its full above the menu" veiled_above "$x" "$y" "$w"
sleep 1
readable "the menu a second later" "$x" "$y" "$w" "$h"
menu_window_close
assert_eventually 5 "the menu closes" no_menu_shown

# The About dialog.
(as_user "$NOCTIVO" --about) </dev/null >/dev/null 2>&1 || fail "--about failed"
assert_eventually 10 "the About dialog" app_window_named '^About$'
about=$(app_window_named '^About$')
read -r x y w h < <(window_rect "$about")
assert_eventually 5 "the About dialog in its own colours" eval "((\$(light_in $x $y $w $h) >= 50))"
readable "the About dialog" "$x" "$y" "$w" "$h"
sleep 1
readable "the About dialog a second later" "$x" "$y" "$w" "$h"
window_close "$about"
assert_eventually 5 "the About dialog closes" no_window_named '^About$'
assert_true "the veil at its full after" veil_is_full
app_stop TERM

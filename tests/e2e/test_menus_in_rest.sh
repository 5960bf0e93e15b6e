#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What the user opens during a rest lies above the veil and reads in its own
# colours, the veil unchanged around it: the menu that a start without
# arguments opens (the tray host stopped, as where no tray shows the icon)
# and the About dialog, each read off the screen at two moments of the rest
# at its full; and the Settings dialog, in its own colours too. About 40 s.
. "$(dirname "$0")/lib.sh"
only_on sway kwin "layer-shell compositors that tell a client where its windows lie"

settings '$00404000' 15 2 1
on_exit 'desktop start tray 2>/dev/null' # the later tests need a tray
desktop stop tray

# light_in X Y W H : the per cent of the screen's pixels in that rectangle
# whose every channel is 200 or more (none where the veil lies over them).
light_in() {
  screenshot "$E2E_TMP/shot.png" || return 1
  convert "$E2E_TMP/shot.png" -crop "${3}x${4}+${1}+${2}" +repage -depth 8 txt:- |
    awk -F'[(,)]' 'NR > 1 { n++; if ($3 >= 200 && $4 >= 200 && $5 >= 200) l++ } END { print n ? int(100 * l / n) : 0 }'
}
# readable X Y W H : most of the rectangle in its own light colours, and the
# veil at its full at the probe point.
readable() {
  local light
  light=$(light_in "$@") && ((light >= 50)) && veil_is_full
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
assert_true "the menu in its light colours, the veil at its full around it" readable "$x" "$y" "$w" "$h"
assert_true "the veil at its full above the menu" veiled_above "$x" "$y" "$w"
assert_throughout 2 "the menu stays readable" readable "$x" "$y" "$w" "$h"
note "the menu at $x,$y ${w}x$h: $(light_in "$x" "$y" "$w" "$h") % light, $(pixel_at $((x + 4)) $((y + 4))) at its corner"
menu_window_close
assert_eventually 5 "the menu closes" no_menu_shown

# The dialogs that the command line opens, as the menu's items do. Settings
# hides the veil while it is open (its own first steps), About does not.
for dialog in About Settings; do
  (as_user "$NOCTIVO" "--${dialog,,}") </dev/null >/dev/null 2>&1 || fail "--${dialog,,} failed"
  assert_eventually 10 "the $dialog dialog" app_window_named "^$dialog\$"
  id=$(app_window_named "^$dialog\$")
  read -r x y w h < <(window_rect "$id")
  if [[ $dialog == About ]]; then
    assert_eventually 5 "the About dialog in its own colours, the veil at its full around it" readable "$x" "$y" "$w" "$h"
    assert_true "the veil at its full above the About dialog" veiled_above "$x" "$y" "$w"
    assert_throughout 2 "the About dialog stays readable" readable "$x" "$y" "$w" "$h"
    note "About at $x,$y ${w}x$h: $(light_in "$x" "$y" "$w" "$h") % light, $(pixel_at $((x + 4)) $((y + 4))) at its corner"
  else
    assert_eventually 5 "the Settings dialog in its own colours" eval "((\$(light_in $x $y $w $h) >= 50))"
  fi
  window_close "$id"
  assert_eventually 5 "the $dialog dialog closes" no_window_named "^$dialog\$"
done
assert_eventually 10 "the veil at its full again after Settings" veil_is_full
app_stop TERM

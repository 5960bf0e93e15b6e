#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's waybar module in a real waybar, started before the program as
# at login, its classes styled in colours of their own and read off the
# screen: while no copy runs the module hides (the follower's empty line),
# with the copy it shows work, after --change-state a rest, and after
# --quit it hides again at once; waybar never has to restart the follower.
# The tray item is titled Noctivo.
. "$(dirname "$0")/lib.sh"
only_on sway kwin "waybar is a layer-shell client"
command -v waybar >/dev/null || skip "waybar is not installed"

settings '$00404000' 15 3 1

# The module as the README gives it, with "noctivo" found in PATH.
module=$(sed -n '/^    "custom\/noctivo": {$/,/^    }$/p' "$(dirname "$0")/../../README.md")
[[ $module == *'"return-type": "json"'* ]] || fail "the README's waybar module: $module"
mkdir -p "$E2E_TMP/bin"
ln -sf "$NOCTIVO" "$E2E_TMP/bin/noctivo"
bar_h=30
cat >"$E2E_TMP/waybar.json" <<EOF
{ "layer": "top", "position": "top", "height": $bar_h, "modules-left": ["custom/noctivo"],
$module }
EOF
cat >"$E2E_TMP/waybar.css" <<'EOF'
* { font-size: 14px; min-height: 0; }
window#waybar { background: #00ff00; }
#custom-noctivo { padding: 0 20px; }
#custom-noctivo.work { background: #0000ff; }
#custom-noctivo.rest { background: #ff0000; }
EOF
[[ -z ${E2E_USER:-} ]] || chown -R "$E2E_USER:" "$E2E_TMP/bin" "$E2E_TMP/waybar.json" "$E2E_TMP/waybar.css"
(as_user env PATH="$E2E_TMP/bin:$PATH" waybar -c "$E2E_TMP/waybar.json" -s "$E2E_TMP/waybar.css") \
  </dev/null >"$E2E_TMP/waybar.log" 2>&1 &
bar=$!
on_exit 'stop_pid "$bar"'

# bar_pixels RULE : how many pixels of the bar's strip the awk RULE (on red
# $3, green $4, blue $5) takes.
read -r screen_w _ < <(screen_size)
bar_pixels() {
  screenshot "$E2E_TMP/bar.png" || return 1
  convert "$E2E_TMP/bar.png" -crop "${screen_w}x${bar_h}+0+0" +repage -depth 8 txt:- |
    awk -F'[(,)]' "NR > 1 && ($1)" | wc -l
}
bar_up() { (($(bar_pixels '$3 <= 60 && $4 >= 200 && $5 <= 60') > 1000)); }
shows_work() { (($(bar_pixels '$3 <= 60 && $4 <= 60 && $5 >= 200') > 200)); }
shows_rest() { (($(bar_pixels '$3 >= 200 && $4 <= 60 && $5 <= 60') > 200)); }
hidden() { ! shows_work && ! shows_rest; }

assert_eventually 15 "waybar is up" bar_up
assert_throughout 3 "while no copy runs, the module hides" hidden
app_start
assert_eventually 10 "with the copy, the module shows work" shows_work
# What a tray host lists the item by where it hides icons.
assert_eventually 10 "the tray item is titled Noctivo" test "$(tray_property Title 2>/dev/null)" == '"Noctivo"'
(as_user "$NOCTIVO" --change-state) </dev/null || fail "--change-state failed"
assert_eventually 5 "after --change-state, the module shows a rest" shows_rest
(as_user "$NOCTIVO" --quit) </dev/null || fail "--quit failed"
quit=$(now_us)
app_wait_exit 5
assert_eventually 2 "after --quit, the module hides at once" hidden
note "hidden $((($(now_us) - quit) / 1000)) ms after --quit"
assert_throughout 3 "and stays hidden" hidden
app_start
assert_eventually 10 "the next copy shows in the module" shows_work
app_stop TERM
assert_false "waybar never restarted the module" grep -qi 'stopped unexpectedly\|exited' "$E2E_TMP/waybar.log"

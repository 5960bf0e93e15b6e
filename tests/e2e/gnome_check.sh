#!/usr/bin/env bash
# The program on GNOME's compositor, where it runs through XWayland:
# gnome-shell on its headless backend (one 1280x800 virtual monitor), a
# Wayland client (wev) as the focused window beneath, settings of 1/1/1
# minutes. Checks: the program chose xcb (its windows are X11 clients); at
# work the screen below the top bar is unchanged and a click reaches the
# window beneath (the overlay is unmapped then); during the rest the centre
# is the veil colour blended at 225/255 over what lay there (within 4 per
# channel); the focus stays on the window beneath throughout; the overlay is
# skip-taskbar, in no Alt+Tab list and not in the overview; a click during
# the rest reaches the window beneath; SIGTERM ends the program with 0.
# About 2 minutes.
#
#   gnome_check.sh NOCTIVO [KEEP_DIR]
#
# Needs root: the shell runs as an unprivileged user (noctivo-e2e) in a
# mount namespace of its own, where a tmpfs over /run/systemd makes it use its
# stand-in login manager and a tmpfs over /run/dbus holds a system bus of its
# own. The shell refuses its screenshot call to ordinary callers, so a test
# extension (gnome-probe/) takes the screenshots, reads the window list and
# clicks with a virtual pointer, on the session bus. Exit 77 (skipped) when
# gnome-shell is missing or not root. KEEP_DIR keeps the screenshots and logs.
#
# Run by hand, not part of the suite (root, a mount namespace, 2 minutes).
# With Debian 12's gnome-shell 43 an overlay that stayed mapped from the
# start took every click on its whole window although its X input shape was
# empty, and XWayland then handed the click to no X window: the clicks at
# work and during the rest check that this does not come back.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
user='noctivo-e2e'
timeout_s=${GNOME_TIMEOUT:-30}
veil='#004040'
alpha=225

if [[ ${1:-} != --inside ]]; then
  (($# >= 1)) || { echo "usage: gnome_check.sh NOCTIVO [KEEP_DIR]" >&2; exit 2; }
  command -v gnome-shell >/dev/null || { echo "gnome_check.sh: gnome-shell not installed; skipped"; exit 77; }
  (($(id -u) == 0)) || { echo "gnome_check.sh: needs root (mount namespace); skipped"; exit 77; }
  for tool in unshare setpriv dbus-daemon busctl jq wev stdbuf convert compare xdotool; do
    command -v "$tool" >/dev/null || { echo "gnome_check.sh: $tool is not installed" >&2; exit 2; }
  done
  noctivo=$(readlink -f "$1")
  dir=$(mktemp -d /tmp/noctivo-gnome.XXXXXX)
  status=0
  unshare -m --propagation private -- "$0" --inside "$noctivo" "$dir" || status=$?
  if [[ -n ${2:-} ]]; then
    mkdir -p "$2" && cp -r "$dir"/shots/*.png "$dir"/*.log "$2"/ 2>/dev/null || true
  fi
  ((status != 0)) && { echo "--- logs in $dir"; tail -n 15 "$dir"/shell.log || true; } || rm -rf "$dir"
  exit "$status"
fi

noctivo=$2
dir=$3
declare -a pids=()

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# A failure that leaves the later checks meaningful: reported, and the exit
# status is 1 at the end.
failures=0
fail_later() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
note() { echo "gnome_check: $*"; }
now_us() { echo "${EPOCHREALTIME/./}"; }

# wait_for SECONDS COMMAND... : polls COMMAND until it succeeds.
wait_for() {
  local deadline=$(($(now_us) + $1 * 1000000))
  shift
  until "$@" >/dev/null 2>&1; do
    (($(now_us) < deadline)) || return 1
    sleep 0.2
  done
}

# alive PID : PID is a running process (not a zombie).
alive() {
  local s
  s=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  s=${s##*) }
  [[ ${s%% *} != Z ]]
}
gone() { ! alive "$1"; }

cleanup() {
  local i pid
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid=${pids[i]}
    alive "$pid" || continue
    kill -TERM "$pid" 2>/dev/null || continue
    wait_for 10 gone "$pid" || kill -KILL "$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT

as_user() { setpriv --reuid="$user" --regid="$user" --clear-groups -- "$@"; }

# --- the namespace: no systemd, a system bus of our own ----------------------

for d in /run/systemd /run/dbus; do
  [[ -d $d ]] || mkdir -p "$d"
  mount -t tmpfs -o mode=755 tmpfs "$d"
done
out=$(dbus-daemon --system --fork --nopidfile --print-pid=1 2>"$dir/system-bus.log") ||
  fail "system bus did not start"
pids+=("$out")

# --- the user, a session bus, the shell ---------------------------------------

id "$user" >/dev/null 2>&1 ||
  useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"
chmod 755 "$dir"
mkdir -p "$dir/runtime" "$dir/shots" "$dir/home/.config/glib-2.0/settings" "$dir/home/.local/share/gnome-shell/extensions" "$dir/app"
chmod 700 "$dir/runtime"
cp -r "$here/gnome-probe" "$dir/home/.local/share/gnome-shell/extensions/noctivo-probe@noctivo.test"
# The keyfile backend needs no dconf service; the welcome tour stays shut.
cat >"$dir/home/.config/glib-2.0/settings/keyfile" <<EOF
[org/gnome/shell]
enabled-extensions=['noctivo-probe@noctivo.test']
disable-user-extensions=false
disable-extension-version-validation=true
welcome-dialog-last-shown-version='999'

[org/gnome/desktop/notifications]
show-banners=false

[org/gnome/desktop/background]
picture-uri=''
picture-uri-dark=''
picture-options='none'
color-shading-type='solid'
primary-color='#e0e0e0'
EOF
chown -R "$user:" "$dir/runtime" "$dir/shots" "$dir/home" "$dir/app"
[[ -d /tmp/.X11-unix ]] || install -d -m 1777 /tmp/.X11-unix

export HOME=$dir/home XDG_RUNTIME_DIR=$dir/runtime XDG_CONFIG_HOME=$dir/home/.config
export XDG_DATA_HOME=$dir/home/.local/share XDG_CACHE_HOME=$dir/home/.cache
export GSETTINGS_BACKEND=keyfile XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME
unset DISPLAY WAYLAND_DISPLAY XAUTHORITY

# Root may call the session bus too: the checks run as root.
cat >"$dir/session.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$dir/runtime/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="root"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
out=$(as_user dbus-daemon --config-file="$dir/session.conf" --fork --nopidfile --print-address=1 \
  --print-pid=1 </dev/null 2>"$dir/session-bus.log") || fail "session bus did not start"
DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$out")
export DBUS_SESSION_BUS_ADDRESS
pids+=("$(sed -n 2p <<<"$out")")

setsid setpriv --reuid="$user" --regid="$user" --clear-groups -- \
  gnome-shell --wayland --headless --virtual-monitor 1280x800 </dev/null >"$dir/shell.log" 2>&1 &
shell=$!
pids+=("$shell")

probe() { # METHOD [SIGNATURE ARGS...]
  local method=$1
  shift
  busctl --address="$DBUS_SESSION_BUS_ADDRESS" --json=short call org.noctivo.Probe \
    /org/noctivo/Probe org.noctivo.Probe "$method" "$@" 2>/dev/null
}
state() { probe State | jq -r '.data[0]'; }
wait_for 60 probe State || fail "the shell or its probe extension did not come up (shell.log)"
alive "$shell" || fail "gnome-shell exited"
overview_shut() { [[ $(state | jq .overview) == false ]]; }
wait_for 10 overview_shut || fail "the overview stays open"
s=$(state)
WAYLAND_DISPLAY=$(jq -r .env.WAYLAND_DISPLAY <<<"$s")
DISPLAY=$(jq -r .env.DISPLAY <<<"$s")
XAUTHORITY=$(jq -r .env.XAUTHORITY <<<"$s")
[[ $DISPLAY != null ]] || fail "the shell runs without XWayland"
export WAYLAND_DISPLAY DISPLAY
[[ $XAUTHORITY == null ]] || export XAUTHORITY
note "gnome-shell up: WAYLAND_DISPLAY=$WAYLAND_DISPLAY DISPLAY=$DISPLAY"

# --- the window beneath -------------------------------------------------------

setsid setpriv --reuid="$user" --regid="$user" --clear-groups -- \
  stdbuf -oL wev </dev/null >"$dir/wev.log" 2>&1 &
pids+=("$!")
window() { state | jq -ce --arg t "$1" '.windows[] | select(.title == $t)'; }
focused_is() { [[ $(state | jq -r .focus) == "$1" ]]; }
wait_for "$timeout_s" window wev || fail "wev's window did not appear"
wait_for "$timeout_s" focused_is wev || fail "wev did not get the focus: $(state)"
focus_app=$(state | jq -r .focus_app)
note "window beneath: $(window wev), focused application: $focus_app"

shot() { probe Screenshot s "$dir/shots/$1.png" >/dev/null && [[ -s $dir/shots/$1.png ]]; }
pixel() { convert "$dir/shots/$1.png" -format "%[hex:p{$2,$3}]" info: | cut -c1-6 | sed 's/^/#/'; }
# same_below_bar A B : the screenshots agree everywhere below the top bar.
same_below_bar() {
  local diff
  diff=$(compare -metric AE "$dir/shots/$1.png[1280x760+0+40]" "$dir/shots/$2.png[1280x760+0+40]" null: 2>&1) ||
    true
  [[ $diff == 0 ]]
}
shot before || fail "no screenshot from the probe"

# The probe's click reaches wev while nothing lies over it: a click lost
# later is the overlay's doing.
read -r wx wy ww wh < <(window wev | jq -r '.rect | map(tostring) | join(" ")')
clicks() { grep -c 'button: .*pressed' "$dir/wev.log" || true; }
clicked() { (($(clicks) > before_clicks)); }
before_clicks=$(clicks)
probe Click ii $((wx + ww / 2)) $((wy + wh / 2)) >/dev/null || fail "the probe could not click"
wait_for 5 clicked || fail "the probe's click does not reach wev even without the program"
focused_is wev || fail "wev lost the focus on a click"
shot before

# --- the program ----------------------------------------------------------------

cp "$noctivo" "$dir/app/noctivo"
printf '$00404000\r\n1\r\n1\r\n1\r\n' >"$dir/app/Noctivo.settings"
chown -R "$user:" "$dir/app"
started=$(now_us)
setsid setpriv --reuid="$user" --regid="$user" --clear-groups -- \
  env QT_LOGGING_RULES='qt.qpa.*=false' "$dir/app/noctivo" </dev/null >"$dir/noctivo.log" 2>&1 &
app=$!
pids+=("$app")

ours() { state | jq -c '[.windows[] | select(.wm_class != null and (.wm_class | test("noctivo"; "i")))]'; }
# The overlay's X window exists from the start, mapped or not.
x_window() { [[ -n $(xdotool search --class noctivo) ]]; }
wait_for "$timeout_s" x_window || fail "the program made no X window: $(cat "$dir/noctivo.log")"
alive "$app" || fail "the program exited: $(cat "$dir/noctivo.log")"
note "the program's windows at work: $(ours)"
sleep 3 # the overlay settles at work; nothing to poll for in a state that does not change
shot work
same_below_bar before work || fail "at work the screen below the top bar changed (shots/work.png vs shots/before.png)"
focused_is wev || fail "at work the focus left the window beneath: $(state)"
note "at work a click on wev lands on: $(probe Pick ii $((wx + ww / 2)) $((wy + wh / 2)) | jq -r '.data[0]'), on the bare desktop (1180,700) on: $(probe Pick ii 1180 700 | jq -r '.data[0]')"
before_clicks=$(clicks)
probe Click ii $((wx + ww / 2)) $((wy + wh / 2)) >/dev/null || fail "the probe could not click"
wait_for 5 clicked || fail_later "a click at work did not reach the window beneath"
focused_is wev || fail "at work the focus left the window beneath after a click: $(state)"
note "at work: the screen below the top bar is as before; a click reaches wev; focus on wev ($(state | jq -r .focus_app))"

# --- the rest ---------------------------------------------------------------------

# The centre (over wev's window) and a point where only the desktop lies beneath.
points=("640 400" "1180 700")
blend() { # BENEATH : the veil laid over BENEATH at its full strength
  local e='#' i f b
  for i in 1 3 5; do
    f=$((16#${veil:i:2})) b=$((16#${1:i:2}))
    e+=$(printf '%02x' $(((f * alpha + b * (255 - alpha) + 127) / 255)))
  done
  echo "$e"
}
near() {
  local i d
  for i in 1 3 5; do
    d=$((16#${1:i:2} - 16#${2:i:2}))
    ((d >= -4 && d <= 4)) || return 1
  done
}
veiled() { # SHOT : every point shows the full veil over what lay there before
  local p
  for p in "${points[@]}"; do
    near "$(pixel "$1" $p)" "$(blend "$(pixel before $p)")" || return 1
  done
}
report() {
  local p
  for p in "${points[@]}"; do
    echo -n "(${p/ /,}): $(pixel "$1" $p), expected $(blend "$(pixel before $p)") over $(pixel before $p); "
  done
}
shot_veiled() { shot rest && veiled rest; }
# 60 s of work and a fade-in of about 23 s.
wait_for 120 shot_veiled || fail "no full veil: $(report rest)"
note "full veil after $((($(now_us) - started) / 1000000)) s: $(report rest)"

s=$(state)
note "during the rest: focus=$(jq -r .focus <<<"$s") focus_app=$(jq -r .focus_app <<<"$s")"
note "the program's windows: $(ours)"
[[ $(ours | jq 'length > 0 and all(.x11)') == true ]] || fail "the program did not choose xcb: $(ours)"
[[ $(jq -r .focus <<<"$s") == wev ]] || fail "during the rest the focus left the window beneath: $s"
[[ $(jq -r .focus_app <<<"$s") == "$focus_app" ]] || fail "the top bar names another application: $s"
[[ $(ours | jq 'all(.skip_taskbar and (.in_tab_list | not) and (.has_focus | not))') == true ]] ||
  fail "a window of the program is focused, in Alt+Tab or not skip-taskbar: $(ours)"
# A click on the window beneath, through the veil.
note "a click at $((wx + ww / 2)),$((wy + wh / 2)) lands on: $(probe Pick ii $((wx + ww / 2)) $((wy + wh / 2)) | jq -r '.data[0]')"
before_clicks=$(clicks)
probe Click ii $((wx + ww / 2)) $((wy + wh / 2)) >/dev/null || fail "the probe could not click"
if wait_for 5 clicked; then
  note "the click reached wev: $(grep 'button:' "$dir/wev.log" | tail -n 1)"
else
  fail_later "a click during the rest did not reach the window beneath"
fi
shot rest-after-click
veiled rest-after-click || fail "the veil went after the click"
focused_is wev || fail "after the click the focus is not on wev"
# Mutter has been seen to take the clicks again once the window repaints:
# a second click after the veil's picture changed (its progress label).
repainted() { shot rest-later && ! same_below_bar rest-after-click rest-later; }
wait_for 30 repainted || note "the veil did not repaint within 30 s"
before_clicks=$(clicks)
probe Click ii $((wx + ww / 2)) $((wy + wh / 2)) >/dev/null || fail "the probe could not click"
if wait_for 5 clicked; then
  note "a click after a repaint reached wev too"
else
  fail_later "a click during the rest, after the veil repainted, did not reach the window beneath"
fi

overview=$(probe OverviewTitles | jq -c '.data[0]')
note "windows in the overview: $overview"
[[ $(jq 'index("wev") != null' <<<"$overview") == true ]] || fail "the overview probe sees no windows"
titles=$(ours | jq -c '[.[].title]')
[[ $(jq -n --argjson o "$overview" --argjson t "$titles" '[$t[] | select(. as $x | $o | index($x))] | length') == 0 ]] ||
  fail "the overview shows the program: $overview"
focused_is wev || fail "after the overview the focus is not on wev: $(state)"
notifications=$(state | jq -c .notifications)
note "notification sources: $notifications"
[[ $(jq 'any(.[]; test("noctivo"; "i"))' <<<"$notifications") == false ]] ||
  fail_later "the shell shows a notification for the program: $notifications"


# --- the end ----------------------------------------------------------------------

kill -TERM "$app"
wait_for 10 gone "$app" || fail "the program ignored SIGTERM"
wait "$app" && code=0 || code=$?
((code == 0)) || fail "SIGTERM: exit code $code"
note "SIGTERM: exit code 0"
((failures == 0)) || exit 1
echo "PASS"

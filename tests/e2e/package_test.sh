#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian package as an administrator and a user meet it: built by
# `noctivo.sh package` (debian/, the unit tests run in the build), checked by
# lintian, appstreamcli and desktop-file-validate, its maintainer and web
# address compared with CMake's, installed with apt, started from /usr/bin by an
# ordinary user on the X test desktop (the first start opens the settings
# dialog and OK saves to ~/.config/noctivo; the next start finds the file and
# opens no dialog), then purged without leaving a file behind.
#
#   package_test.sh SOURCE_DIR WORK_DIR
#
# It installs into this machine, so it runs only as root, and only where no
# noctivo package is installed already. Exit status 77: skipped.
set -euo pipefail

skip() {
  echo "package_test.sh: SKIPPED: $*"
  exit 77
}

(($# == 2)) || {
  echo "usage: package_test.sh SOURCE_DIR WORK_DIR" >&2
  exit 2
}
src=$(cd "$1" && pwd)
work=$(realpath -m "$2")
[[ $(id -u) == 0 ]] || skip "it installs a package into the system; run it as root (CI does)"
command -v apt-get >/dev/null || skip "apt-get is not installed"
installed() { dpkg-query -W -f='${Status}' noctivo 2>/dev/null | grep -Eq 'ok (installed|config-files|half)'; }
! installed || skip "a noctivo package is installed here already; this test would replace and purge it"

E2E_TMP=$(mktemp -d "${TMPDIR:-/tmp}/noctivo-package.XXXXXX")
chmod 755 "$E2E_TMP" # the ordinary user's runtime folder lives inside
# shellcheck source=lib.sh
. "$src/tests/e2e/lib.sh"
on_exit 'rm -rf "$E2E_TMP"'

# --- the package ------------------------------------------------------------------

rm -rf "$work"
# The build takes what the processors have left beside the tests that watch a clock.
nice -n 19 "$src/noctivo.sh" package "$work" >"$E2E_TMP/build.log" 2>&1 || {
  tail -n 30 "$E2E_TMP/build.log"
  fail "noctivo.sh package failed"
}
version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
assert_eq "$(sed -n 's/^project(noctivo VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")" "$version" \
  "CMakeLists.txt's version and debian/changelog's"
deb=$work/noctivo_${version}_$(dpkg --print-architecture).deb
assert_true "noctivo.sh package builds ${deb##*/}" test -f "$deb"
note "built ${deb##*/}, $(stat -c %s "$deb") bytes"
assert_true "the unit tests ran in the package build" grep -q '100% tests passed' "$work/build.log"

depends=$(dpkg-deb -f "$deb" Depends)
note "Depends: $depends"
assert_true "the dependencies computed from the linked libraries name libqt6widgets6" grep -q libqt6widgets6 <<<"$depends"

# The binary package, the source package and the upload: not one tag, at
# every level lintian has (debian/source/lintian-overrides says why where
# one is overridden).
lintian_out=$(lintian --pedantic --info "$work/noctivo_${version}_$(dpkg --print-architecture).changes" 2>&1 |
  grep -v '^running with root privileges' || true)
[[ -z $lintian_out ]] || {
  echo "$lintian_out"
  fail "lintian --pedantic reports tags"
}

dpkg-deb -x "$deb" "$E2E_TMP/unpacked"
app_id=${NOCTIVO_APP_ID:-org.example.noctivo}
metainfo=/usr/share/metainfo/$app_id.metainfo.xml
assert_true "the changelog's latest version is $version" grep -qF "($version)" \
  <(zcat "$E2E_TMP/unpacked/usr/share/doc/noctivo/changelog.gz" | head -n 1)
# The version is written by hand in the changelog and the metainfo.
assert_true "the metainfo's latest release is $version" grep -qF "<release version=\"$version\"" \
  "$E2E_TMP/unpacked$metainfo"
assert_true "the copyright file is machine-readable" grep -qx \
  'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$E2E_TMP/unpacked/usr/share/doc/noctivo/copyright"

# Who the program is, set in CMakeLists.txt (passed here by ctest), and
# debian/'s own copies, which CMake cannot write.
if [[ -n ${NOCTIVO_WEB_ADDRESS:-} && -n ${NOCTIVO_MAINTAINER:-} ]]; then
  assert_eq "$NOCTIVO_MAINTAINER" "$(dpkg-deb -f "$deb" Maintainer)" "the package's Maintainer"
  assert_eq "$NOCTIVO_WEB_ADDRESS" "$(dpkg-deb -f "$deb" Homepage)" "the package's Homepage"
  assert_eq "$NOCTIVO_MAINTAINER" "$(dpkg-parsechangelog -l "$src/debian/changelog" -S Maintainer)" \
    "debian/changelog's maintainer"
  assert_eq "$NOCTIVO_MAINTAINER" "$(sed -n 's/^Upstream-Contact: //p' "$src/debian/copyright")" \
    "debian/copyright's Upstream-Contact"
  assert_eq "$NOCTIVO_WEB_ADDRESS" "$(sed -n 's/^Source: //p' "$src/debian/copyright")" "debian/copyright's Source"
  assert_true "the metainfo's home page is $NOCTIVO_WEB_ADDRESS" \
    grep -qF "<url type=\"homepage\">$NOCTIVO_WEB_ADDRESS</url>" "$E2E_TMP/unpacked$metainfo"
else
  note "NOCTIVO_WEB_ADDRESS or NOCTIVO_MAINTAINER unset (ctest sets them): debian/'s copies are not compared"
fi
# Every size of the icon is a picture of that size.
for size in 16 22 24 32 48 64 128 256; do
  png=$E2E_TMP/unpacked/usr/share/icons/hicolor/${size}x$size/apps/noctivo.png
  assert_true "the ${size} px icon is a PNG picture of that size" grep -qF "PNG image data, $size x $size" <(file -b "$png")
done

# --- installed -------------------------------------------------------------------------

DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb" >"$E2E_TMP/apt.log" 2>&1 || {
  cat "$E2E_TMP/apt.log"
  fail "apt-get install failed"
}
on_exit 'if installed; then DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -q noctivo >/dev/null 2>&1; fi'
dpkg -L noctivo >"$E2E_TMP/files"

for f in /usr/bin/noctivo "/usr/share/applications/$app_id.desktop" /etc/xdg/autostart/noctivo.desktop \
  /usr/share/icons/hicolor/scalable/apps/noctivo.svg "$metainfo" \
  /usr/share/man/man1/noctivo.1.gz /usr/share/doc/noctivo/copyright /usr/share/doc/noctivo/changelog.gz; do
  grep -qx "$f" "$E2E_TMP/files" || fail "$f is not installed by the package"
done
assert_eq /etc/xdg/autostart/noctivo.desktop "$(dpkg-query -W -f='${Conffiles}' noctivo | awk 'NF { print $1 }')" \
  "the package's conffiles"
out=$(desktop-file-validate "/usr/share/applications/$app_id.desktop" /etc/xdg/autostart/noctivo.desktop 2>&1) ||
  fail "desktop-file-validate: $out"
[[ -z $out ]] || note "desktop-file-validate: $out"
out=$(appstreamcli validate --no-net "$metainfo" 2>&1) ||
  fail "appstreamcli validate: $out"
note "appstreamcli validate: $out"
# The autostart entry starts what the package installed (its own Exec, not
# its actions').
assert_eq /usr/bin/noctivo "$(PATH=/usr/bin:/bin command -v "$(sed -n '1,/^\[Desktop Action/s/^Exec=//p' /etc/xdg/autostart/noctivo.desktop)")" \
  "the autostart entry's program"

# --- an ordinary user ------------------------------------------------------------------

user=noctivo-pkg
if ! id "$user" >/dev/null 2>&1; then
  ensure_user "$user" --create-home --shell /usr/sbin/nologin
  on_exit 'accounts userdel --remove "$user" >/dev/null 2>&1'
fi
uid=$(id -u "$user")
gid=$(id -g "$user")
home=$(getent passwd "$user" | cut -d: -f6)
rm -rf "$home/.config/noctivo"
runtime=$E2E_TMP/runtime
install -d -m 700 -o "$uid" -g "$gid" "$runtime"

E2E_DESKTOP=$E2E_TMP/desktop
mkdir "$E2E_DESKTOP"
"$E2E_DIR/desktop.sh" start "$E2E_DESKTOP" >/dev/null || fail "the test desktop did not start"
on_exit '"$E2E_DIR/desktop.sh" stop "$E2E_DESKTOP"'
set -a
# shellcheck disable=SC1091
. "$E2E_DESKTOP/env"
set +a

# setpriv and env replace themselves with the program, so APP_PID is its
# process id. Xvfb without -auth lets every local user in; the desktop's bus
# is root's, so the user runs without one, and its tray icon docks through
# the panel's XEmbed tray.
NOCTIVO=setpriv
user_start() {
  app_start --reuid="$uid" --regid="$gid" --init-groups env -i HOME="$home" USER="$user" LOGNAME="$user" \
    PATH=/usr/bin:/bin DISPLAY="$DISPLAY" XDG_RUNTIME_DIR="$runtime" DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/no-bus" \
    QT_QPA_PLATFORM=xcb /usr/bin/noctivo
}

settings=$home/.config/noctivo/Noctivo.settings
dialog() { app_window_named '^Settings$'; }
no_dialog() { ! dialog; }

user_start
assert_eventually 15 "the Settings dialog opens at the first start" dialog
settings_dialog=$(dialog)
assert_eventually 5 "the Settings dialog is shown" is_viewable "$settings_dialog"
read -r x y _ _ < <(window_rect "$settings_dialog")
# OK: the panel's border of 3 plus the button's place, 205,184 76x28.
click_until 5 "OK closes the dialog" $((x + 3 + 205 + 38)) $((y + 3 + 184 + 14)) no_dialog
assert_eventually 5 "OK writes $settings" test -s "$settings"
assert_eq "$(printf '$00404000\r\n15\r\n3\r\n1\r\n' | od -An -c)" "$(od -An -c <"$settings")" "the settings file's bytes"
assert_eq "$user 700" "$(stat -c '%U %a' "$(dirname "$settings")")" "the configuration folder's owner and mode"
assert_eq "$user" "$(stat -c %U "$settings")" "the settings file's owner"
assert_false "nothing is written beside /usr/bin/noctivo" test -e /usr/bin/Noctivo.settings
app_stop TERM

# The next start finds the file: work counts at once and no dialog comes over
# the next ticks (without the file the first tick would open it).
written=$(md5sum <"$settings")
user_start
assert_eventually 10 "the title shows the progress at the next start" progress_text_is "[0 %]"
assert_throughout 3 "the Settings dialog does not open at the next start" no_dialog
app_stop TERM
assert_eq "$written" "$(md5sum <"$settings")" "the settings file after the next start"

# --- purged ----------------------------------------------------------------------------

DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -q noctivo >"$E2E_TMP/apt.log" 2>&1 || {
  cat "$E2E_TMP/apt.log"
  fail "apt-get remove --purge failed"
}
assert_false "dpkg still lists noctivo after the purge" installed
left=()
while read -r path; do
  [[ -e $path || -L $path ]] || continue
  # A folder may stay while it holds other files or another package owns it.
  if [[ -d $path && ! -L $path ]]; then
    [[ -n $(ls -A "$path") ]] || dpkg-query -S "$path" >/dev/null 2>&1 || left+=("$path")
  else
    left+=("$path")
  fi
done <"$E2E_TMP/files"
((${#left[@]} == 0)) || fail "the purge left behind: ${left[*]}"
note "purged: none of the $(wc -l <"$E2E_TMP/files") paths the package installed is left"

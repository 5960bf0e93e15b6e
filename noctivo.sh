#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Sets up, builds and runs Noctivo on Debian 12.
#   ./noctivo.sh run    install what is missing, build the program (not the tests), start it
#   ./noctivo.sh test   install what is missing, build, run every test, side by side
#   ./noctivo.sh test quick        build, run the unit tests (seconds)
#   ./noctivo.sh test KIND         build, run the quick scenarios of one test
#                                  desktop (x11, sway, kwin, gnome, weston, weston-bare)
#   ./noctivo.sh package [DIR]   build the Debian packages (debian/) in DIR (build-deb)
set -euo pipefail
cd "$(dirname "$0")"

BUILD_PACKAGES=(cmake g++ make pkg-config qt6-base-dev libqt6svg6 libxcb1-dev libxcb-shape0-dev
                libxcb-xfixes0-dev libxcb-composite0-dev fonts-liberation libcanberra0 libcanberra-pulse sound-theme-freedesktop x11-utils
                libwayland-dev libwayland-bin wayland-protocols qt6-wayland)
TEST_PACKAGES=(plasma-wayland-protocols xvfb openbox fluxbox xcompmgr tint2 i3-wm picom marco mate-settings-daemon-common kwin-x11 xdotool x11-xserver-utils xterm i3lock dbus-daemon imagemagick procps
               clang libclang-rt-14-dev valgrind
               sway swaybg swaylock xwayland grim wev jq systemd libwayland-dev libwayland-bin qt6-wayland
               pulseaudio pulseaudio-utils x11-xkb-utils x11-utils python3
               kwin-wayland waybar gnome-shell weston)
PACKAGE_PACKAGES=(build-essential dpkg-dev debhelper devscripts file lintian appstream desktop-file-utils man-db)

install_missing() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    ((${#missing[@]})) || return 0
    local sudo=()
    [[ $(id -u) == 0 ]] || sudo=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# build [--target TARGET]: everything, the tests too, unless a target is named.
build() {
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build build -j"$(nproc)" "$@"
}

# The Debian source and binary packages (debian/), built from a copy of the
# tree in DIR/noctivo-VERSION: dpkg-buildpackage writes them beside it, in
# DIR. The copy holds what git tracks (with the edits not yet committed), or
# the whole tree outside git; what DIR held of an earlier build goes first.
package() {
    local dir version inside=
    dir=$(realpath -m "$1")
    [[ $PWD != "$dir" && $PWD != "$dir"/* ]] || {
        echo "noctivo.sh package: $dir holds the source tree; give a folder of its own" >&2
        return 2
    }
    [[ $dir != "$PWD"/* ]] || inside=${dir#"$PWD"/}/
    version=$(dpkg-parsechangelog -S Version)
    rm -rf "$dir/noctivo-$version" "$dir"/noctivo{,-dbgsym}_"$version"[._]* "$dir/build.log"
    mkdir -p "$dir/noctivo-$version"
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git ls-files -z --cached --others --exclude-standard |
            while IFS= read -r -d '' f; do
                if [[ -e $f && ( -z $inside || $f != "$inside"* ) ]]; then printf '%s\0' "$f"; fi
            done |
            tar -c --null -T - | tar -x -C "$dir/noctivo-$version"
    else
        tar -c --exclude='./build*' --exclude='./debian/build' ${inside:+--exclude="./${inside%/}"} . |
            tar -x -C "$dir/noctivo-$version"
    fi
    (cd "$dir/noctivo-$version" && dpkg-buildpackage -us -uc -j"$(nproc)") >"$dir/build.log" 2>&1 || {
        tail -n 40 "$dir/build.log" >&2
        echo "dpkg-buildpackage failed; the whole log is $dir/build.log" >&2
        return 1
    }
    echo "Built $(ls "$dir"/noctivo_*.deb)"
}

case "${1:-}" in
run)
    install_missing "${BUILD_PACKAGES[@]}"
    # The run needs none of the tests: a new user waits for the program alone.
    build --target noctivo
    # The program finds its desktop itself (Wayland or X11) and says when it has none.
    exec build/noctivo
    ;;
test)
    case "${2:-}" in
    "")
        install_missing "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"
        build
        # Most tests wait on a real clock or a desktop rather than on the
        # processors, so twice as many run as there are processors; the
        # heavy ones claim more than one slot (tests/CMakeLists.txt).
        cd build && ctest --output-on-failure -j"$((2 * $(nproc) > 8 ? 2 * $(nproc) : 8))"
        ;;
    quick)
        install_missing "${BUILD_PACKAGES[@]}"
        build
        cd build && ctest --output-on-failure -L unit -j"$(nproc)"
        ;;
    x11 | sway | kwin | gnome | weston | weston-bare)
        install_missing "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
        build
        cd build && ctest --output-on-failure -R "^e2e-$2\$"
        ;;
    *)
        echo "usage: $0 test [quick|x11|sway|kwin|gnome|weston|weston-bare]" >&2
        exit 2
        ;;
    esac
    ;;
package)
    install_missing "${BUILD_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"
    package "${2:-build-deb}"
    ;;
*)
    echo "usage: $0 run|test [quick|x11|sway|kwin|gnome|weston|weston-bare]|package [DIR]" >&2
    exit 2
    ;;
esac

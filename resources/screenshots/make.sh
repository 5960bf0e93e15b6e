#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The metainfo's screenshots, taken of the built program on the X11 test
# desktop (1280x800, openbox, tint2): the first start's Settings dialog, the
# About dialog, and the veil in a rest over a terminal.
#
#   resources/screenshots/make.sh [BUILD_DIR]    (build unless given)
#
# Writes settings.png, about.png and veil.png beside this script.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-$here/../../build}")
SCREENSHOTS=$here exec "$here/../../tests/e2e/run_e2e.sh" --desktop x11 "$build" "$here/shots.sh"

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A display that cannot be had ends the start with the program's own line
# and exit status 2: a screen that the X server does not have (DISPLAY=:N.5),
# and a display number that no server uses. About 2 s.
. "$(dirname "$0")/lib.sh"
only_on x11 "an X desktop, whose DISPLAY a wrong one can stand in for"

settings '$00404000' 15 1 1
n=$((500 + RANDOM % 400))
while [[ -e /tmp/.X11-unix/X$n ]] || grep -q "@/tmp/.X11-unix/X$n\$" /proc/net/unix; do n=$((n + 1)); done
for display in "${DISPLAY%.*}.5" ":$n"; do
  status=0
  (as_user timeout 10 env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY="$display" "$NOCTIVO") \
    </dev/null >"$E2E_TMP/out" 2>&1 || status=$?
  soft assert_eq 2 "$status" "the exit status with DISPLAY=$display"
  soft assert_eq "noctivo: no display: neither a Wayland compositor nor an X server can be reached" \
    "$(cat "$E2E_TMP/out")" "what the program said with DISPLAY=$display"
done

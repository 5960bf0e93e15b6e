# SPDX-License-Identifier: MIT
# weston without XWayland (the contract: ../driver_contract.sh): the weston
# desktop of weston.sh, started without --xwayland. A compositor without
# layer-shell and without XWayland, where the program can show no veil.
# shellcheck shell=bash

weston_kind=weston-bare
# shellcheck source=weston.sh
. "$(dirname "${BASH_SOURCE[0]}")/weston.sh"

#!/usr/bin/env bash
# The sway desktop, for callers of the former script: desktop.sh --desktop sway.
exec "$(dirname "${BASH_SOURCE[0]}")/desktop.sh" --desktop sway "$@"

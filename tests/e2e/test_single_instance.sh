#!/usr/bin/env bash
# The single-instance guard with the real program (see single_instance.sh).
. "$(dirname "$0")/lib.sh"
bash "$E2E_DIR/single_instance.sh" "$NOCTIVO"

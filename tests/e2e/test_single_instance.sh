#!/usr/bin/env bash
# The single-instance guard with the real program (see single_instance.sh).
. "$(dirname "$0")/lib.sh"
only_on x11 "the guard does not depend on the desktop; it runs its copies in a runtime folder of its own"
bash "$E2E_DIR/single_instance.sh" "$NOCTIVO"

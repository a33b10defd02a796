#!/usr/bin/env bash
# Builds Miravel (release) and starts its window.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target miravel miravel-measure
# The window needs a desktop to show on; without one Qt would abort with a core dump.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "scripts/run.sh: Miravel is built, but its window needs a display and there is none" >&2
    echo "(neither DISPLAY nor WAYLAND_DISPLAY is set). Run this from a desktop session, or" >&2
    echo "start build/release/bin/miravel there; build/release/bin/miravel-measure works without one." >&2
    exit 1
fi
exec build/release/bin/miravel "$@"

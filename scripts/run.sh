#!/usr/bin/env bash
# Builds Miravel (release) and starts its window.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target miravel miravel-measure
exec build/release/bin/miravel "$@"

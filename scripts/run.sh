#!/usr/bin/env bash
# Builds the program and starts it in its demo setting.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default
exec bash scripts/demo.sh "$@"

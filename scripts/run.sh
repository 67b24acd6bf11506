#!/usr/bin/env bash
# Builds the program, its tools, software tokens and skin pictures (not the tests: scripts/test.sh
# builds those) and starts it in its demo setting.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target zeva_program
exec bash scripts/demo.sh "$@"

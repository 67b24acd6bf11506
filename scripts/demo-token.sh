#!/usr/bin/env bash
# Runs the token tool in the demo's folders, so that a token plugged or pulled here reaches the
# program that scripts/demo.sh started: bash scripts/demo-token.sh plug SKF alice
set -euo pipefail
cd "$(dirname "$0")/.."
demo="$PWD/build/demo"
export ZEVA_CONFIG_HOME="$demo/appdata" ZEVA_SYSTEM_ROOT="$demo/root" ZEVA_TMP="$demo/tmp" \
  ZEVA_SYSFS_ROOT="$demo/sysfs"
exec "$PWD/build/default/bin/zeva-token" "$@"

#!/usr/bin/env bash
# Runs the token tool in the demo's folders, so that a token plugged or pulled here reaches the
# program that scripts/demo.sh started:
#   bash scripts/demo-token.sh plug SKF alice
#   bash scripts/demo-token.sh unplug SKF alice
#   bash scripts/demo-token.sh list-my      # the certificates in the demo's "MY" store
set -euo pipefail
cd "$(dirname "$0")/.."
demo="$PWD/build/demo"
bin="$PWD/build/default/bin"
export ZEVA_CONFIG_HOME="$demo/appdata" ZEVA_SYSTEM_ROOT="$demo/root" ZEVA_TMP="$demo/tmp" \
  ZEVA_SYSFS_ROOT="$demo/sysfs"
if [ "${1:-}" = "list-my" ]; then
  out="$("$bin/zeva-certstore" list MY)"
  if [ -z "$out" ]; then
    echo "(no certificate in MY)"
  else
    printf '%s\n' "$out"
  fi
  exit 0
fi
exec "$bin/zeva-token" "$@"

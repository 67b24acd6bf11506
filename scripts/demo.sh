#!/usr/bin/env bash
# Starts the built program in its demo setting: every folder of the program lives under
# build/demo, so the demo never touches the user's own settings.
set -euo pipefail
cd "$(dirname "$0")/.."
top="$PWD"
bin="$top/build/default/bin"
demo="$top/build/demo"
mkdir -p "$demo/appdata/Config" "$demo/root" "$demo/tmp"
chmod 700 "$demo/tmp"
[ -f "$demo/appdata/Config/ZEVA-MOLT.ini" ] || cp "$top/config/ZEVA-MOLT.ini" "$demo/appdata/Config/ZEVA-MOLT.ini"
# The plug-in service's TLS key and certificate belong to this installation: made once, never shipped.
bash "$top/scripts/make-plugin-tls.sh" "$demo/appdata"
export ZEVA_CONFIG_HOME="$demo/appdata" ZEVA_SYSTEM_ROOT="$demo/root" ZEVA_TMP="$demo/tmp"
# The software tokens' key providers, as their makers' installers would register them.
"$bin/zeva-reg" import "$bin/config/demo-providers.reg" >/dev/null
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
fi
exec "$bin/zeva-molt" "$@"

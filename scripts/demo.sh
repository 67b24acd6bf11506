#!/usr/bin/env bash
# Starts the built program in its demo setting: every folder of the program lives under
# build/demo, so the demo never touches the user's own settings. The demo writes the user's settings
# itself (they name its local platform server); what else an installation leaves for a user
# (offline page, driver spares, installed version and path, the software tokens' key providers) the
# program's own first start puts there, as for an installed one.
set -euo pipefail
cd "$(dirname "$0")/.."
top="$PWD"
bin="$top/build/default/bin"
demo="$top/build/demo"
# The demo's folders are owner-only, as the program makes its own.
(umask 077 && mkdir -p "$demo/appdata" "$demo/root" "$demo/tmp" "$demo/sysfs/bus/usb/devices")
chmod 700 "$demo/tmp"
# The plug-in service's TLS key and certificate belong to this installation: made once, never shipped.
bash "$top/scripts/make-plugin-tls.sh" "$demo/appdata"
# USB devices come from a sysfs of the demo's own, where scripts/demo-token.sh plugs software tokens.
export ZEVA_CONFIG_HOME="$demo/appdata" ZEVA_SYSTEM_ROOT="$demo/root" ZEVA_TMP="$demo/tmp" \
  ZEVA_SYSFS_ROOT="$demo/sysfs" ZEVA_AUTOSTART_DIR="$demo/autostart"
# One software token to plug in: "bash scripts/demo-token.sh plug SKF alice" while the program runs.
if ! "$bin/zeva-token" list 2>/dev/null | grep -q alice; then
  "$bin/zeva-token" create SKF alice --holder "Alice" --alg sm2 --days 365 --pin 12345678 >/dev/null
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
fi
# The packaged settings name no platform server: the demo's own copy (made once, before the first
# start, which then keeps it) names the local platform server on port 8080.
ini="$demo/appdata/Config/ZEVA-MOLT.ini"
if [ ! -f "$ini" ]; then
  mkdir -p "$(dirname "$ini")"
  sed -e 's/^\(INTERFACEIP\|PLATFORMIP\|DELAYIP\)=.*/\1=127.0.0.1/' \
    -e 's/^\(INTERFACEPORT\|PLATFORMPORT\)=.*/\1=8080/' -e 's/^DELAYPORT=.*/DELAYPORT=8081/' \
    -e 's/^ProjectID=.*/ProjectID=DEMO/' "$bin/config/ZEVA-MOLT.ini" >"$ini"
fi
# The local platform server stands in for the authority's server on the settings' interface port,
# unless something already answers there. What the program asks of it goes to its request log.
port="$(sed -n 's/^INTERFACEPORT=\([0-9]*\).*/\1/p' "$ini" | head -n 1)"
port="${port:-80}"
server_pid=""
if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && [ -x "$bin/zeva-platform-server" ]; then
  setsid "$bin/zeva-platform-server" --port "$port" --log "$demo/platform-requests.log" \
    --icons "$bin/skin/default" \
    >"$demo/platform-server.log" 2>&1 &
  server_pid=$!
fi
# The program ends through its exit steps (log-out included) on Ctrl-C, which reaches it
# directly, and on a SIGTERM or SIGHUP of this script, which passes them on. The server, in a
# session of its own, gets none of them and is stopped once the program has ended.
"$bin/zeva-molt" "$@" &
program=$!
trap '' INT
trap 'kill -TERM "$program" 2>/dev/null || true' TERM HUP
status=0
while :; do
  if wait "$program"; then status=0; else status=$?; fi
  kill -0 "$program" 2>/dev/null || break
done
if [ -n "$server_pid" ]; then
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
fi
exit "$status"

#!/usr/bin/env bash
# The plug-in service under load, side by side with nginx serving the same answer.
#
#   bash bench/plugin/run.sh [--hidden] [--seconds S] [--rounds R]
#
# Starts the built program (its window shown on a virtual display; --hidden starts it in the
# tray) in a tree of its own with a local platform server, and nginx (one worker, no keep-alive,
# the same 83-byte answer and the same certificate), then runs plugin_load_client against both
# on the plain and the TLS port with 1, 16 and 64 clients, and prints the rates, the CPU time per
# answer of each server, and their ratios.
# Each setting alternates the two servers R times (default 3), S seconds a turn (default 3), and
# averages, so that the load of a shared machine weighs on both alike. Every client makes a new connection (and a full TLS handshake) per
# request, as a page's call does.
set -euo pipefail
cd "$(dirname "$0")/../.."
top="$PWD"
seconds=3
rounds=3
mode=""
while [ $# -gt 0 ]; do
  case "$1" in
    --hidden) mode="hidden" ;;
    --seconds) seconds="$2"; shift ;;
    --rounds) rounds="$2"; shift ;;
    *) echo "usage: $0 [--hidden] [--seconds S] [--rounds R]" >&2; exit 2 ;;
  esac
  shift
done

bash bench/plugin/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j6 >/dev/null
bin="$top/build/default/bin"
client="$top/build/default/bench/plugin_load_client"

work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
wait_port() {
  for _ in $(seq 1 200); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.05
  done
  echo "nothing answers on port $1" >&2
  return 1
}

# ---- the program, in a tree of its own ----
mkdir -p "$work/appdata/Config" "$work/root" "$work/tmp" "$work/sysfs/bus/usb/devices" "$work/home" \
  "$work/autostart"
chmod 700 "$work/tmp"
platform_port="$(free_port)"
"$bin/zeva-platform-server" --port "$platform_port" --event-every 0 >"$work/platform.log" 2>&1 &
pids+=($!)
sed -e "s/^\(INTERFACEPORT\|PLATFORMPORT\)=.*/\1=$platform_port/" -e "s/^DELAYPORT=.*/DELAYPORT=1/" \
  "$bin/config/ZEVA-MOLT.ini" >"$work/appdata/Config/ZEVA-MOLT.ini"
bash "$top/scripts/make-plugin-tls.sh" "$work/appdata"
plain_port="$(free_port)"
tls_port="$(free_port)"

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.05; done
display=":$(cat "$work/display")"

env -i PATH="$PATH" HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
  XDG_DATA_HOME="$work/home/.local/share" DISPLAY="$display" \
  ZEVA_CONFIG_HOME="$work/appdata" ZEVA_SYSTEM_ROOT="$work/root" ZEVA_TMP="$work/tmp" \
  ZEVA_SYSFS_ROOT="$work/sysfs" ZEVA_AUTOSTART_DIR="$work/autostart" \
  ZEVA_PLUGIN_PORT="$plain_port" ZEVA_PLUGIN_TLS_PORT="$tls_port" QTWEBENGINE_DISABLE_SANDBOX=1 \
  "$bin/zeva-molt" $mode >"$work/program.log" 2>&1 &
pids+=($!)
program_pid=$!
wait_port "$plain_port"
wait_port "$tls_port"

# ---- nginx with the same answer and certificate ----
ngx="$work/nginx"
mkdir -p "$ngx/logs" "$ngx/tmp"
cp "$work/appdata/Config/plugin-tls.crt" "$ngx/cert.pem"
sed -n 's/^SSL_SERVER_KEY_B64=//p' "$work/appdata/Config/plugin-tls.ini" | base64 -d |
  openssl rsa -inform DER -out "$ngx/key.pem" 2>/dev/null
chmod 600 "$ngx/key.pem"
ngx_plain="$(free_port)"
ngx_tls="$(free_port)"
cat >"$ngx/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $ngx/nginx.pid;
error_log $ngx/logs/error.log;
events { worker_connections 1024; }
http {
  access_log $ngx/logs/access.log;
  client_body_temp_path $ngx/tmp;
  keepalive_timeout 0;
  server_tokens off;
  ssl_protocols TLSv1.2 TLSv1.3;
  server {
    listen 127.0.0.1:$ngx_plain;
    listen 127.0.0.1:$ngx_tls ssl;
    ssl_certificate $ngx/cert.pem;
    ssl_certificate_key $ngx/key.pem;
    location / {
      default_type "application/json;charset=UTF-8";
      add_header Access-Control-Allow-Credentials true;
      add_header Access-Control-Allow-Origin *;
      return 200 '{
   "ErrMsg" : "Invalid FunctionID",
   "RetVal" : "",
   "ZEVAFunctionID" : 63
}
';
    }
  }
}
CONF
nginx -p "$ngx" -c "$ngx/nginx.conf" 2>"$ngx/logs/start.log" &
pids+=($!)
nginx_pid=$!
wait_port "$ngx_plain"
wait_port "$ngx_tls"

# CPU time (user + system, in clock ticks) of a process and every process under it.
cpu_ticks() {
  local total=0 p
  for p in $(tree_of "$1"); do
    total=$((total + $(awk '{ sub(/.*\) /, ""); print $12 + $13 }' "/proc/$p/stat" 2>/dev/null || echo 0)))
  done
  echo "$total"
}
tree_of() {
  local p
  echo "$1"
  for p in $(cat /proc/"$1"/task/*/children 2>/dev/null); do tree_of "$p"; done
}
hz="$(getconf CLK_TCK)"

echo "plug-in service against nginx: $rounds turns of ${seconds}s each, window ${mode:-shown}"
echo "(cpu/answer: CPU time of the server's processes per answer, in microseconds; nginx logs every request)"
printf '%-6s %8s %12s %12s %7s %12s %12s %7s %s\n' port clients program/s nginx/s ratio "cpu/ans" "nginx cpu" ratio errors
for kind in plain tls; do
  for n in 1 16 64; do
    if [ "$kind" = plain ]; then ours="$plain_port"; theirs="$ngx_plain"; flag=""; else
      ours="$tls_port"; theirs="$ngx_tls"; flag="--tls"; fi
    sa=0; sb=0; ea=0; eb=0; ca=0; cb=0
    for _ in $(seq 1 "$rounds"); do
      c0="$(cpu_ticks "$program_pid")"
      read -r a e < <("$client" --port "$ours" $flag --clients "$n" --seconds "$seconds")
      ca=$((ca + $(cpu_ticks "$program_pid") - c0))
      sa="$(awk -v x="$sa" -v y="$a" 'BEGIN { print x + y }')"; ea=$((ea + e))
      c0="$(cpu_ticks "$nginx_pid")"
      read -r b e < <("$client" --port "$theirs" $flag --clients "$n" --seconds "$seconds")
      cb=$((cb + $(cpu_ticks "$nginx_pid") - c0))
      sb="$(awk -v x="$sb" -v y="$b" 'BEGIN { print x + y }')"; eb=$((eb + e))
    done
    awk -v k="$kind" -v n="$n" -v a="$sa" -v b="$sb" -v r="$rounds" -v e="$ea/$eb" -v ca="$ca" -v cb="$cb" \
      -v hz="$hz" -v s="$seconds" \
      'BEGIN {
         pa = (a > 0 ? ca / hz * 1e6 / (a * s) : 0); pb = (b > 0 ? cb / hz * 1e6 / (b * s) : 0)
         printf "%-6s %8s %12.1f %12.1f %7.2f %12.1f %12.1f %7.2f %s\n", k, n, a / r, b / r, (b > 0 ? a / b : 0),
                pa, pb, (pb > 0 ? pa / pb : 0), e }'
  done
done

#!/usr/bin/env bash
# Builds the Debian package build/default/zeva-molt_<version>_<arch>.deb and checks it: what it
# holds (the program's and the trust command's links on PATH, menu entry, icons, and none of the
# demo's parts), its dependencies, its menu entry (desktop-file-validate) and lintian's verdict (no
# error; warnings are printed).
set -euo pipefail
cd "$(dirname "$0")/.."
fail() { echo "package: $*" >&2; exit 1; }
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target zeva_program zeva_package_docs
build=build/default
rm -f "$build"/zeva-molt_*.deb
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log" >&2; fail "cpack failed"; }
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
deb="$build/zeva-molt_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "$deb was not made"

[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is not the project's ($version)"

listing="$(dpkg-deb -c "$deb")"
contents="$(awk '{ print $6 }' <<<"$listing")"
for want in ./usr/bin/zeva-molt ./usr/lib/zeva-molt/zeva-molt ./usr/lib/zeva-molt/zeva-reg \
  ./usr/bin/zeva-trust-cert ./usr/lib/zeva-molt/zeva-trust-cert \
  ./usr/lib/zeva-molt/libzeva_webview.so ./usr/lib/zeva-molt/config/ZEVA-MOLT.ini ./usr/lib/zeva-molt/config/service.html \
  ./usr/lib/zeva-molt/skin/default/about.xml ./usr/share/applications/zeva-molt.desktop \
  ./usr/share/doc/zeva-molt/copyright; do
  grep -qxF "$want" <<<"$contents" || fail "$want is missing"
done
# The commands on PATH are links into the program folder.
for command in zeva-molt zeva-trust-cert; do
  grep -qE "^l.* \./usr/bin/$command -> \.\./lib/zeva-molt/$command\$" <<<"$listing" ||
    fail "/usr/bin/$command is not a link to ../lib/zeva-molt/$command"
done
for size in 16 22 24 32 48 64 128; do
  grep -qxF "./usr/share/icons/hicolor/${size}x${size}/apps/zeva-molt.png" <<<"$contents" ||
    fail "the ${size}x${size} icon is missing"
done
for demo in zeva-token zeva-platform-server zeva-certstore zeva-regsvr32 hhukcert14 zeva-molt-renewal \
  libzeva_skf.so libzeva_hnxa.so KL_CSPBase.dll service-; do
  if grep -q "/$demo" <<<"$contents"; then fail "the demo's $demo is in the package"; fi
done

# Every command the program and its tools run: xdg-open (xdg-utils); certutil (libnss3-tools) and
# openssl for zeva-trust-cert.
depends="$(dpkg-deb -f "$deb" Depends)"
for want in fonts-wqy-microhei qt6-translations-l10n libnss3-tools openssl xdg-utils libc6 libqt6webenginecore6 \
  libqt6webenginewidgets6 libssl3 libcurl4; do
  grep -qE "(^|, )$want( |,|$)" <<<"$depends" || fail "Depends lacks $want: $depends"
done

desktop-file-validate packaging/zeva-molt.desktop
# lintian refuses to run as root without being told; its verdict is the same either way.
report="$(lintian --allow-root --tag-display-limit 0 "$deb" || true)"
[ -z "$report" ] || echo "$report"
if grep -q '^E: ' <<<"$report"; then fail "lintian reports errors"; fi
echo "package: $deb (version $version) checked"

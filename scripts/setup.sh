#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run.
# Idempotent and quiet when everything is already there.
set -euo pipefail

PACKAGES=(
  # toolchain (clang-format: scripts/format.sh and the CI's formatting check)
  g++ cmake ninja-build pkg-config git ccache clang-format
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # fuzzing (libFuzzer comes with clang's runtime)
  clang libclang-rt-14-dev
  # libraries the program links
  libssl-dev openssl libjsoncpp-dev libcurl4-openssl-dev
  # the public suffix list: the plug-in service counts sessions by site (registrable domain)
  libpsl-dev publicsuffix
  qt6-base-dev qt6-base-dev-tools libgl-dev qt6-webengine-dev
  # Qt's own dialog and button texts in Chinese
  qt6-translations-l10n
  # Chinese glyphs and a headless display for screenshots
  fonts-wqy-microhei xvfb xauth
  # the icon set the skin's pictures are drawn from at build time
  fonts-font-awesome
  # screenshots and scripted clicks on the virtual display (look at a window as a user would)
  imagemagick xdotool
  # a window manager and a panel on the virtual display, with the tools that read what they show
  # (frames, taskbar entries, icons, focus) as a user's desktop would
  openbox tint2 wmctrl x11-utils
  # the desktop tests own a virtual display's tray selection and read the shown cursor (XCB)
  libxcb1-dev libxcb-xfixes0-dev
  # tests speak to the process table and network helpers; curl calls the plug-in service by hand
  procps iproute2 ca-certificates curl
  # real browsers (Chromium, Firefox) for the plug-in service's tests, and the NSS tool the trust
  # command uses
  chromium firefox-esr libnss3-tools
  # the Debian package: its dependencies (dpkg-shlibdeps) and the CI's checks of the package and
  # of its menu entry
  dpkg-dev lintian desktop-file-utils
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    cat >&2 <<EOF
setup: these Debian packages are missing: ${missing[*]}
setup: installing them needs root, and sudo is not installed. Either run this script as root:
    su -c "bash $(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
or install sudo once as root (apt-get install sudo; adduser $(id -un) sudo; then log in again)
and run the command again.
EOF
    exit 1
  fi
  SUDO="sudo"
fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

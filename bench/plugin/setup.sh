#!/usr/bin/env bash
# What the plug-in load benchmark needs beyond the project's own packages: nginx, to serve the
# same answer side by side. Idempotent.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/setup.sh
if ! dpkg-query -W -f='${Status}' nginx-light 2>/dev/null | grep -q "install ok installed"; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends nginx-light >/dev/null
fi

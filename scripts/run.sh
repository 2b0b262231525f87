#!/usr/bin/env bash
# Installs what is missing, builds, and starts the window (or, with no display,
# says how to use the command line instead).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"

if [ -x build/zivu-redisc ]; then
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found (DISPLAY and WAYLAND_DISPLAY are empty), so the window cannot open."
    echo "Run it on a desktop, or under a virtual one: xvfb-run build/zivu-redisc"
    echo "The command line needs no display: build/redisc-cli --help"
    exit 1
  fi
  exec build/zivu-redisc "$@"
fi
exec build/redisc-cli --help

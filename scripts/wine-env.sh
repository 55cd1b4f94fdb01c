#!/usr/bin/env bash
# Runs a command with a quiet, headless Wine prefix of the project's own.
set -euo pipefail
export WINEDEBUG=-all
export WINEPREFIX="${WINEPREFIX:-$HOME/.wine-proofkiln}"
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -d "$WINEPREFIX" ]; then
  wineboot --init >/dev/null 2>&1 || true
  wineserver -w || true
fi
exec "$@"

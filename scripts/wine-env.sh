#!/usr/bin/env bash
# Runs a command (usually ctest, or wine itself) with a quiet, headless Wine
# prefix of the project's own, initialising the prefix on first use.
#
# The prefix is made once, under a lock, so that parallel test programs never
# race to create it; a prefix left half made by an interrupted run is made
# again (wineboot brings an existing prefix up to date). No window may ever open: the tests must run on machines without a
# display and without anyone to click a dialog away.
set -euo pipefail

# Wine keeps its prefix and more under HOME, which a bare CI job may lack.
if [ -z "${HOME:-}" ]; then
  HOME="$(getent passwd "$(id -u)" | cut -d: -f6)"
  export HOME="${HOME:-/tmp}"
fi
export WINEDEBUG=-all
export WINEPREFIX="${WINEPREFIX:-$HOME/.wine-proofkiln}"
# No Mono/Gecko installers, no desktop menu entries.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEARCH=win64
if [ -z "${PK_WINE_DISPLAY:-}" ]; then
  unset DISPLAY WAYLAND_DISPLAY
fi

ready="$WINEPREFIX/.proofkiln-ready"
if [ ! -e "$ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  lock="$WINEPREFIX.lock"
  exec 9>"$lock"
  flock 9
  if [ ! -e "$ready" ]; then
    echo "Initialising the Wine prefix $WINEPREFIX ..." >&2
    if ! timeout 300 wineboot --init </dev/null >/dev/null 2>&1; then
      echo "wineboot failed or timed out" >&2
      exit 1
    fi
    # A crashing test must print its backtrace and end, never wait on a
    # crash dialog.
    timeout 120 wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog \
      /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1 || true
    touch "$ready"
  fi
  flock -u 9
  exec 9>&-
fi

# Listing a test program's tests is harmless to repeat, and a Wine process
# started while many others start can now and then fail before main() runs:
# a discovery that fails is tried again before it fails the suite.
for arg in "$@"; do
  if [ "$arg" = "--gtest_list_tests" ]; then
    for attempt in 1 2 3; do
      if out="$("$@")"; then
        printf '%s\n' "$out"
        exit 0
      fi
      sleep 1
    done
    exec "$@"
  fi
done

exec "$@"

#!/usr/bin/env bash
# wine-env.sh [--session] COMMAND...
#
# Runs a command (usually ctest, or wine itself) with a quiet, headless Wine
# prefix of the project's own, initialising the prefix on first use.
#
# The prefix is made once, under a lock, so that parallel test programs never
# race to create it; a prefix left half made by an interrupted run is made
# again (wineboot brings an existing prefix up to date). No window may ever
# open on a screen: the tests must run on machines without a display and
# without anyone to click a dialog away. Windows are still made, on Wine's
# null graphics driver, so that the code that finds and messages them is
# tested.
#
# --session keeps one Wine session up for the whole command (the test
# suite): see below.
set -euo pipefail

session=false
if [ "${1:-}" = --session ]; then
  session=true
  shift
fi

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

# The name says which set-up the prefix has: a prefix made by an older
# version of this script is set up again.
ready="$WINEPREFIX/.proofkiln-ready-2"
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
    # Windows on no screen at all.
    timeout 120 wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics \
      /t REG_SZ /d null /f </dev/null >/dev/null 2>&1 || true
    # The desktop process reads the driver when it starts: let this
    # session end, so that the next one starts with it.
    timeout 120 wineserver -w </dev/null >/dev/null 2>&1 || true
    touch "$ready"
  fi
  flock -u 9
  exec 9>&-
fi

if $session; then
  # A Wine session ends a moment after its last program: the server then
  # stops its own processes (services, the desktop) and exits, and the
  # next program starts a new session. A test program started while one
  # winds down or comes up can fail before its main() (CreateProcess
  # reports error 1359 for such a child). And the desktop process, started
  # by the first program that needs it, inherits that program's output:
  # CTest then waits for that test until the desktop ends, a few seconds
  # after its last window, or never while tests keep making windows. So a
  # program with a (hidden) window and no output of its own is kept
  # running for the whole command, and the session and its desktop are up
  # before the first test starts.
  wine notepad.exe </dev/null >/dev/null 2>&1 &
  keeper=$!
  end_session() {
    kill "$keeper" 2>/dev/null || true
    wait "$keeper" 2>/dev/null || true
  }
  trap end_session EXIT
  # Returns once the session's start-up (wineboot) is complete and the
  # desktop answers.
  timeout 300 wine rundll32.exe user32.dll,GetDesktopWindow </dev/null >/dev/null 2>&1 || true
  status=0
  "$@" || status=$?
  exit "$status"
fi

# A Wine program that ended without printing anything at all never reached
# its main(): that, and only that, is tried again. A program that printed
# anything has run, and its result stands.
if [ "${1:-}" = wine ]; then
  out="$(mktemp)"
  trap 'rm -f "$out"' EXIT
  status=0
  for attempt in 1 2 3; do
    status=0
    "$@" >"$out" 2>&1 || status=$?
    if [ "$status" -eq 0 ] || [ -s "$out" ]; then
      break
    fi
    echo "wine-env.sh: $2 ended with $status before printing anything (attempt $attempt)" >&2
  done
  cat "$out"
  exit "$status"
fi

exec "$@"

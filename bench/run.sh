#!/usr/bin/env bash
# Runs the latency benchmark against the release build and refreshes
# bench/results/. Extra arguments go to bench.py (--edits, --idle, --docs).
set -euo pipefail
cd "$(dirname "$0")/.."
binary="${PROOFKILN:-build/proofkiln}"
exec /usr/bin/python3 bench/bench.py "$binary" "$@"

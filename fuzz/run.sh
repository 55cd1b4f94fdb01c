#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs every one of them for a
# bounded time, all at once. Fails when a target fails to build, or finds a
# crash, a leak, a sanitizer report, a time-out or a broken promise.
#
#   fuzz/run.sh [BUILD_DIR]      FUZZ_SECONDS (default 60) per target
#
# New inputs a run finds go to BUILD_DIR/corpus/TARGET (kept between runs);
# the seeds in fuzz/corpus/TARGET are only read. A failing input is saved as
# BUILD_DIR/artifacts/TARGET-crash-... (or -leak-, -timeout-, -oom-).
set -euo pipefail

cd "$(dirname "$0")/.."
build="${1:-build-fuzz}"
seconds="${FUZZ_SECONDS:-60}"
jobs="${JOBS:-$(nproc)}"

cmake -S fuzz -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "$jobs"

mkdir -p "$build/artifacts" "$build/logs"
targets=()
for source in fuzz/fuzz_*.cpp; do
  name="$(basename "$source" .cpp)"
  targets+=("${name#fuzz_}")
done

declare -A pids
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t"
  seeds="fuzz/corpus/$t"
  [ -d "$seeds" ] || seeds=""
  # A timeout of 10 s per input: any single input that takes that long is a
  # hang, not a slow machine.
  "$build/fuzz_$t" -max_total_time="$seconds" -max_len=8192 -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$t-" \
    "$build/corpus/$t" $seeds >"$build/logs/$t.log" 2>&1 &
  pids[$t]=$!
done

failed=()
for t in "${targets[@]}"; do
  if wait "${pids[$t]}"; then
    runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/logs/$t.log" | grep -o '[0-9]*$' || true)"
    echo "fuzz $t: clean (${runs:-?} inputs in ${seconds} s)"
  else
    failed+=("$t")
    echo "fuzz $t: FAILED, log $build/logs/$t.log:"
    grep -v '^"' "$build/logs/$t.log" | tail -40
  fi
done
if [ "${#failed[@]}" -gt 0 ]; then
  echo "*** fuzz targets failed: ${failed[*]}"
  exit 1
fi
echo "All fuzz targets clean: ${targets[*]}"

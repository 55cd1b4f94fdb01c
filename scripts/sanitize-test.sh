#!/usr/bin/env bash
# sanitize-test.sh BUILD_DIR address|thread [ctest options...]
#
# Runs the whole suite of a sanitizer build and fails when any test fails or
# when any sanitizer wrote a report. The reports go to files rather than to
# stderr: the integration tests start the real binary as a child, and a
# report from that child must fail the run even when the test itself only
# looked at the child's output.
set -euo pipefail

build="$1"; kind="$2"; shift 2
reports="$(cd "$build" && pwd)/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"

common="log_path=$reports/report:halt_on_error=1:print_stacktrace=1"
case "$kind" in
  address)
    export ASAN_OPTIONS="$common:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
    export UBSAN_OPTIONS="$common"
    # googletest finds the direction of stack growth from the address of a
    # local, which lives on ASan's fake stack here; its clone()-based death
    # tests then start the child on the wrong end of its stack. fork() is
    # just as good for them.
    export GTEST_DEATH_TEST_USE_FORK=1
    ;;
  thread)
    export TSAN_OPTIONS="$common:second_deadlock_stack=1"
    export UBSAN_OPTIONS="$common"
    ;;
  *)
    echo "sanitize-test.sh: unknown sanitizer '$kind'" >&2
    exit 2
    ;;
esac

# ThreadSanitizer cannot map its shadow memory when the kernel randomises
# addresses with more bits than it was built for; running without address
# randomisation avoids that where the system lets us switch it off.
runner=()
if [ "$kind" = thread ] && setarch "$(uname -m)" -R true 2>/dev/null; then
  runner=(setarch "$(uname -m)" -R)
fi

status=0
"${runner[@]}" ctest --test-dir "$build" "$@" || status=$?

shopt -s nullglob
found=("$reports"/report*)
if [ ${#found[@]} -gt 0 ]; then
  echo "==== $kind sanitizer reports (${#found[@]}) ====" >&2
  for f in "${found[@]}"; do
    echo "---- $f" >&2
    cat "$f" >&2
  done
  status=1
fi
if [ "$status" -ne 0 ]; then
  echo "$kind sanitizer suite FAILED" >&2
fi
exit "$status"

#!/bin/sh
# Builds the libFuzzer targets with clang (build-fuzz/) and runs each for a
# bounded time on a scratch copy of its seed corpus.
#
#   fuzz/run.sh                    every target, FUZZ_SECONDS (60) each
#   FUZZ_SECONDS=3600 fuzz/run.sh fuzz_dispatch
#
# Prints each target's execution count and fails when any target finds a
# crash, a leak, a sanitizer report or a broken invariant; the reproducer is
# then kept in build-fuzz/artifacts/.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-60}
jobs=${JOBS:-2}

CC=${FUZZ_CC:-clang} CXX=${FUZZ_CXX:-clang++} \
  cmake -S "$root" -B "$build" -DBRANTEL_FUZZ=ON -DBRANTEL_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target fuzzers -j"$jobs"

if [ $# -gt 0 ]; then
  targets=$*
else
  targets=$(cd "$root/fuzz" && ls fuzz_*.cpp | sed 's/\.cpp$//')
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/brantel-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM
mkdir -p "$build/artifacts"

export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

failed=""
summary=""
for t in $targets; do
  bin=$build/fuzz/$t
  if [ ! -x "$bin" ]; then
    echo "run.sh: $t was not built" >&2
    failed="$failed $t"
    continue
  fi
  work=$scratch/$t
  mkdir -p "$work/corpus" "$work/artifacts"
  if [ -d "$root/fuzz/corpus/$t" ]; then
    cp "$root/fuzz/corpus/$t"/* "$work/corpus/"
  fi
  echo "== $t: $seconds s"
  status=0
  "$bin" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 \
    -rss_limit_mb=2048 -max_len=8192 -artifact_prefix="$work/artifacts/" \
    "$work/corpus" >"$work/log" 2>&1 || status=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -n 1)
  units=$(ls "$work/corpus" | wc -l)
  if [ "$status" -ne 0 ] || [ -n "$(ls "$work/artifacts")" ]; then
    echo "$t: FAILED (status $status)"
    tail -n 60 "$work/log"
    cp "$work/artifacts"/* "$build/artifacts/" 2>/dev/null || true
    failed="$failed $t"
  fi
  line="$t: ${execs:-?} executions, $units corpus units"
  echo "$line"
  summary="$summary$line
"
done

echo "== summary"
printf '%s' "$summary"
if [ -n "$failed" ]; then
  echo "fuzzing found faults in:$failed (reproducers in $build/artifacts/)" >&2
  exit 1
fi

#!/bin/sh
# Builds the release tree in build-bench and runs the benchmark driver in a
# private network namespace of its own. Arguments go to the driver
# (--rounds N, --quick, --e2e, --scale, --storm, --paste, --mixed, --streams, --verbose,
# --brantel PATH, --server PATH).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
jobs=${JOBS:-2}
log="$build/bench-build.log"

mkdir -p "$build"
if ! { cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBRANTEL_TESTS=OFF &&
       cmake --build "$build" -j"$jobs" --target brantel brantel-server bench-baseline bench-relay bench-driver \
         bench-alloc-count bench-keep-rcvbuf; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "bench: build failed" >&2
  exit 1
fi

if [ "$(id -u)" -eq 0 ]; then
  exec unshare -n "$build/bench/bench-driver" "$@"
else
  exec unshare -Urn "$build/bench/bench-driver" "$@"
fi

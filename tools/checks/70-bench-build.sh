#!/usr/bin/env bash
# Builds the benchmarks (Release, -Werror) in a temporary directory and runs
# each case once, briefly: the benchmarks must compile, and their own checks
# must hold (the plug-ins load, every observer hears every notification, call
# stacks name their functions). Timings and targets are not judged here: on a
# small shared machine they are noise. ./dev.sh bench measures.
set -euo pipefail
: "${GRABIX_BUILD_DIR:?}" "${GRABIX_ROOT:?}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S "$GRABIX_ROOT" -B "$work/build" -G Ninja -DGRABIX_WERROR=ON -DCMAKE_BUILD_TYPE=Release \
  -DGRABIX_BUILD_BENCHMARKS=ON -DGRABIX_BUILD_TESTS=OFF >/dev/null
if ! cmake --build "$work/build" -j "${GRABIX_JOBS:-2}" --target grabix-bench >"$work/build.log" 2>&1; then
  grep -v '^\[[0-9]*/[0-9]*\] ' "$work/build.log" | tail -n 100 >&2
  echo "bench check: the benchmarks do not build" >&2
  exit 1
fi

status=0
# The import cases run on a tiny card here (8 MiB); ./dev.sh bench uses 1 GiB.
GRABIX_BENCH_IMPORT_MIB=8 "$work/build/bin/grabix-bench" --benchmark_repetitions=1 --benchmark_min_time=0.001 \
  --benchmark_enable_random_interleaving=false >"$work/run.txt" 2>&1 || status=$?
if grep -q '^benchmark error:' "$work/run.txt" || [ "$status" -gt 1 ] || ! grep -q '^| case |' "$work/run.txt"; then
  cat "$work/run.txt" >&2
  echo "bench check: grabix-bench failed (exit $status)" >&2
  exit 1
fi
rows=$(grep -c '^| .* | \(pass\|FAIL\|info\) |$' "$work/run.txt" || true)
echo "bench check: grabix-bench built and ran every case once ($rows table rows; timings not judged)"

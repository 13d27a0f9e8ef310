#!/usr/bin/env bash
# Builds the libraries, the plug-ins and the tools with clang++ and its
# thread-safety analysis as errors (-Wthread-safety -Werror), so that the lock
# rules stated with GRABIX_GUARDED_BY, GRABIX_REQUIRES and friends
# (foundation/ThreadAnnotations.h) hold. Compiles only: no tests are built or
# run. The build sits beside the main one: <build>-clang
# (GRABIX_CLANG_BUILD_DIR overrides it).
# packages: clang
set -euo pipefail
: "${GRABIX_BUILD_DIR:?}" "${GRABIX_ROOT:?}"
dir=${GRABIX_CLANG_BUILD_DIR:-${GRABIX_BUILD_DIR}-clang}
jobs=${GRABIX_JOBS:-$(nproc)}

log() { printf '==> thread safety: %s\n' "$*" >&2; }

command -v clang++ >/dev/null || { log "clang++ is not installed (apt-get install clang)"; exit 1; }
start=$SECONDS
output=$(mktemp)
trap 'rm -f "$output"' EXIT
# The project's own warnings (-Wall -Wextra -Werror) as in the plain build, and
# the analysis on top. No debug information: only the diagnostics matter.
if ! { cmake -S "$GRABIX_ROOT" -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release \
         -DGRABIX_WERROR=ON -DGRABIX_BUILD_TESTS=OFF -DGRABIX_BUILD_BENCHMARKS=OFF \
         -DCMAKE_CXX_FLAGS="-Wthread-safety -Werror" &&
       cmake --build "$dir" -j "$jobs"; } >"$output" 2>&1; then
  grep -v '^\[[0-9]*/[0-9]*\] ' "$output" | tail -n 80 >&2
  log "the clang build in $dir failed"
  exit 1
fi
echo "clang build with -Wthread-safety -Werror passed in $(( SECONDS - start )) s"

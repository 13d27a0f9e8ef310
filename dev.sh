#!/usr/bin/env bash
# Developer entry point: installs what the build needs, builds, runs the probe
# or every test.
#
#   ./dev.sh run [PROBE ARGS...]   build and run grabix-probe
#   ./dev.sh test                  build with -Werror and run every test suite
#   ./dev.sh build                 build only
#   ./dev.sh deps                  install the Debian packages the build needs
#   ./dev.sh bench [ARGS...]       optimised build with the benchmarks; prints the table
#                                  of targets, fails when one is missed (ARGS go to grabix-bench)
#   ./dev.sh bench --instructions  the same table by callgrind instruction counts
#   ./dev.sh package               build the Debian packages (build/package/packages/*.deb)
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
BUILD=${GRABIX_BUILD_DIR:-$ROOT/build}
JOBS=${GRABIX_JOBS:-$(nproc)}

PACKAGES=(
  cmake ninja-build g++ pkg-config git python3
  libboost1.81-dev libboost-program-options1.81-dev
  libgoogle-glog-dev nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev
  libjpeg62-turbo-dev libjpeg-turbo-progs file libv4l-dev
  libxxhash-dev libssl-dev
  libfuse3-dev fuse3 xxhash fusefat exfat-fuse exfatprogs dosfstools e2fsprogs
  libbluray-dev libbluray-bin ffmpeg
  libudev-dev umockdev libumockdev-dev
  scdoc
)
# Extra packages of individual check suites (tools/checks/*.sh) are listed in
# the suites themselves, as `# packages: ...` lines.
mapfile -t EXTRA < <(sed -n 's/^# packages: //p' "$ROOT"/tools/checks/*.sh 2>/dev/null | tr ' ' '\n' | sed '/^$/d')
PACKAGES+=("${EXTRA[@]}")

log() { printf '==> %s\n' "$*" >&2; }

deps() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    log "missing packages: ${missing[*]}"
    log "install them with: sudo apt-get install ${missing[*]}"
    exit 1
  fi
  log "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # libboost1.81-dev replaces Debian's default libboost1.74-dev, which conflicts with it.
  apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
}

configure() {
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DGRABIX_WERROR=ON "$@" >/dev/null
}

build() {
  deps
  configure
  cmake --build "$BUILD" -j "$JOBS" "$@"
}

# The test command's output: build progress only when the build fails, ctest's
# failures and summary, one line per check suite (its log only when it fails),
# and every skipped test with its reason at the end. Full logs stay in
# $BUILD/logs/.
run_tests() {
  deps
  configure
  local logs=$BUILD/logs
  mkdir -p "$logs"
  log "building (log: $logs/build.log)"
  if ! cmake --build "$BUILD" -j "$JOBS" >"$logs/build.log" 2>&1; then
    grep -v '^\[[0-9]*/[0-9]*\] ' "$logs/build.log" | tail -n 200 >&2
    log "FAILED: the build (full log: $logs/build.log)"
    exit 1
  fi
  log "unit and integration tests"
  local failed=0
  rm -f "$BUILD/junit.xml"
  (cd "$BUILD" && ctest --output-on-failure --no-tests=error -j "$JOBS" --output-junit junit.xml) \
    >"$logs/ctest.log" 2>&1 || failed=1
  # Passing and skipped tests' progress lines are left out; failures' output,
  # the summary and ctest's closing lines stay.
  grep -Ev '^ *Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*(Passed|\*\*\*Skipped) +[0-9.]+ sec$' "$logs/ctest.log" || true
  for check in "$ROOT"/tools/checks/*.sh; do
    [ -e "$check" ] || continue
    local name started status=0
    name=$(basename "$check" .sh)
    started=$SECONDS
    GRABIX_ROOT="$ROOT" GRABIX_BUILD_DIR="$BUILD" GRABIX_JOBS="$JOBS" bash "$check" >"$logs/check-$name.log" 2>&1 || status=$?
    if [ $status -eq 0 ]; then
      log "check $name: passed in $((SECONDS - started)) s: $(tail -n 1 "$logs/check-$name.log")"
    else
      tail -n 80 "$logs/check-$name.log" >&2
      log "FAILED: check $name (exit $status, $((SECONDS - started)) s; full log: $logs/check-$name.log)"
      failed=1
    fi
  done
  if [ -f "$BUILD/junit.xml" ]; then
    local skipped
    skipped=$(python3 "$ROOT/tools/dev/skipped-tests.py" "$BUILD/junit.xml" || true)
    [ -z "$skipped" ] || { log "skipped tests:"; printf '%s\n' "$skipped" >&2; }
  fi
  [ $failed -eq 0 ] || { log "some tests or checks failed"; exit 1; }
  log "all tests and checks passed"
}

run_bench() {
  local dir=${GRABIX_BENCH_BUILD_DIR:-$ROOT/build-bench}
  local instructions=0
  if [ "${1:-}" = --instructions ]; then
    instructions=1
    shift
    PACKAGES+=(valgrind)
  fi
  deps
  cmake -S "$ROOT" -B "$dir" -G Ninja -DGRABIX_WERROR=ON -DCMAKE_BUILD_TYPE=Release \
    -DGRABIX_BUILD_BENCHMARKS=ON -DGRABIX_BUILD_TESTS=OFF >/dev/null
  cmake --build "$dir" -j "$JOBS" --target grabix-bench
  if [ $instructions -eq 0 ]; then
    exec "$dir/bin/grabix-bench" "$@"
  fi
  local dumps
  dumps=$(mktemp -d)
  trap 'rm -rf "$dumps"' EXIT
  log "running the ratio cases under callgrind (a few minutes)"
  valgrind --tool=callgrind --callgrind-out-file="$dumps/callgrind.out" --dump-instr=no \
    "$dir/bin/grabix-bench" --benchmark_filter='^(CreateCameraMonitor|CreateCaptureSession|Create/|LoadPlugins|Subscribe|Notify)' \
    --benchmark_repetitions=1 --benchmark_enable_random_interleaving=false --benchmark_min_time=0.05 --benchmark_min_warmup_time=0.01 \
    >"$dumps/run.log" 2>&1 || true  # its time targets mean nothing under callgrind
  "$dir/bin/grabix-bench" --instructions-from="$dumps" "$@"
}

# The Debian packages: a build of its own in the packages' layout (no tests),
# with Debian's compiler and linker flags, packed by CPack. See docs/PACKAGING.md.
package() {
  PACKAGES+=(dpkg-dev file)
  deps
  local dir=${GRABIX_PACKAGE_BUILD_DIR:-$BUILD/package}
  # Dates in the changelog and the man pages: the last commit's, so that a
  # rebuild of the same sources gives the same files.
  SOURCE_DATE_EPOCH=$(git -C "$ROOT" log -1 --format=%ct 2>/dev/null || date +%s)
  export SOURCE_DATE_EPOCH
  local cxxflags ldflags
  cxxflags="$(cd "$ROOT" && dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
  ldflags=$(dpkg-buildflags --get LDFLAGS)
  cmake -S "$ROOT" -B "$dir" -G Ninja -DGRABIX_WERROR=ON -DGRABIX_BUILD_TESTS=OFF \
    -DGRABIX_DEB_LAYOUT=ON -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" \
    -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
  cmake --build "$dir" -j "$JOBS"
  rm -rf "$dir/packages"
  (cd "$dir" && cpack -G DEB >"$dir/cpack.log" 2>&1) || { cat "$dir/cpack.log" >&2; log "cpack failed"; exit 1; }
  log "packages in $dir/packages:"
  ls -1 "$dir/packages"/*.deb >&2
}

cmd=${1:-}
shift || true
case "$cmd" in
  run)   build --target grabix-run; exec "$BUILD/bin/grabix-probe" "$@" ;;
  test)  run_tests ;;
  build) build ;;
  deps)  deps ;;
  bench) run_bench "$@" ;;
  package) package ;;
  *) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
esac

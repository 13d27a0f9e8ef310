#!/usr/bin/env bash
# Builds the whole project twice more, with AddressSanitizer and
# UndefinedBehaviorSanitizer (LeakSanitizer on) and with ThreadSanitizer, then
# runs every test of the first build and the tests labelled "concurrency" of
# the second. The builds sit beside the main one: <build>-asan, <build>-tsan
# (GRABIX_ASAN_BUILD_DIR and GRABIX_TSAN_BUILD_DIR override them). They run one
# after the other, or side by side when there are 8 cores or more.
# packages: libasan8 liblsan0 libubsan1 libtsan2
set -euo pipefail
: "${GRABIX_BUILD_DIR:?}" "${GRABIX_ROOT:?}"
asan=${GRABIX_ASAN_BUILD_DIR:-${GRABIX_BUILD_DIR}-asan}
tsan=${GRABIX_TSAN_BUILD_DIR:-${GRABIX_BUILD_DIR}-tsan}
jobs=${GRABIX_JOBS:-$(nproc)}
suppressions=$GRABIX_ROOT/tests/reliability/sanitizers/lsan.supp

log() { printf '==> sanitizers: %s\n' "$*" >&2; }

# The runtime options hold while the builds run too: gtest_discover_tests runs
# every test executable once at build time.
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1
export LSAN_OPTIONS=suppressions=$suppressions:print_suppressions=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

# configure_and_build <dir> <jobs> <flags>. Debug information for readable
# reports; warnings are the plain build's business (-Werror there), since
# sanitizer instrumentation makes some compilers warn where nothing is wrong.
configure_and_build() {
  local dir=$1 build_jobs=$2 flags=$3
  local output
  output=$(mktemp)
  if ! { cmake -S "$GRABIX_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGRABIX_WERROR=OFF \
           -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
           -DCMAKE_SHARED_LINKER_FLAGS="$flags" -DCMAKE_MODULE_LINKER_FLAGS="$flags" &&
         cmake --build "$dir" -j "$build_jobs"; } >"$output" 2>&1; then
    tail -n 60 "$output" >&2
    rm -f "$output"
    log "the build in $dir failed"
    return 1
  fi
  rm -f "$output"
}

asan_flags="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
tsan_flags="-fsanitize=thread -fno-omit-frame-pointer"

start=$SECONDS
if [ "$(nproc)" -ge 8 ]; then
  log "building $asan and $tsan side by side"
  half=$(( (jobs + 1) / 2 ))
  configure_and_build "$asan" "$half" "$asan_flags" & asan_pid=$!
  configure_and_build "$tsan" "$half" "$tsan_flags" & tsan_pid=$!
  status=0
  wait "$asan_pid" || status=1
  wait "$tsan_pid" || status=1
  [ $status -eq 0 ] || exit 1
else
  log "building $asan"
  configure_and_build "$asan" "$jobs" "$asan_flags"
  log "building $tsan"
  configure_and_build "$tsan" "$jobs" "$tsan_flags"
fi
log "builds took $(( SECONDS - start )) s"

start=$SECONDS
log "every test under AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer"
ctest --test-dir "$asan" --output-on-failure --no-tests=error -j "$jobs"
log "the concurrency tests under ThreadSanitizer"
ctest --test-dir "$tsan" -L concurrency --output-on-failure --no-tests=error -j "$jobs"
log "tests took $(( SECONDS - start )) s"

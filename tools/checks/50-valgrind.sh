#!/usr/bin/env bash
# Runs grabix-probe under valgrind memcheck over the built-in plug-ins and over
# every scenario directory of the reliability tests (broken, throwing,
# stateful and re-entrant plug-ins among them), and the camera monitor's udev
# tests over their umockdev test bed (the udev source, which the probe does
# not reach on a machine without udev), and grabix-capture streaming from an
# emulated camera (tests/v4l2emu) through the "V4L2" session and writing its
# frames. A run passes when memcheck
# reports no invalid access, no use of uninitialised values and nothing
# definitely lost, and the probe exits as the scenario expects.
# packages: valgrind
set -euo pipefail
: "${GRABIX_BUILD_DIR:?}" "${GRABIX_ROOT:?}"
probe=$GRABIX_BUILD_DIR/bin/grabix-probe
scenarios=$GRABIX_BUILD_DIR/tests/reliability/scenarios
[ -x "$probe" ] || { echo "valgrind check: no probe at $probe" >&2; exit 1; }
[ -d "$scenarios" ] || { echo "valgrind check: no scenario plug-ins in $scenarios (tests not built?)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
memcheck_status=99

# The probe's exit status for a scenario: 1 where a creator throws, returns a
# null monitor or is empty (the probe reports that the monitor could not be
# created), 0 elsewhere.
expected_status() {
  case "$1" in
    throwing-creator|null-handle|empty-creators) echo 1 ;;
    *) echo 0 ;;
  esac
}

failed=0
runs=0
# check <name> <expected status> <probe arguments...>
check() {
  local name=$1 expected=$2
  shift 2
  local log=$work/$name.log status=0
  valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=definite \
    --error-exitcode=$memcheck_status --num-callers=40 --log-file="$log" \
    "$probe" "$@" >"$work/$name.out" 2>&1 || status=$?
  runs=$((runs + 1))
  if [ "$status" -eq "$memcheck_status" ]; then
    echo "valgrind check: $name: memcheck found errors:" >&2
    cat "$log" >&2
    failed=1
  elif [ "$status" -ne "$expected" ]; then
    echo "valgrind check: $name: the probe exited with $status, expected $expected:" >&2
    cat "$work/$name.out" "$log" >&2
    failed=1
  fi
}

check built-in 0
check built-in-json 0 --json
for dir in "$scenarios"/*/; do
  name=$(basename "$dir")
  check "$name" "$(expected_status "$name")" --plugin-dir "$dir"
done

# The udev camera tests, under umockdev-wrapper as ctest runs them.
udev_tests=$GRABIX_BUILD_DIR/bin/grabix_plugins_udev_camera_tests
if [ -x "$udev_tests" ]; then
  status=0
  umockdev-wrapper valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite \
    --errors-for-leak-kinds=definite --error-exitcode=$memcheck_status --num-callers=40 \
    --log-file="$work/udev-camera.log" "$udev_tests" >"$work/udev-camera.out" 2>&1 || status=$?
  runs=$((runs + 1))
  if [ "$status" -ne 0 ]; then
    echo "valgrind check: the udev camera tests exited with $status under memcheck:" >&2
    tail -n 40 "$work/udev-camera.out" >&2
    cat "$work/udev-camera.log" >&2
    failed=1
  fi
else
  echo "valgrind check: no udev camera tests at $udev_tests (tests not built?)" >&2
  failed=1
fi
# grabix-capture over an emulated camera: the session's thread, the mapped
# buffers and the frame files.
capture=$GRABIX_BUILD_DIR/bin/grabix-capture
emulator=$GRABIX_BUILD_DIR/tests/v4l2emu/libgrabix_v4l2emu.so
if [ -x "$capture" ] && [ -e "$emulator" ]; then
  : >"$work/video0"
  echo "device $work/video0" >"$work/emu.conf"
  status=0
  GRABIX_V4L2EMU_CONFIG=$work/emu.conf LD_PRELOAD=$emulator \
    valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=definite \
    --error-exitcode=$memcheck_status --num-callers=40 --log-file="$work/capture.log" \
    "$capture" --format=MJPG:320x240 --frames=5 "$work/video0" "$work/frames" >"$work/capture.out" 2>&1 || status=$?
  runs=$((runs + 1))
  if [ "$status" -ne 0 ] || [ "$(ls "$work/frames" | wc -l)" -ne 5 ]; then
    echo "valgrind check: grabix-capture exited with $status under memcheck:" >&2
    cat "$work/capture.out" "$work/capture.log" >&2
    failed=1
  fi
else
  echo "valgrind check: no grabix-capture at $capture or no emulator at $emulator (tests not built?)" >&2
  failed=1
fi
[ $failed -eq 0 ] || exit 1
echo "valgrind check: $runs runs (the probe's, the udev camera tests' and grabix-capture's) clean under memcheck"

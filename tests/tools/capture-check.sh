#!/usr/bin/env bash
# grabix-capture over emulated cameras (tests/v4l2emu) in a fake sysfs tree:
# the format table and JSON, saved frames that JPEG decoders open (djpeg,
# file), raw frames of the right size, a camera id as DEVICE, Ctrl-C, an
# unplug, and usage errors.
#   capture-check.sh GRABIX_CAPTURE
# GRABIX_V4L2EMU_PRELOAD holds what LD_PRELOAD needs; only grabix-capture runs with it.
set -euo pipefail
capture=$1
: "${GRABIX_V4L2EMU_PRELOAD:?}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "capture check: $*" >&2; exit 1; }

# A USB camera video<N> in the fake tree, its node, and its line in the emulator's configuration.
sys=$work/sys dev=$work/dev
mkdir -p "$sys/class/video4linux" "$dev"
add_camera() {
  local n=$1 options=${2:-}
  local usb=$sys/devices/pci0000:00/0000:00:14.0/usb1/1-$((n + 2))
  local entry=$usb/1-$((n + 2)):1.0/video4linux/video$n
  mkdir -p "$entry"
  echo 046d >"$usb/idVendor"; echo 0825 >"$usb/idProduct"; echo "SN$n" >"$usb/serial"
  echo 00 >"$usb/1-$((n + 2)):1.0/bInterfaceNumber"
  echo "Cam $n" >"$entry/name"; echo 0 >"$entry/index"
  printf 'MAJOR=81\nMINOR=%d\nDEVNAME=video%d\n' "$n" "$n" >"$entry/uevent"
  ln -s ../.. "$entry/device"
  ln -s "$entry" "$sys/class/video4linux/video$n"
  : >"$dev/video$n"
  echo "device $dev/video$n $options" >>"$work/emu.conf"
}
add_camera 0
add_camera 1 unplug-after=3
add_camera 2

# A background job of a script starts with SIGINT ignored: --default-signal gives
# the tool the disposition a Ctrl-C on a terminal finds.
launch=(env --default-signal=INT LD_PRELOAD="$GRABIX_V4L2EMU_PRELOAD" GRABIX_V4L2EMU_CONFIG="$work/emu.conf"
        GRABIX_V4L2_SYSFS_ROOT="$sys" GRABIX_V4L2_DEV_ROOT="$dev" "$capture")
run() { "${launch[@]}" "$@"; }

# The format table and its JSON lines.
run --list-formats "$dev/video0" >"$work/table.txt" || fail "--list-formats failed"
grep -q '^  MJPG    640x480      30, 15, 5$' "$work/table.txt" || { cat "$work/table.txt"; fail "no MJPG 640x480 row"; }
grep -q '^Cam 0 (' "$work/table.txt" || fail "the table does not name the camera"
run --list-formats --json "$dev/video0" >"$work/formats.json"
[ "$(wc -l <"$work/formats.json")" -eq 9 ] || fail "expected 9 JSON format lines"
grep -q '"fourcc":"YUYV","width":320,"height":240,"interval":{"numerator":1,"denominator":30}' "$work/formats.json" ||
  fail "the JSON lines lack YUYV 320x240 at 1/30"

# MJPG frames: complete JPEG files of the negotiated size that a decoder reads.
run --format=MJPG:640x480@30 --frames=5 "$dev/video0" "$work/mjpg" 2>"$work/mjpg.log" ||
  { cat "$work/mjpg.log"; fail "the MJPG capture failed"; }
[ "$(ls "$work/mjpg" | wc -l)" -eq 5 ] || fail "expected 5 files, got: $(ls "$work/mjpg")"
for i in 0 1 2 3 4; do
  frame=$work/mjpg/frame-00000$i.jpg
  [ -f "$frame" ] || fail "missing $frame"
  file -b "$frame" | grep -q '^JPEG image data.*640x480' || fail "$frame: $(file -b "$frame")"
  djpeg -outfile "$work/decoded.ppm" "$frame" || fail "djpeg cannot decode $frame"
  head -c 15 "$work/decoded.ppm" | tr '\n' ' ' | grep -q '^P6 640 480 255' || fail "$frame does not decode to 640x480"
done
grep -q 'Completed' "$work/mjpg.log" || fail "no end line on stderr"

# Raw frames by camera id (from the monitor), of width x height x 2 bytes; JSON progress.
run --json --format=YUYV:320x240 --frames=3 usb:046d:0825:SN2:00 "$work/yuyv" >"$work/yuyv.json" ||
  fail "the capture by camera id failed"
for f in "$work"/yuyv/frame-00000{0,1,2}.yuyv; do
  [ "$(stat -c %s "$f")" -eq $((320 * 240 * 2)) ] || fail "$f has $(stat -c %s "$f") bytes"
done
tail -n 1 "$work/yuyv.json" | grep -q '"event":"ended","state":"Completed","frames":3' ||
  fail "the last JSON line is no Completed end: $(tail -n 1 "$work/yuyv.json")"

# Ctrl-C stops a capture without limits cleanly: exit 0, only complete files.
"${launch[@]}" --format=MJPG:320x240 "$dev/video0" "$work/interrupted" 2>"$work/interrupted.log" &
pid=$!
for _ in $(seq 100); do
  [ "$(ls "$work/interrupted" 2>/dev/null | grep -c '\.jpg$')" -ge 3 ] && break
  sleep 0.05
done
kill -INT "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || { cat "$work/interrupted.log"; fail "Ctrl-C ended the capture with $status"; }
grep -q 'Stopped' "$work/interrupted.log" || fail "no Stopped line after Ctrl-C"
! ls "$work/interrupted" | grep -qv '^frame-[0-9]\{6\}\.jpg$' || fail "left over: $(ls "$work/interrupted")"
for frame in "$work"/interrupted/*.jpg; do djpeg -outfile /dev/null "$frame" || fail "$frame is incomplete"; done

# An unplug mid-stream fails with the device named.
status=0
run --frames=10 "$dev/video1" "$work/unplugged" 2>"$work/unplugged.log" || status=$?
[ "$status" -eq 1 ] || fail "an unplug ended with $status, expected 1"
grep -q "Failed: V4L2 camera $dev/video1: the device went away" "$work/unplugged.log" ||
  { cat "$work/unplugged.log"; fail "the unplug is not described"; }
[ "$(ls "$work/unplugged" | wc -l)" -eq 3 ] || fail "expected the 3 frames before the unplug"

# Usage errors (2) and a camera that does not exist (1).
for args in "--format=MJPEG:640x480 $dev/video0 $work/x" "--format=MJPG:640 $dev/video0 $work/x" \
            "--frames=0 $dev/video0 $work/x" "$dev/video0"; do
  status=0
  # shellcheck disable=SC2086
  run $args >/dev/null 2>&1 || status=$?
  [ "$status" -eq 2 ] || fail "'$args' exited with $status, expected 2"
done
status=0
run --frames=1 usb:0000:0000:none "$work/x" 2>"$work/none.log" || status=$?
[ "$status" -eq 1 ] && grep -q "is no camera id; cameras now: usb:046d:0825:SN0:00" "$work/none.log" ||
  { cat "$work/none.log"; fail "an unknown camera id is not reported"; }
echo "capture check: grabix-capture passed"

#!/usr/bin/env bash
# Installs the build to a temporary prefix, builds the example plug-in and the
# example host against it with find_package only, installs the plug-in, and
# runs the host and the installed grabix-probe against the plug-in's directory.
# packages: jq
set -euo pipefail
: "${GRABIX_BUILD_DIR:?}" "${GRABIX_ROOT:?}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
jobs=${GRABIX_JOBS:-2}

fail() { echo "examples check: $*" >&2; exit 1; }

cmake --install "$GRABIX_BUILD_DIR" --prefix "$prefix" >/dev/null
for example in plugin host; do
  cmake -S "$GRABIX_ROOT/examples/$example" -B "$work/$example" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_INSTALL_PREFIX="$work/example-prefix" >"$work/$example.log" 2>&1 \
    || { cat "$work/$example.log" >&2; fail "configuring examples/$example against $prefix failed"; }
  cmake --build "$work/$example" -j "$jobs" >>"$work/$example.log" 2>&1 \
    || { cat "$work/$example.log" >&2; fail "building examples/$example failed"; }
done
cmake --install "$work/plugin" >/dev/null || fail "installing the example plug-in failed"
plugins=$work/example-prefix/lib/grabix-example
[ -e "$plugins/libGrabixCamera.so" ] || fail "the example plug-in was not installed as $plugins/libGrabixCamera.so"
nm -D --defined-only "$plugins/libGrabixCamera.so" | grep -qw GrabixPluginAbi \
  || fail "the example plug-in exports no GrabixPluginAbi record"

# The host: the plug-in loads and its camera is seen.
out=$(env -u LD_LIBRARY_PATH "$work/host/example-host" "$plugins" 2>"$work/host.err") \
  || { cat "$work/host.err" >&2; fail "example-host exited with an error"; }
grep -qx 'plug-in GrabixCamera: Loaded' <<<"$out" || fail "example-host did not load the example plug-in: $out"
grep -Eqx '(present|arrived) ExampleCameras: example-0  Example Camera  /dev/null' <<<"$out" \
  || fail "example-host did not see the example camera: $out"

# The installed probe against the same directory, read with jq.
report=$(env -u LD_LIBRARY_PATH "$prefix/bin/grabix-probe" --plugin-dir "$plugins" --json) \
  || fail "grabix-probe --json failed against $plugins"
jq -e '.schema_version == 1 and (.plugins[] | select(.name == "GrabixCamera") | .status == "Loaded")' \
  <<<"$report" >/dev/null || fail "grabix-probe does not report GrabixCamera as Loaded: $report"
jq -e '.camera_monitor_implementations == ["ExampleCameras"]' <<<"$report" >/dev/null \
  || fail "grabix-probe does not list ExampleCameras: $report"

# --follow sees the camera arrive on the monitor's thread.
events=$(env -u LD_LIBRARY_PATH "$prefix/bin/grabix-probe" --plugin-dir "$plugins" --json --follow=2) \
  || fail "grabix-probe --follow=2 failed"
jq -se '[.[] | select(.event == "arrived" and .monitor == "camera" and .device.id == "example-0")] | length == 1' \
  <<<"$events" >/dev/null || fail "grabix-probe --follow did not print the example camera's arrival once: $events"
echo "examples check: example plug-in and host build against the installed package; host, probe and --follow OK"

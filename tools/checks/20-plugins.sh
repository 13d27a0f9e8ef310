#!/usr/bin/env bash
# Checks Grabix's own capture plug-ins as installed: they sit beside the
# libraries with an $ORIGIN run path and no SONAME, export only their entry
# point and ABI record, include nothing from the factory or its error module,
# build on their own against the installed SDK, and load from the installed
# prefix into a host, also through the installed isolated-scan helper.
# The plug-in tests mount FAT and ext4 card images where they can.
# packages: dosfstools e2fsprogs
set -euo pipefail
: "${GRABIX_BUILD_DIR:?}" "${GRABIX_ROOT:?}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$GRABIX_BUILD_DIR" --prefix "$prefix" >/dev/null

fail() { echo "plug-in check: $*" >&2; exit 1; }
for plugin in GrabixCommon GrabixCamcorder GrabixCamera; do
  so=$prefix/lib/lib$plugin.so
  [ -f "$so" ] || fail "missing lib/lib$plugin.so"
  if readelf -d "$so" | grep -q SONAME; then fail "lib$plugin.so has a SONAME"; fi
  readelf -d "$so" | grep -q 'R.*PATH.*\$ORIGIN' || fail "lib$plugin.so has no \$ORIGIN run path"
  exports=$(nm -D --defined-only "$so" | awk '{print $NF}' | sort | tr '\n' ' ')
  [ "$exports" = "GrabixPluginAbi Registrator " ] ||
    fail "lib$plugin.so exports '$exports', expected only GrabixPluginAbi and Registrator"
done
if grep -rnE '#include "(CaptureFactory|errors)/' "$GRABIX_ROOT/plugins"; then
  fail "plug-in sources include headers outside the plug-in SDK"
fi

# The plug-in folder on its own, against the installed package only.
cmake -S "$GRABIX_ROOT/plugins" -B "$work/plugins" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/plugins" -j "${GRABIX_JOBS:-2}" >/dev/null || fail "the plug-ins do not build against the installed SDK"
for plugin in GrabixCommon GrabixCamcorder GrabixCamera; do
  [ -f "$work/plugins/lib$plugin.so" ] || fail "the standalone build made no lib$plugin.so"
done

# A host of the installed package finds the installed plug-ins by default.
mkdir -p "$work/host"
cat > "$work/host/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(GrabixPluginCheck LANGUAGES CXX)
find_package(Grabix 2 REQUIRED)
add_executable(host host.cpp)
target_link_libraries(host PRIVATE Grabix::CaptureFactory)
CMAKE
cat > "$work/host/host.cpp" <<'CPP'
#include <iostream>
#include <string>
#include "CaptureFactory/CaptureFactory.h"
#include "Core/PluginLoader/PluginLoader.h"
int main(int argc, char** argv) {
    auto& loader = Vornet::Core::PluginLoader::Instance();
    loader.SetIsolatedScan(argc > 1 && std::string(argv[1]) == "--scan");
    auto factory = Vornet::Grabix::CaptureFactory::Create();
    for (const auto& [name, reason] : loader.GetPluginFailures()) std::cout << "failed " << name << ": " << reason << "\n";
    for (const auto& name : factory->GetCameraMonitorImplementationList()) std::cout << "camera " << name << "\n";
    std::cout << "avchd " << factory->CreateAVCHDMonitor("AVCHD")->GetImplementationName() << "\n";
    std::cout << "aggregate " << factory->CreateDeviceMonitorAggregator(factory)->GetImplementationName() << "\n";
    return 0;
}
CPP
cmake -S "$work/host" -B "$work/host/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/host/build" >/dev/null
out=$(env -u LD_LIBRARY_PATH "$work/host/build/host" 2>/dev/null) || fail "the host failed to run: $out"
for line in "camera V4L2" "avchd AVCHD" "aggregate Aggregate"; do
  grep -qx "$line" <<<"$out" || fail "the host did not see '$line' (it printed: $out)"
done
# The same through the isolated scan: the installed helper is found from the
# installed foundation library and passes the installed plug-ins.
[ -x "$prefix/libexec/grabix/grabix-plugin-scan" ] || fail "missing libexec/grabix/grabix-plugin-scan"
scanned=$(env -u LD_LIBRARY_PATH "$work/host/build/host" --scan 2>/dev/null) || fail "the scanning host failed to run: $scanned"
[ "$scanned" = "$out" ] || fail "with the isolated scan the host printed: $scanned (without: $out)"
echo "plug-in check: layout, exports, standalone build and loading from the installed prefix OK"

#!/usr/bin/env bash
# Installs the build to a temporary prefix and checks the installed tree: the
# layout, the SONAMEs, the run paths, the absence of test-only hooks, and that a
# separate CMake project and a pkg-config build find and link the package.
set -euo pipefail
: "${GRABIX_BUILD_DIR:?}" "${GRABIX_ROOT:?}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$GRABIX_BUILD_DIR" --prefix "$prefix" >/dev/null

fail() { echo "install check: $*" >&2; exit 1; }
for f in include/grabix/CaptureFactory/CaptureFactory.h include/grabix/interfaces/ICaptureFactoryRegistrator.h \
         include/grabix/Core/PluginLoader/PluginLoader.h include/grabix/Core/EventHandlerList.h \
         include/grabix/errors/AttachCallStack.h include/grabix/foundation/IRefCountable.h \
         lib/cmake/Grabix/GrabixConfig.cmake lib/cmake/Grabix/GrabixConfigVersion.cmake \
         lib/pkgconfig/grabix.pc bin/grabix-probe; do
  [ -e "$prefix/$f" ] || fail "missing $f"
done
# The SONAME carries the interface major version (interfaces/Version.h).
major=$(sed -n 's/^#define GRABIX_VERSION_MAJOR \([0-9]*\)$/\1/p' "$GRABIX_ROOT/interfaces/Version.h")
[ -n "$major" ] || fail "cannot read GRABIX_VERSION_MAJOR from interfaces/Version.h"
for lib in GrabixFoundation GrabixInterfaces GrabixCaptureFactory; do
  so=$prefix/lib/lib$lib.so
  [ -e "$so" ] || fail "missing lib/lib$lib.so"
  soname=$(readelf -d "$so" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
  [ "$soname" = "lib$lib.so.$major" ] || fail "lib$lib.so has SONAME '$soname', expected lib$lib.so.$major"
  readelf -d "$so" | grep -q 'R.*PATH.*\$ORIGIN' || fail "lib$lib.so has no \$ORIGIN run path"
done
if grep -q 'TEST-ONLY\|CaptureFactoryTestPeer' "$prefix/include/grabix/CaptureFactory/CaptureFactory.h"; then
  fail "the installed CaptureFactory.h exposes test-only hooks"
fi

# What a host needs besides Grabix is Boost's headers, glog and the threads
# library: the installed package asks for no Boost library, and the libraries
# link none.
if grep -n 'stacktrace\|program_options\|COMPONENTS [a-z]' "$prefix"/lib/cmake/Grabix/*.cmake; then
  fail "the installed CMake package asks for Boost libraries (lines above)"
fi
for lib in GrabixFoundation GrabixInterfaces GrabixCaptureFactory; do
  if readelf -d "$prefix/lib/lib$lib.so" | grep 'NEEDED.*boost'; then fail "lib$lib.so links a Boost library"; fi
done
grep -q -- '-std=' "$prefix/lib/pkgconfig/grabix.pc" && fail "grabix.pc forces a language standard on hosts"

# A host built against the installed package, outside this source tree.
mkdir -p "$work/host"
cat > "$work/host/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(GrabixInstallCheck LANGUAGES CXX)
find_package(Grabix 2 REQUIRED)
add_executable(host host.cpp)
target_link_libraries(host PRIVATE Grabix::CaptureFactory)
# A host on a newer standard keeps it: the package asks for C++17 or newer.
add_executable(host20 host20.cpp)
set_target_properties(host20 PROPERTIES CXX_STANDARD 20 CXX_STANDARD_REQUIRED ON)
target_link_libraries(host20 PRIVATE Grabix::CaptureFactory)
CMAKE
cat > "$work/host/host20.cpp" <<'CPP'
#include "CaptureFactory/CaptureFactory.h"
static_assert(__cplusplus >= 202002L, "a C++20 host is built as C++20");
int main() { return Vornet::Grabix::CaptureFactory::Create() ? 0 : 1; }
CPP
cat > "$work/host/host.cpp" <<'CPP'
#include <iostream>
#include "CaptureFactory/CaptureFactory.h"
int main() {
    auto factory = Vornet::Grabix::CaptureFactory::Create();
    const auto& names = factory->GetCameraMonitorImplementationList();
    auto monitor = factory->CreateCameraMonitor(Vornet::Proc::ImplNames::DEFAULT);
    std::cout << names.size() << " " << monitor->GetImplementationName() << "\n";
    return monitor ? 0 : 1;
}
CPP
cmake -S "$work/host" -B "$work/host/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/host/build" >/dev/null
out=$(env -u LD_LIBRARY_PATH "$work/host/build/host" 2>/dev/null) || fail "the find_package host failed to run"
[ -n "$out" ] || fail "the find_package host printed nothing"

# The same host through pkg-config.
PKG_CONFIG_PATH=$prefix/lib/pkgconfig g++ -o "$work/host-pc" "$work/host/host.cpp" \
  $(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --cflags --libs grabix) || fail "pkg-config build failed"
"$work/host-pc" >/dev/null 2>&1 || fail "the pkg-config host failed to run"
echo "install check: layout, SONAMEs, run paths, find_package and pkg-config hosts OK"

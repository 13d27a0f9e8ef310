#!/usr/bin/env bash
# Cross-builds Grabix for 32-bit Windows with mingw-w64 and runs its unit,
# platform and loader tests, the loader's handshake test and the plug-ins
# (AVCHD volumes on a drive letter, the import, the camera monitor and session
# without a camera) under wine, in a 32-bit wine prefix made fresh for this
# run. Needs the Linux build's card generator.
#
# Installs what it needs as root (the i386 architecture for wine32, a deb-src
# entry for glog's sources, the cross compilers and wine); as another user it
# prints the commands to run. glog (from Debian's source package) and
# GoogleTest (from /usr/src/googletest) are cross-built into a prefix beside
# the build, once per build directory.
#
#   GRABIX_ROOT        the source tree (required)
#   GRABIX_BUILD_DIR   the Linux build directory; the Windows one is beside it,
#                      ${GRABIX_BUILD_DIR}-win, unless GRABIX_WIN_DIR is set
#   GRABIX_JOBS        parallel build and test jobs (default: nproc)
set -euo pipefail
: "${GRABIX_ROOT:?}" "${GRABIX_BUILD_DIR:?}"
JOBS=${GRABIX_JOBS:-$(nproc)}
WIN_DIR=${GRABIX_WIN_DIR:-${GRABIX_BUILD_DIR}-win}
SYSROOT=$WIN_DIR/sysroot
BUILD=$WIN_DIR/build
TOOLCHAIN=$GRABIX_ROOT/cmake/toolchain-i686-w64-mingw32.cmake

log() { printf '==> windows: %s\n' "$*" >&2; }
fail() { printf 'windows check: %s\n' "$*" >&2; exit 1; }

# --- Packages ---------------------------------------------------------------
PACKAGES=(g++-mingw-w64-i686-posix mingw-w64-tools wine wine32:i386 dpkg-dev libxxhash-dev xxhash unzip nlohmann-json3-dev jq bsdutils)

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

have_deb_src() {
  grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/
}

# A deb-src entry for every archive the deb entries name, so that apt-get
# source fetches Debian's own glog.
add_deb_src() {
  local out=/etc/apt/sources.list.d/grabix-deb-src
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources > "$out.sources"
  fi
  if [ -f /etc/apt/sources.list ] && grep -q '^deb ' /etc/apt/sources.list; then
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list > "$out.list"
  fi
  have_deb_src || fail "found no Debian archive to add a deb-src entry for"
}

install_packages() {
  local missing=()
  grep -qx i386 < <(dpkg --print-foreign-architectures) || missing+=(i386-architecture)
  have_deb_src || missing+=(deb-src-entry)
  for p in "${PACKAGES[@]}"; do installed "$p" || missing+=("$p"); done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    log "missing: ${missing[*]}"
    log "as root: dpkg --add-architecture i386, add a deb-src entry for the Debian archive, apt-get update,"
    log "         apt-get install --no-install-recommends ${PACKAGES[*]}"
    exit 1
  fi
  log "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  grep -qx i386 < <(dpkg --print-foreign-architectures) || dpkg --add-architecture i386
  have_deb_src || add_deb_src
  apt-get update -qq
  # wine32 brings its i386 libraries; apt upgrades the matching amd64 ones.
  apt-get install -y -qq --no-install-recommends "${PACKAGES[@]}" </dev/null >/dev/null
}

# --- Cross-built dependencies ----------------------------------------------
cross_cmake() {
  cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DGRABIX_WIN_SYSROOT="$SYSROOT" \
    -DCMAKE_INSTALL_PREFIX="$SYSROOT" "$@"
}

build_dependencies() {
  local stamp=$SYSROOT/.complete
  local key
  key="$(dpkg-query -W -f='${Version}' g++-mingw-w64-i686-posix googletest) $(apt-cache showsrc google-glog 2>/dev/null | sed -n 's/^Version: //p' | head -1) $(sha1sum "$TOOLCHAIN" | cut -c1-12)"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$key" ]; then
    log "cross-built glog and GoogleTest are up to date in $SYSROOT"
    return 0
  fi
  rm -rf "$SYSROOT" "$WIN_DIR/deps"
  mkdir -p "$SYSROOT/include" "$WIN_DIR/deps"
  # Boost is header-only here; its headers alone go on the target's path.
  ln -sfn /usr/include/boost "$SYSROOT/include/boost"

  log "fetching Debian's glog sources"
  (cd "$WIN_DIR/deps" && apt-get source -qq google-glog >/dev/null 2>&1) || fail "apt-get source google-glog failed"
  local glog_src
  glog_src=$(find "$WIN_DIR/deps" -maxdepth 1 -type d -name 'google-glog-*' | head -1)
  [ -n "$glog_src" ] || fail "no glog source tree after apt-get source"

  log "cross-building glog"
  cross_cmake -S "$glog_src" -B "$WIN_DIR/deps/glog-build" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
    -DWITH_GFLAGS=OFF -DWITH_UNWIND=OFF -DWITH_GTEST=OFF -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$WIN_DIR/deps/glog-build" -j "$JOBS" >/dev/null
  cmake --install "$WIN_DIR/deps/glog-build" >/dev/null

  # With debug information: call stacks taken in tests name the test runner's frames.
  log "cross-building GoogleTest"
  cross_cmake -S /usr/src/googletest -B "$WIN_DIR/deps/gtest-build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$WIN_DIR/deps/gtest-build" -j "$JOBS" >/dev/null
  cmake --install "$WIN_DIR/deps/gtest-build" >/dev/null
  echo "$key" > "$stamp"
}

# Boost.Program_options for the tools: Debian has no cross-built Boost, so the
# library's sources (only libs/program_options/src of the orig tarball; none of
# Debian's patches touch them) are built as a static library with the small
# project in cmake/cross/boost-program-options, against the host's headers of
# the same release. Once per sysroot and source version.
build_program_options() {
  local stamp=$SYSROOT/.program-options
  local key project=$GRABIX_ROOT/cmake/cross/boost-program-options
  key="$(apt-cache showsrc boost1.81 2>/dev/null | sed -n 's/^Version: //p' | head -1) $(cat "$SYSROOT/.complete") $(sha1sum "$project/CMakeLists.txt" | cut -c1-12)"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$key" ]; then
    log "cross-built Boost.Program_options is up to date in $SYSROOT"
    return 0
  fi
  local deps=$WIN_DIR/deps/boost
  rm -rf "$deps"
  mkdir -p "$deps"
  log "fetching Debian's boost1.81 sources (libs/program_options/src only)"
  (cd "$deps" && apt-get source --download-only -qq boost1.81 >/dev/null 2>&1) || fail "apt-get source boost1.81 failed"
  local orig
  orig=$(find "$deps" -maxdepth 1 -name 'boost1.81_*.orig.tar.*' | head -1)
  [ -n "$orig" ] || fail "no boost1.81 orig tarball after apt-get source"
  tar -xf "$orig" -C "$deps" --wildcards '*/libs/program_options/src/*' || fail "cannot extract program_options from $orig"
  local source
  source=$(find "$deps" -mindepth 1 -maxdepth 1 -type d | head -1)
  log "cross-building Boost.Program_options"
  cross_cmake -S "$project" -B "$deps/build" -DCMAKE_BUILD_TYPE=Release -DBOOST_SOURCE="$source" >/dev/null
  cmake --build "$deps/build" -j "$JOBS" >/dev/null
  cmake --install "$deps/build" >/dev/null
  # The tarball and the build go: only the installed library is kept.
  rm -rf "$deps"
  echo "$key" > "$stamp"
}

# --- Build ------------------------------------------------------------------
build_grabix() {
  # xxhash.h alone (Debian's libxxhash-dev): the import engine compiles it
  # inline (XXH_INLINE_ALL), so no xxhash library is cross-built.
  ln -sfn /usr/include/xxhash.h "$SYSROOT/include/xxhash.h"
  # nlohmann-json (the tools' JSON) is header-only: its headers and its CMake
  # package, which finds them relative to itself, through links in the sysroot.
  ln -sfn /usr/include/nlohmann "$SYSROOT/include/nlohmann"
  mkdir -p "$SYSROOT/share/cmake"
  ln -sfn /usr/share/cmake/nlohmann_json "$SYSROOT/share/cmake/nlohmann_json"
  log "building Grabix for i686-w64-mingw32 in $BUILD"
  cross_cmake -S "$GRABIX_ROOT" -B "$BUILD" -DGRABIX_WERROR=ON >/dev/null
  cmake --build "$BUILD" -j "$JOBS"
}

# --- The Windows package ------------------------------------------------------
# cpack's ZIP of the build, checked for its layout and its imports, unpacked
# into a temporary directory; the wine host is built against the unpacked
# package alone and copied into its bin/, so that the plug-in checks below run
# the package's DLLs and plug-ins and nothing of the build tree.
PACKAGE_HOME=
PACKAGE_ROOT=
HOST=
HOST_DIR=
SYSTEM_IMPLIB_DIR=

# True when NAME (a DLL a binary imports) is part of Windows: mingw-w64 has an
# import library for each of those, and the API sets resolve in the system.
windows_dll() {
  local name=${1,,}
  name=${name%.dll}
  [[ $name == api-ms-* || $name == ext-ms-* ]] || [ -f "$SYSTEM_IMPLIB_DIR/lib$name.a" ]
}

make_package() {
  log "making the Windows package with cpack"
  rm -f "$BUILD"/packages/*.zip
  (cd "$BUILD" && cpack -G ZIP >"$WIN_DIR/cpack.log" 2>&1) || fail "cpack failed: $(tail -20 "$WIN_DIR/cpack.log")"
  local zips=("$BUILD"/packages/grabix-*-win32.zip)
  [ ${#zips[@]} -eq 1 ] && [ -f "${zips[0]}" ] || fail "cpack made no single grabix-*-win32.zip in $BUILD/packages"
  PACKAGE_HOME=$(mktemp -d)
  (cd "$PACKAGE_HOME" && unzip -q "${zips[0]}") || fail "cannot unzip ${zips[0]}"
  PACKAGE_ROOT=$PACKAGE_HOME/$(basename "${zips[0]}" .zip)
  [ -d "$PACKAGE_ROOT" ] && [ "$(ls -A "$PACKAGE_HOME")" = "$(basename "$PACKAGE_ROOT")" ] \
    || fail "${zips[0]} holds $(ls -A "$PACKAGE_HOME" | tr '\n' ' ')instead of one directory $(basename "$PACKAGE_ROOT")"
  check_package "${zips[0]}"
  # A staged install (DESTDIR, as distributions build) holds the same files.
  local staged=$PACKAGE_HOME/staged
  DESTDIR=$staged cmake --install "$BUILD" --prefix /grabix >/dev/null || fail "cmake --install with DESTDIR failed"
  diff <(cd "$staged/grabix" && find . -type f | sort) <(cd "$PACKAGE_ROOT" && find . -type f | sort) >&2 \
    || fail "an install with DESTDIR=$staged holds other files than ${zips[0]} (above: < install, > ZIP)"
  rm -rf "$staged"
  build_package_host
}

check_package() {
  local zip=$1 root=$PACKAGE_ROOT file
  SYSTEM_IMPLIB_DIR=$(dirname "$(i686-w64-mingw32-g++-posix -print-file-name=libkernel32.a)")
  [ -f "$SYSTEM_IMPLIB_DIR/libkernel32.a" ] || fail "cannot find mingw-w64's import libraries (libkernel32.a)"

  # Nothing beside the Windows layout, and none of Linux's files.
  local top
  top=$(cd "$root" && find . -mindepth 1 -maxdepth 1 -printf '%f\n' | sort | tr '\n' ' ')
  [ "$top" = "bin include lib share " ] || fail "$zip holds $top at its top, not bin include lib share"
  local linux
  linux=$(cd "$root" && find . \( -name '*.so' -o -name '*.so.*' -o -name '*.pc' -o -path './share/man*' \
    -o -path './share/bash-completion*' -o -path './libexec*' \) -print)
  [ -z "$linux" ] || fail "$zip holds Linux files:"$'\n'"$linux"
  for file in bin/GrabixFoundation.dll bin/GrabixInterfaces.dll bin/GrabixCaptureFactory.dll \
    lib/libGrabixFoundation.dll.a lib/libGrabixInterfaces.dll.a lib/libGrabixCaptureFactory.dll.a \
    lib/cmake/Grabix/GrabixConfig.cmake lib/cmake/Grabix/GrabixConfigVersion.cmake \
    include/grabix/CaptureFactory/CaptureFactory.h include/grabix/interfaces/PluginEntry.h \
    share/doc/grabix/README.md share/doc/grabix/WINDOWS.md share/doc/grabix/copyright; do
    [ -f "$root/$file" ] || fail "$zip lacks $file"
  done
  # Every plug-in and program the build made is in it, the wine host and the
  # test programs are not.
  local built
  for built in "$BUILD"/bin/Grabix*.dll "$BUILD"/bin/grabix-*.exe; do
    case $(basename "$built") in grabix-wine-host.exe) continue ;; esac
    [ -f "$root/bin/$(basename "$built")" ] || fail "$zip lacks bin/$(basename "$built"), which the build made"
  done

  # Each DLL a binary in bin/ imports is in bin/ or part of Windows; every
  # other file in bin/ is Grabix's own or imported by one of them.
  local imports=$WIN_DIR/package-imports.txt dll binary present
  : > "$imports"
  # Windows finds DLLs whatever the case of their names.
  present=$(cd "$root/bin" && ls | tr '[:upper:]' '[:lower:]')
  for binary in "$root"/bin/*.dll "$root"/bin/*.exe; do
    [ -f "$binary" ] || continue
    local names
    names=$(i686-w64-mingw32-objdump -p "$binary" | sed -n 's/^[[:space:]]*DLL Name: //p')
    [ -n "$names" ] || fail "objdump lists no imported DLL for $(basename "$binary")"
    while read -r dll; do
      printf '%s\n' "${dll,,}" >> "$imports"
      grep -qxF "${dll,,}" <<<"$present" || windows_dll "$dll" \
        || fail "$(basename "$binary") in $zip imports $dll, which is neither in its bin/ nor a Windows DLL"
    done <<<"$names"
  done
  for file in "$root"/bin/*; do
    file=$(basename "$file")
    case $file in
      grabix-wine-host.exe | *_test*.exe | *_tests*.exe | *gtest* | *gmock*) fail "$zip holds the test file bin/$file" ;;
      Grabix*.dll | grabix-*.exe) ;;
      *) grep -qxF "${file,,}" "$imports" || fail "$zip holds bin/$file, which no binary in it imports" ;;
    esac
  done
  local tests
  tests=$(cd "$root" && find . \( -iname '*_test*' -o -iname '*_tests*' -o -iname '*gtest*' -o -iname '*gmock*' \
    -o -iname 'tests' \) -print)
  [ -z "$tests" ] || fail "$zip holds test files:"$'\n'"$tests"
  log "$(basename "$zip") holds the Windows layout; every DLL its binaries import is in bin/ or part of Windows"
}

build_package_host() {
  local build=$PACKAGE_HOME/host
  log "building the wine host against the unpacked package"
  cmake -G Ninja -S "$GRABIX_ROOT/tests/windows" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DGRABIX_WIN_SYSROOT="$SYSROOT" -DCMAKE_PREFIX_PATH="$PACKAGE_ROOT" >"$WIN_DIR/package-host.log" 2>&1 \
    || fail "configuring the wine host against $PACKAGE_ROOT failed: $(tail -20 "$WIN_DIR/package-host.log")"
  # Built against the package's import libraries, not the build tree's.
  grep -q "$PACKAGE_ROOT/lib/libGrabixCaptureFactory.dll.a" "$build/build.ninja" \
    || fail "the wine host does not link the package's import libraries"
  cmake --build "$build" >>"$WIN_DIR/package-host.log" 2>&1 \
    || fail "building the wine host against $PACKAGE_ROOT failed: $(tail -20 "$WIN_DIR/package-host.log")"
  cp "$build/grabix-wine-host.exe" "$PACKAGE_ROOT/bin/"
  # Wine looks for DLLs along WINEPATH too: nothing but the package's bin/.
  unset WINEPATH
  HOST=$PACKAGE_ROOT/bin/grabix-wine-host.exe
  HOST_DIR=$PACKAGE_ROOT/bin
}

# The host runs the package's DLLs: every plug-in file its loader composed is
# in the package's bin/, and the loader's directory is the foundation DLL's own.
check_package_host() {
  local out dir
  out=$(host locations) || fail "the package's wine host failed: $out $(tail -5 "$WIN_DIR/host.log")"
  dir="Z:${HOST_DIR//\//\\}"
  printf '%s\n' "$out" | grep -qixF "plugin GrabixCamcorder $dir\\GrabixCamcorder.dll" \
    || fail "the package's host does not take GrabixCamcorder from $dir:"$'\n'"$out"
  if printf '%s\n' "$out" | grep '^plugin ' | grep -vqiF " $dir\\"; then
    fail "the package's host composes plug-in files outside $dir:"$'\n'"$out"
  fi
  log "the wine host built from the package runs the package's DLLs and plug-ins"
}

# --- Tests under wine ---------------------------------------------------------
WINE_HOME=
cleanup() {
  if [ -n "$WINE_HOME" ]; then
    WINEPREFIX=$WINE_HOME/prefix wineserver -k 2>/dev/null || true
    rm -rf "$WINE_HOME"
  fi
  [ -z "$PACKAGE_HOME" ] || rm -rf "$PACKAGE_HOME"
}
trap cleanup EXIT

start_wine() {
  WINE_HOME=$(mktemp -d)
  # A prefix made before wine32 was installed cannot run 32-bit programs: each
  # run makes its own. No display: windowing errors are expected and harmless.
  export WINEPREFIX=$WINE_HOME/prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
  log "making a fresh 32-bit wine prefix"
  mkdir -p "$WINEPREFIX"
  # One wine server for the whole run instead of one per test program.
  wineserver -p || fail "cannot start a wine server"
  timeout 300 wineboot --init >/dev/null 2>&1 || fail "wineboot could not make a wine prefix"
}

run_tests() {
  local out=$WIN_DIR/ctest.log
  log "running the tests under wine"
  # --no-tests=error: with a broken wine the test programs list nothing.
  if ! (cd "$BUILD" && ctest --no-tests=error --output-on-failure -j "$JOBS" --timeout 300) 2>&1 | tee "$out"; then
    # Under wine on a loaded machine, about one full run in four has a test
    # program die with a segmentation fault at random, in a different test
    # each time (tests that pass every time when run alone or 24 at once).
    # Such crashes, and only they, get one more run each; a test that fails
    # otherwise, or crashes twice, fails the check. The crashes stay in the log.
    local failed crashed
    local section
    section=$(sed -n '/^The following tests FAILED:/,/^Errors while running CTest/p' "$out")
    failed=$(sed -n 's/^[[:space:]]*[0-9]* - .* (\([^()]*\))$/\1/p' <<<"$section" | sort -u)
    crashed=$(grep -cE '^[[:space:]]*[0-9]+ - .* \(SEGFAULT\)$' <<<"$section" || true)
    if [ -z "$failed" ] || [ "$failed" != "SEGFAULT" ] || [ "$crashed" -gt 3 ]; then
      fail "tests failed under wine (log: $out)"
    fi
    log "$crashed test program(s) crashed under wine; running them once more"
    if ! (cd "$BUILD" && ctest --rerun-failed --output-on-failure --timeout 300) 2>&1 | tee -a "$out"; then
      fail "tests failed under wine, also when run again (log: $out)"
    fi
  fi
  check_every_program_ran
}

# Each test program must have listed its tests and must really run one: a
# program that cannot start under wine may still exit 0 having done nothing.
check_every_program_ran() {
  # gtest_discover_tests writes one <program>[N]_include.cmake per program.
  local includes listed
  mapfile -t includes < <(find "$BUILD" -name '*_include.cmake' -path '*/tests/*' | sort)
  [ ${#includes[@]} -gt 0 ] || fail "no test program was registered"
  listed=$(cd "$BUILD" && timeout 600 ctest -N -V 2>/dev/null)
  local include program name first output
  for include in "${includes[@]}"; do
    name=$(basename "$include" | sed 's/\[[0-9]*\]_include\.cmake$//; s/_include\.cmake$//')
    program=$(find "$BUILD" -name "$name.exe" | head -1)
    [ -n "$program" ] || fail "test program $name.exe not found"
    first=$(printf '%s\n' "$listed" | grep -F "\"$program\"" | sed -n 's/.*"--gtest_filter=\([^"]*\)".*/\1/p' | head -1)
    [ -n "$first" ] || fail "$name.exe listed no test under wine"
    output=$(cd "$(dirname "$program")" && timeout 300 wine "$program" --gtest_filter="$first" 2>&1) || true
    printf '%s\n' "$output" | grep -q '^\[  PASSED  \] 1 test' \
      || fail "$name.exe did not run its test $first under wine:"$'\n'"$output"
    log "$name.exe ran $first"
  done
}

# --- The plug-ins under wine -------------------------------------------------
# The real plug-ins, loaded by a host program: an AVCHD card tree made by the
# Linux build's generator, on a drive letter of the prefix (a dosdevices link,
# marked removable in the prefix's registry as a camcorder's card is), is
# listed with its id and properties, its link's arrival and removal are
# announced within the poll interval, and it is imported with checksums that
# the Linux tools verify.
# The host is the one built from the package (HOST, in HOST_DIR; see
# build_package_host). Windows' text-mode stdout ends lines with CR LF.
host() {
  local out status=0
  out=$(cd "$HOST_DIR" && timeout 120 wine "$HOST" "$@" 2>>"$WIN_DIR/host.log") || status=$?
  printf '%s\n' "${out//$'\r'/}"
  return $status
}

run_plugin_tests() {
  [ -f "$HOST" ] || fail "no wine host was built from the package"
  local generator=$GRABIX_BUILD_DIR/bin/make-avchd-card
  [ -x "$generator" ] || fail "no card generator at $generator: build Grabix for Linux first"
  : > "$WIN_DIR/host.log"

  local loaded
  loaded=$(host plugins) || fail "the host could not load the plug-ins: $(tail -5 "$WIN_DIR/host.log")"
  for plugin in GrabixCommon GrabixCamcorder GrabixCamera; do
    printf '%s\n' "$loaded" | grep -qx "plugin $plugin Loaded" || fail "$plugin did not load under wine:"$'\n'"$loaded"
  done
  log "the plug-ins load under wine"

  # Wine reads a drive's label and serial number from these files at its root.
  local card=$WINE_HOME/card drive=$WINEPREFIX/dosdevices/m:
  mkdir -p "$card"
  "$generator" --recordings=1+2,3 "$card" >/dev/null
  echo GRABIXCARD > "$card/.windows-label"
  echo 1a2b3c4d > "$card/.windows-serial"
  ln -sfn "$card" "$drive"
  # A removable drive, as a card in a reader is: wine takes a drive's type
  # from HKLM\Software\Wine\Drives ("floppy" is DRIVE_REMOVABLE).
  wine reg add 'HKLM\Software\Wine\Drives' /v m: /d floppy /f >/dev/null 2>>"$WIN_DIR/host.log" \
    || fail "cannot mark drive M: removable in the wine prefix's registry"
  # Wine learns of a new drive letter when its server starts; once known, the
  # letter's link may come and go.
  wineserver -k || true
  wineserver -p || fail "cannot restart the wine server"
  local type
  type=$(host drive-type 'M:\')
  [ "$type" = "drive-type removable" ] || fail "wine does not report M: as a removable drive: $type"

  local listed line
  listed=$(host volumes) || fail "listing the AVCHD volumes failed: $(tail -5 "$WIN_DIR/host.log")"
  line=$(printf '%s\n' "$listed" | grep -P '^device 1A2B-3C4D\t' || true)
  [ -n "$line" ] || fail "the AVCHD monitor did not list the card on M: as 1A2B-3C4D:"$'\n'"$listed"
  local field
  for field in 'name=GRABIXCARD' 'path=M:\' 'label=GRABIXCARD' 'uuid=1A2B-3C4D' 'file-system=[A-Za-z0-9]+' \
    'capacity-bytes=[1-9][0-9]*' 'free-bytes=[0-9]+'; do
    printf '%s\n' "$line" | grep -qP "\t${field//\\/\\\\}(\t|\$)" || fail "the card's entry lacks $field: $line"
  done
  log "the AVCHD monitor lists the card on removable drive M: with its id and properties"

  # Removal and arrival of the drive letter, found by the poll (wine sends no
  # WM_DEVICECHANGE for a dosdevices link). The watch starts with the card
  # present: wine may go on reporting a letter for a moment after its link is
  # gone, so a start without the card would race with that. The limits are a
  # few poll intervals, for a loaded machine.
  local events=$WIN_DIR/watch.log
  # In a process group of its own, so that ending it ends wine and sed too
  # (a leftover writer would scribble into the next run's file); timeout runs
  # in the foreground so that it stays in that group. The file is
  # made anew before the watcher starts, so the first look finds it.
  rm -f "$events"
  : >"$events"
  setsid bash -c 'cd "$1" && GRABIX_AVCHD_POLL_MS=500 timeout --foreground 90 wine "$2" watch 30 2>>"$3" | sed -u "s/\r\$//" >"$4"' \
    watcher "$HOST_DIR" "$HOST" "$WIN_DIR/host.log" "$events" &
  local watcher=$!
  wait_for_line() { # PATTERN SECONDS [FIRST LINE TO LOOK AT]
    local waited=0
    until tail -n "+${3:-1}" "$events" | grep -qx "$1"; do
      sleep 0.1; waited=$((waited + 1))
      [ $waited -lt $(($2 * 10)) ] || { kill -- -"$watcher" 2>/dev/null; fail "no '$1' within $2 s; the monitor said:"$'\n'"$(cat "$events")"; }
    done
  }
  wait_for_line ready 30
  grep -qx 'present 1A2B-3C4D' "$events" || { kill -- -"$watcher" 2>/dev/null; fail "the watch did not start with the card: $(cat "$events")"; }
  rm "$drive"
  wait_for_line 'removed 1A2B-3C4D' 10
  local seen
  seen=$(wc -l <"$events")
  ln -sfn "$card" "$drive"
  # Only an arrival after the removal counts.
  wait_for_line 'arrived 1A2B-3C4D' 10 "$((seen + 1))"
  kill -- -"$watcher" 2>/dev/null || true
  wait "$watcher" 2>/dev/null || true
  log "adding and removing the drive letter is announced within the poll interval"

  # Imports, verified on the Linux side.
  ln -sfn "$card" "$drive"
  local kind tool list out
  for kind in sha256 xxh3; do
    case $kind in sha256) tool=sha256sum list=CHECKSUMS.sha256 ;; xxh3) tool=xxhsum list=CHECKSUMS.xxh3 ;; esac
    out=$(host import 1A2B-3C4D "C:\\import-$kind" "$kind") || fail "the $kind import failed: $out $(tail -5 "$WIN_DIR/host.log")"
    printf '%s\n' "$out" | grep -q '^ended Completed ' || fail "the $kind import did not complete: $out"
    (cd "$WINEPREFIX/drive_c/import-$kind" && "$tool" --quiet -c "$list") || fail "$tool -c rejects the $kind import's $list"
    cmp "$card/PRIVATE/AVCHD/BDMV/STREAM/00003.MTS" "$WINEPREFIX/drive_c/import-$kind/00003.MTS" \
      || fail "the $kind import's 00003.MTS differs from the card's clip"
  done
  log "imports of the card on M: pass sha256sum -c and xxhsum -c"
}

# The monitor's WM_DEVICECHANGE path: with a poll too slow to matter (10
# minutes), a removal and an arrival of the drive letter are found because the
# host sends the monitor's window the message Windows sends for a volume
# (wine itself sends none for a dosdevices link). Needs the card on M: and
# wait_for_line from run_plugin_tests.
run_device_change_tests() {
  local card=$WINE_HOME/card drive=$WINEPREFIX/dosdevices/m:
  local events=$WIN_DIR/announce.log fifo=$WINE_HOME/announce
  rm -f "$events" "$fifo"
  : >"$events"
  mkfifo "$fifo"
  setsid bash -c 'cd "$1" && GRABIX_AVCHD_POLL_MS=600000 timeout --foreground 90 wine "$2" watch-announced <"$5" 2>>"$3" | sed -u "s/\r\$//" >"$4"' \
    watcher "$HOST_DIR" "$HOST" "$WIN_DIR/host.log" "$events" "$fifo" &
  local watcher=$!
  exec 8>"$fifo"
  wait_for_line ready 30
  grep -qx 'present 1A2B-3C4D' "$events" || { kill -- -"$watcher" 2>/dev/null; fail "the announced watch did not start with the card: $(cat "$events")"; }
  # As on Windows, the message goes out once the system sees the change: wine
  # may show a drive's old contents for a moment after its link went (the
  # letter itself stays, as a removable drive's does when its card is out).
  card_seen() { # yes|no
    local tries=0
    until [ "$(host exists 'M:\PRIVATE\AVCHD\BDMV')" = "exists $1" ]; do
      tries=$((tries + 1))
      [ $tries -lt 40 ] || { kill -- -"$watcher" 2>/dev/null; fail "wine did not see the card on M: as '$1' within 40 tries"; }
      sleep 0.25
    done
  }
  rm "$drive"
  card_seen no
  echo 'removal M' >&8
  wait_for_line 'announced [1-9][0-9]*' 30
  wait_for_line 'removed 1A2B-3C4D' 5
  local seen
  seen=$(wc -l <"$events")
  ln -sfn "$card" "$drive"
  card_seen yes
  echo 'arrival M' >&8
  wait_for_line 'arrived 1A2B-3C4D' 5 "$((seen + 1))"
  exec 8>&-
  wait "$watcher" 2>/dev/null || true
  log "WM_DEVICECHANGE for the volume on M: makes the monitor announce its removal and arrival at once"
}

# --- The camera plug-in under wine ------------------------------------------
# Wine has Media Foundation's device enumeration but no camera: the
# "MediaFoundation" monitor, by its name and as the default, runs it and lists
# none, and the default camera session for a camera that is not there fails
# with an error naming it. (The plug-in's load is checked with the others.)
run_camera_tests() {
  local listed monitor
  listed=$(host cameras) || fail "listing the camera monitors failed: $listed $(tail -5 "$WIN_DIR/host.log")"
  for monitor in MediaFoundation Default; do
    printf '%s\n' "$listed" | grep -A1 -x "monitor $monitor MediaFoundation" | grep -qx 'devices 0' \
      || fail "the camera monitor $monitor is not MediaFoundation with no devices:"$'\n'"$listed"
  done
  log "the MediaFoundation camera monitor, also the default, lists no camera under wine"

  local missing='\\?\usb#vid_dead&pid_beef#grabix-missing#{e5323777-f976-4f5b-9b55-b94699c46e44}\global'
  local out status=0
  out=$(host camera-session "$missing") || status=$?
  [ "$status" -eq 1 ] || fail "a camera session for a missing camera ended with status $status: $out"
  printf '%s\n' "$out" | grep -qF "error MediaFoundation session: no camera $missing is present" \
    || fail "a camera session for a missing camera did not fail naming it: $out"
  log "a camera session for a missing camera fails naming it"
}

# --- The tools under wine ---------------------------------------------------
# grabix-probe.exe, grabix-import.exe and grabix-capture.exe as a Windows user
# runs them: from the unpacked package's bin/, where the install rules put
# them beside the DLLs, against the card that run_plugin_tests put on M:.
# Their output keeps LF line ends (no CR is added on Windows), so it is not
# stripped here.
TOOL_ERR= TOOL_BIN=
tool() { # PROGRAM ARGUMENTS...: stdout as it is, stderr into $TOOL_ERR
  local program=$TOOL_BIN/$1.exe
  shift
  # Wine makes the Windows command line from the Unix one in the locale's
  # character set: UTF-8, whatever the calling shell's locale.
  (cd "$TOOL_BIN" && LC_ALL=C.UTF-8 timeout 120 wine "$program" "$@" 2>"$TOOL_ERR")
}

# Sends SIGINT to the wine process of PROGRAM, which wine turns into a
# CTRL_C_EVENT for a program started from a Unix shell, once FILE holds a
# line matching PATTERN; fails after SECONDS.
interrupt_when() { # PROGRAM FILE PATTERN SECONDS
  local waited=0 pid
  until grep -q "$3" "$2" 2>/dev/null; do
    sleep 0.1; waited=$((waited + 1))
    [ $waited -lt $(($4 * 10)) ] || fail "no '$3' from $1 within $4 s: $(tr -d '\r' <"$2")"
  done
  pid=$(pgrep -f "^$TOOL_BIN/$1.exe" | head -1)
  [ -n "$pid" ] || fail "$1.exe ended before it could be interrupted: $(tr -d '\r' <"$2")"
  kill -INT "$pid"
}

run_tool_tests() {
  local name
  TOOL_BIN=$PACKAGE_ROOT/bin
  for name in grabix-probe grabix-import grabix-capture; do
    [ -f "$BUILD/bin/$name.exe" ] || fail "$name.exe was not built"
    [ -f "$TOOL_BIN/$name.exe" ] || fail "the package's bin/ lacks $name.exe"
  done
  TOOL_ERR=$WIN_DIR/tool.err
  local version out status
  version=$(sed -n 's/^project(Grabix VERSION \([0-9.]*\).*/\1/p' "$GRABIX_ROOT/CMakeLists.txt")
  for name in grabix-probe grabix-import grabix-capture; do
    out=$(tool "$name" --version) || fail "$name.exe --version failed: $(cat "$TOOL_ERR")"
    [ "$out" = "$name $version" ] || fail "$name.exe --version said '$out', not '$name $version'"
  done

  # Every Grabix plug-in DLL of the build loads (GrabixCommon and
  # GrabixCamcorder at least), from the default plug-in directory: the
  # package's bin/. The three libraries are no plug-ins.
  local report plugins=()
  report=$(tool grabix-probe --json) || fail "grabix-probe.exe --json failed: $(cat "$TOOL_ERR")"
  [[ $report != *$'\r'* ]] || fail "grabix-probe.exe --json wrote CR LF line ends"
  mapfile -t plugins < <(cd "$BUILD/bin" && ls Grabix*.dll | sed 's/\.dll$//' |
    grep -vxE 'GrabixFoundation|GrabixInterfaces|GrabixCaptureFactory')
  for name in GrabixCommon GrabixCamcorder; do
    printf '%s\n' "${plugins[@]}" | grep -qx "$name" || fail "the build made no $name.dll"
  done
  for name in "${plugins[@]}"; do
    jq -e --arg name "$name" '[.plugins[] | select(.name == $name and .status == "Loaded"
        and (.path | endswith("\\" + $name + ".dll")) and .abi.plugin_name == $name)] | length == 1' \
      <<<"$report" >/dev/null || fail "grabix-probe.exe --json does not list $name as Loaded:"$'\n'"$report"
  done
  jq -e --arg dir "Z:${TOOL_BIN//\//\\}" '.plugin_directory == $dir' <<<"$report" >/dev/null \
    || fail "grabix-probe.exe's plug-in directory is not the package's bin/ (Z:${TOOL_BIN//\//\\}):"$'\n'"$report"
  jq -e '[.avchd_monitor.devices[] | select(.id == "1A2B-3C4D" and .path == "M:\\")] | length == 1' \
    <<<"$report" >/dev/null || fail "grabix-probe.exe --json lacks the card on M:"$'\n'"$report"
  # GrabixCommon's "Aggregate" monitor joins the AVCHD and camera monitors:
  # the card is among its devices; the "MediaFoundation" camera monitor, the
  # only one, lists none under wine.
  jq -e '.aggregator.implementation == "Aggregate" and .aggregator.error == null
      and ([.aggregator.devices[] | select(.id == "1A2B-3C4D")] | length == 1)
      and ([.camera_monitors[].implementation] == ["MediaFoundation"]) and .camera_monitors[0].devices == []' \
    <<<"$report" >/dev/null || fail "grabix-probe.exe --json: the aggregate lacks the card, or the camera monitor is not MediaFoundation's alone:"$'\n'"$(jq -c '.aggregator, .camera_monitors' <<<"$report")"
  log "grabix-probe.exe --json lists ${plugins[*]} as Loaded from the package's bin/, the card on M: (also in the aggregate) and the MediaFoundation camera monitor"

  # GRABIX_PLUGIN_PATH separates its directories with ';' on Windows; an entry
  # that names no directory is left out.
  local further=$WINE_HOME/further-plugins
  mkdir -p "$further"
  report=$(GRABIX_PLUGIN_PATH="C:\no-such-folder;Z:${further//\//\\}" tool grabix-probe --json) \
    || fail "grabix-probe.exe --json with GRABIX_PLUGIN_PATH failed: $(cat "$TOOL_ERR")"
  jq -e --arg dir "Z:${further//\//\\}" '.plugin_search_directories == [$dir]' <<<"$report" >/dev/null \
    || fail "grabix-probe.exe did not search just Z:${further//\//\\} from GRABIX_PLUGIN_PATH:"$'\n'"$(jq .plugin_search_directories <<<"$report")"

  # The text report: the card under the AVCHD monitor, its root with a single
  # backslash (the path separator is not escaped on Windows).
  out=$(tool grabix-probe --no-isolated-scan) || fail "grabix-probe.exe failed: $(cat "$TOOL_ERR")"
  printf '%s\n' "$out" | sed -n '/^AVCHD monitor /,/^[^ ]/p' | grep -qE '^ +1A2B-3C4D +GRABIXCARD +M:\\$' \
    || fail "grabix-probe.exe does not list the card on M: under the AVCHD monitor:"$'\n'"$out"
  log "grabix-probe.exe lists the card on M: under the AVCHD monitor"

  # The card's recordings, then imports by device id and by the drive's root,
  # verified here by the Linux tools.
  out=$(tool grabix-import --list 1A2B-3C4D) || fail "grabix-import.exe --list failed: $(cat "$TOOL_ERR")"
  printf '%s\n' "$out" | grep -qE '^00001 .* 2$' && printf '%s\n' "$out" | grep -qE '^00003 .* 1$' \
    || fail "grabix-import.exe --list does not show recordings 00001 (2 clips) and 00003 (1 clip):"$'\n'"$out"
  local source kind list checker folder
  for source in '1A2B-3C4D' 'M:\'; do
    for kind in xxh3 sha256; do
      case $kind in xxh3) list=CHECKSUMS.xxh3 checker=xxhsum ;; sha256) list=CHECKSUMS.sha256 checker=sha256sum ;; esac
      folder=tool-$kind-$([ "$source" = 'M:\' ] && echo drive || echo id)
      tool grabix-import --verify=$kind "$source" "C:\\$folder" >/dev/null \
        || fail "grabix-import.exe --verify=$kind $source C:\\$folder failed: $(cat "$TOOL_ERR")"
      (cd "$WINEPREFIX/drive_c/$folder" && "$checker" --quiet -c "$list") \
        || fail "$checker -c rejects $list of grabix-import.exe's import of $source"
      cmp "$WINE_HOME/card/PRIVATE/AVCHD/BDMV/STREAM/00003.MTS" "$WINEPREFIX/drive_c/$folder/00003.MTS" \
        || fail "00003.MTS of grabix-import.exe's import of $source differs from the card's clip"
    done
  done
  log "grabix-import.exe imports the card by id and by M:\\; xxhsum -c and sha256sum -c accept its lists"

  # Names that the ANSI code page cannot hold, in a source folder and a
  # destination given on the command line: they reach the files as they are.
  local named=$WINE_HOME/cärd-Ω
  mkdir -p "$named"
  cp -a "$WINE_HOME/card/PRIVATE" "$named/"
  tool grabix-import --verify=sha256 "Z:${named//\//\\}" 'C:\Ωμέγα-日本' >/dev/null \
    || fail "grabix-import.exe from $named into C:\\Ωμέγα-日本 failed: $(cat "$TOOL_ERR")"
  grep -qF "into 'C:\Ωμέγα-日本'" "$TOOL_ERR" || fail "grabix-import.exe named its destination otherwise: $(cat "$TOOL_ERR")"
  (cd "$WINEPREFIX/drive_c/Ωμέγα-日本" 2>/dev/null && sha256sum --quiet -c CHECKSUMS.sha256) \
    || fail "no verified import in C:\\Ωμέγα-日本: $(ls "$WINEPREFIX/drive_c")"
  log "grabix-import.exe takes UTF-8 names outside the ANSI code page on its command line"

  # Usage errors: exit 2, and the hint on stderr.
  local words
  local -a line
  while IFS='|' read -r name words; do
    status=0
    read -ra line <<<"$words"
    tool "$name" "${line[@]}" >/dev/null || status=$?
    [ $status -eq 2 ] || fail "$name.exe ${line[*]} exited with $status, not 2 (a usage error)"
    grep -qF "Try '$name --help'." "$TOOL_ERR" || fail "$name.exe ${line[*]} gave no hint: $(cat "$TOOL_ERR")"
  done <<'CASES'
grabix-probe|surplus
grabix-probe|--follow=-1
grabix-import|--no-such-option M:\ C:\usage
grabix-import|--verify=md5 M:\ C:\usage
grabix-capture|cam0
CASES
  [ ! -e "$WINEPREFIX/drive_c/usage" ] || fail "a usage error made the destination C:\\usage"
  log "usage errors of the tools exit with 2 and a hint"

  # No camera: wine's Media Foundation lists none.
  status=0
  tool grabix-capture cam0 'C:\capture' >/dev/null || status=$?
  [ $status -eq 1 ] || fail "grabix-capture.exe without a camera exited with $status, not 1"
  grep -qF "grabix-capture: 'cam0' is no camera id; the camera monitor finds no camera now." "$TOOL_ERR" \
    || fail "grabix-capture.exe without a camera did not say so: $(cat "$TOOL_ERR")"
  [ ! -e "$WINEPREFIX/drive_c/capture" ] || fail "grabix-capture.exe made its folder although it found no camera"

  # Output that cannot be written: exit 1 and one line that says why.
  status=0
  tool grabix-probe --json >/dev/full || status=$?
  [ $status -eq 1 ] && [ "$(grep -c . "$TOOL_ERR")" -eq 1 ] && grep -q '^grabix-probe: cannot write to stdout: ' "$TOOL_ERR" \
    || fail "grabix-probe.exe --json >/dev/full exited with $status and said: $(cat "$TOOL_ERR")"
  status=0
  tool grabix-import --list 1A2B-3C4D >&- || status=$?
  [ $status -eq 1 ] && [ "$(grep -c . "$TOOL_ERR")" -eq 1 ] && grep -q '^grabix-import: cannot write to stdout: ' "$TOOL_ERR" \
    || fail "grabix-import.exe --list with stdout closed exited with $status and said: $(cat "$TOOL_ERR")"
  log "grabix-capture.exe without a camera, and output that cannot be written, end with exit 1 and a message"

  run_tool_console_tests
  run_tool_stop_tests
}

# On a terminal (script(1) gives the program a pseudo-terminal, for which wine
# makes a console): text reaches the console as UTF-16, so a name outside the
# console's code page arrives as the same UTF-8 on the terminal, and the
# import's progress is the bar redrawn in place.
run_tool_console_tests() {
  local shown
  mkdir -p "$WINEPREFIX/drive_c/Ωμέγα-日本"
  shown=$(cd "$TOOL_BIN" && LC_ALL=C.UTF-8 timeout 120 script -qefc \
    "wine '$TOOL_BIN/grabix-probe.exe' --plugin-dir 'C:\\Ωμέγα-日本'" /dev/null | tr -d '\r')
  grep -qF 'Plug-in directory: C:\Ωμέγα-日本' <<<"$shown" \
    || fail "grabix-probe.exe on a console did not show C:\\Ωμέγα-日本 as UTF-8:"$'\n'"$shown"
  shown=$(cd "$TOOL_BIN" && LC_ALL=C.UTF-8 timeout 120 script -qefc \
    "wine '$TOOL_BIN/grabix-import.exe' 1A2B-3C4D 'C:\\tool-console'" /dev/null | tr -d '\r')
  grep -qF $'\x1b[K' <<<"$shown" && grep -qE '\[=+\] +100%' <<<"$shown" \
    || fail "grabix-import.exe on a console showed no progress bar:"$'\n'"$shown"
  log "on a console the tools write UTF-8 names as they are and grabix-import.exe draws its bar"
}

# Ctrl-C: the stop path of the import (the session stops, no partial file is
# left, a second run finishes it) and of the probe's --follow (ends with 0).
run_tool_stop_tests() {
  local card=$WINE_HOME/large-card err=$WIN_DIR/tool-stop.err status
  # Large enough that the import cannot end in the moment a Ctrl-C takes.
  "$GRABIX_BUILD_DIR/bin/make-avchd-card" --recordings=1,2 --clip-bytes=100000000 "$card" >/dev/null
  local source="Z:${card//\//\\}" folder=$WINEPREFIX/drive_c/tool-stopped
  rm -f "$err"
  (cd "$TOOL_BIN" && exec timeout 120 wine "$TOOL_BIN/grabix-import.exe" --verify=sha256 "$source" 'C:\tool-stopped' \
    >/dev/null 2>"$err") &
  local importer=$!
  # The first progress line comes once the session runs: the handler is in place.
  interrupt_when grabix-import "$err" '^0%' 60
  status=0
  wait "$importer" || status=$?
  [ $status -eq 1 ] || fail "grabix-import.exe after Ctrl-C exited with $status, not 1: $(tr -d '\r' <"$err")"
  grep -q '^grabix-import: stopped: ' "$err" || fail "grabix-import.exe did not stop on Ctrl-C: $(tr -d '\r' <"$err")"
  # Complete or absent: a clip there has the card's bytes.
  local copy
  for copy in "$folder"/*.MTS; do
    [ -e "$copy" ] || continue
    cmp "$copy" "$card/PRIVATE/AVCHD/BDMV/STREAM/$(basename "$copy")" \
      || fail "grabix-import.exe left an incomplete $(basename "$copy") after Ctrl-C"
  done
  [ -z "$(find "$folder" -type f ! -name '*.MTS' ! -name '.grabix-import.lock' ! -name 'CHECKSUMS.*')" ] \
    || fail "grabix-import.exe left other files after Ctrl-C: $(ls -la "$folder")"
  tool grabix-import --verify=sha256 "$source" 'C:\tool-stopped' >/dev/null \
    || fail "grabix-import.exe could not finish the stopped import: $(cat "$TOOL_ERR")"
  (cd "$folder" && sha256sum --quiet -c CHECKSUMS.sha256) || fail "sha256sum -c rejects the finished import's list"
  rm -rf "$card" "$folder"
  log "Ctrl-C stops grabix-import.exe (exit 1, nothing partial left); a second run finishes the import"

  local out=$WIN_DIR/tool-follow.out
  rm -f "$out"
  (cd "$TOOL_BIN" && exec timeout 120 wine "$TOOL_BIN/grabix-probe.exe" --follow >"$out" 2>"$err") &
  local prober=$!
  interrupt_when grabix-probe "$out" '^Following device changes until Ctrl-C' 60
  status=0
  wait "$prober" || status=$?
  [ $status -eq 0 ] || fail "grabix-probe.exe --follow after Ctrl-C exited with $status, not 0: $(cat "$err")"
  log "Ctrl-C ends grabix-probe.exe --follow with exit 0"
}

install_packages
build_dependencies
build_program_options
build_grabix
make_package
start_wine
run_tests
check_package_host
run_plugin_tests
run_device_change_tests
run_camera_tests
run_tool_tests
log "the Windows build passed its tests under wine"

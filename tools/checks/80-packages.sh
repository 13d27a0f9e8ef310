#!/usr/bin/env bash
# Builds the Debian packages (./dev.sh package), runs lintian on them, installs
# them with apt-get, builds examples/host and examples/plugin against /usr with
# find_package and with pkg-config, runs the installed tools, then purges the
# packages and checks that nothing of them is left. Needs root (it installs
# into /usr); runs of it on one machine take turns.
# packages: lintian dpkg-dev file man-db bash-completion jq
set -euo pipefail
: "${GRABIX_BUILD_DIR:?}" "${GRABIX_ROOT:?}"
if [ "$(id -u)" -ne 0 ]; then
  echo "packages check: skipped: installing the packages into /usr needs root"
  exit 0
fi
jobs=${GRABIX_JOBS:-2}
packages_dir=${GRABIX_PACKAGE_BUILD_DIR:-$GRABIX_BUILD_DIR/package}/packages
work=$(mktemp -d)
fail() { echo "packages check: $*" >&2; exit 1; }

# Lintian warnings the packages keep, each explained in docs/PACKAGING.md.
kept_warnings='initial-upload-closes-no-bugs'

exec 9>/run/lock/grabix-packages-check.lock
flock 9

GRABIX_BUILD_DIR=$GRABIX_BUILD_DIR GRABIX_JOBS=$jobs "$GRABIX_ROOT/dev.sh" package >"$work/package.log" 2>&1 \
  || { cat "$work/package.log" >&2; fail "./dev.sh package failed"; }
mapfile -t debs < <(ls "$packages_dir"/*.deb)
names=()
trap 'rm -rf "$work"' EXIT
for deb in "${debs[@]}"; do names+=("$(dpkg-deb -f "$deb" Package)"); done
major=$(sed -n 's/^#define GRABIX_VERSION_MAJOR \([0-9]*\)$/\1/p' "$GRABIX_ROOT/interfaces/Version.h")
version=$(dpkg-deb -f "$packages_dir/libgrabix${major}_"*.deb Version 2>/dev/null) \
  || fail "no runtime package libgrabix$major in $packages_dir: ${names[*]}"
for name in "libgrabix$major" grabix-plugins grabix-tools libgrabix-dev; do
  [[ " ${names[*]} " == *" $name "* ]] || fail "package $name was not built (built: ${names[*]})"
done

purge() {
  apt-get purge -y -qq -o DPkg::Lock::Timeout=300 "${names[@]}" </dev/null >"$work/purge.log" 2>&1 \
    || { cat "$work/purge.log" >&2; return 1; }
}
installed() { dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${names[@]}" 2>/dev/null | grep -v '^.n' || true; }
cleanup() {
  if [ ${#names[@]} -gt 0 ] && [ -n "$(installed)" ]; then purge || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
# Packages left over from an earlier run of this check would hide what this
# one installs.
if [ -n "$(installed)" ]; then
  echo "packages check: purging Grabix packages installed before: ${names[*]}"
  purge || fail "cannot purge the Grabix packages installed before"
fi

# lintian: no error, and no warning but the kept ones.
lintian --tag-display-limit 0 "${debs[@]}" >"$work/lintian.log" 2>&1 || true
if grep -q '^E: ' "$work/lintian.log"; then
  cat "$work/lintian.log" >&2
  fail "lintian reports errors"
fi
if grep '^W: ' "$work/lintian.log" | grep -vwE "$kept_warnings" | grep -q .; then
  cat "$work/lintian.log" >&2
  fail "lintian reports warnings that docs/PACKAGING.md does not keep"
fi

export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq -o DPkg::Lock::Timeout=300 "${debs[@]}" </dev/null >"$work/install.log" 2>&1 \
  || { cat "$work/install.log" >&2; fail "apt-get install of ${names[*]} failed"; }

# The layout: real files and plug-ins in the private directory, SONAME links
# into it, no plug-in in the public library directory.
libdir=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for library in GrabixFoundation GrabixInterfaces GrabixCaptureFactory; do
  target=$(readlink "$libdir/lib$library.so.$major") || fail "$libdir/lib$library.so.$major is not a link"
  [[ $target == grabix/lib$library.so.$major.* ]] || fail "$libdir/lib$library.so.$major points to $target"
  [ -f "$libdir/$target" ] || fail "$libdir/lib$library.so.$major points to $target, which is not installed"
  # With merged /usr the cache may name the same file by /lib.
  ldconfig -p | grep -Eq "lib$library\.so\.$major .*=> (/usr)?${libdir#/usr}/lib$library\.so\.$major\$" \
    || fail "the ld.so cache does not list $libdir/lib$library.so.$major"
done
for plugin in GrabixCommon GrabixCamcorder GrabixCamera; do
  [ -f "$libdir/grabix/lib$plugin.so" ] || fail "$libdir/grabix/lib$plugin.so is not installed"
  [ ! -e "$libdir/lib$plugin.so" ] || fail "the plug-in lib$plugin.so is in the public directory $libdir"
done

# The installed probe loads the installed plug-ins from the private directory.
report=$(/usr/bin/grabix-probe --json) || fail "/usr/bin/grabix-probe --json failed"
jq -e --arg dir "$libdir/grabix" '.plugin_directory == $dir and ([.plugins[].status] == ["Loaded", "Loaded", "Loaded"])' \
  <<<"$report" >/dev/null || fail "/usr/bin/grabix-probe does not load the three plug-ins from $libdir/grabix: $report"

# Man pages: every installed tool has one that man finds and renders.
mapfile -t tools < <(dpkg-query -L grabix-tools | grep '^/usr/bin/')
[ ${#tools[@]} -gt 0 ] || fail "grabix-tools installs no program"
for tool in "${tools[@]}"; do
  name=$(basename "$tool")
  page=$(man -w "$name" 2>/dev/null) || fail "man finds no page for $name"
  man "$name" 2>/dev/null | grep -q "^NAME" || fail "man $name ($page) renders no NAME section"
done

# Bash completion, loaded the way an interactive shell loads it.
completion=$(bash -c 'source /usr/share/bash-completion/bash_completion
  __load_completion grabix-probe || exit 1
  COMP_WORDS=(grabix-probe --ver); COMP_CWORD=1; COMP_LINE="grabix-probe --ver"; COMP_POINT=${#COMP_LINE}
  $(complete -p grabix-probe | sed "s/.*-F \([^ ]*\) .*/\1/") grabix-probe --ver grabix-probe
  printf "%s\n" "${COMPREPLY[@]}"') || fail "bash completion for grabix-probe does not load"
grep -qx -- '--verbose' <<<"$completion" && grep -qx -- '--version' <<<"$completion" \
  || fail "bash completion of 'grabix-probe --ver' offers '$completion', not --verbose and --version"

# The examples against /usr with find_package (no prefix path given) ...
for example in plugin host; do
  cmake -S "$GRABIX_ROOT/examples/$example" -B "$work/cmake-$example" -G Ninja >"$work/$example.log" 2>&1 \
    && cmake --build "$work/cmake-$example" -j "$jobs" >>"$work/$example.log" 2>&1 \
    || { cat "$work/$example.log" >&2; fail "building examples/$example against /usr with find_package failed"; }
done
grep -q "Grabix_DIR:PATH=$libdir/cmake/Grabix" "$work/cmake-host/CMakeCache.txt" \
  || fail "examples/host did not find Grabix in $libdir/cmake/Grabix"
mkdir "$work/cmake-plugins"
cp "$work/cmake-plugin/libGrabixCamera.so" "$work/cmake-plugins/"
out=$("$work/cmake-host/example-host" "$work/cmake-plugins" 2>"$work/host.err") \
  || { cat "$work/host.err" >&2; fail "example-host (find_package) exited with an error"; }
grep -qx 'plug-in GrabixCamera: Loaded' <<<"$out" || fail "example-host (find_package) did not load the example plug-in: $out"

# ... and with pkg-config.
mkdir "$work/pc-plugins"
g++ -shared -fPIC -fvisibility=hidden -Wl,--no-undefined -o "$work/pc-plugins/libGrabixCamera.so" \
  "$GRABIX_ROOT/examples/plugin/ExampleCameraPlugin.cpp" $(pkg-config --cflags --libs grabix) \
  || fail "building examples/plugin with pkg-config failed"
g++ -o "$work/pc-host" "$GRABIX_ROOT/examples/host/ExampleHost.cpp" $(pkg-config --cflags --libs grabix) \
  || fail "building examples/host with pkg-config failed"
out=$("$work/pc-host" "$work/pc-plugins" 2>"$work/host.err") \
  || { cat "$work/host.err" >&2; fail "example-host (pkg-config) exited with an error"; }
grep -qx 'plug-in GrabixCamera: Loaded' <<<"$out" || fail "example-host (pkg-config) did not load the example plug-in: $out"
grep -Eqx '(present|arrived) ExampleCameras: example-0  Example Camera  /dev/null' <<<"$out" \
  || fail "example-host (pkg-config) did not see the example camera: $out"

# The isolated scan finds its helper from the installed foundation library.
if [ -x /usr/libexec/grabix/grabix-plugin-scan ]; then
  cat >"$work/scan-host.cpp" <<'CPP'
#include <iostream>
#include "CaptureFactory/CaptureFactory.h"
#include "Core/PluginLoader/PluginLoader.h"
int main() {
    auto& loader = Vornet::Core::PluginLoader::Instance();
    loader.SetIsolatedScan(true);
    auto factory = Vornet::Grabix::CaptureFactory::Create();
    for (const auto& [name, record] : loader.GetPluginRecords()) {
        const auto failure = loader.GetPluginFailures().find(name);
        std::cout << name << " " << (record.status == Vornet::Core::PluginStatus::Loaded ? "Loaded" : "Failed")
                  << (failure == loader.GetPluginFailures().end() ? "" : ": " + failure->second) << "\n";
    }
}
CPP
  g++ -o "$work/scan-host" "$work/scan-host.cpp" $(pkg-config --cflags --libs grabix) \
    || fail "building the isolated-scan host with pkg-config failed"
  out=$("$work/scan-host" 2>"$work/scan.err") || { cat "$work/scan.err" >&2; fail "the isolated-scan host failed"; }
  [ "$(grep -c ' Loaded$' <<<"$out")" -eq 3 ] || fail "with the isolated scan, not all three plug-ins loaded: $out"
fi

# A package of a third-party plug-in gets its dependency from our shlibs file.
mkdir -p "$work/shlibs/debian"
touch "$work/shlibs/debian/control"
deps=$(cd "$work/shlibs" && dpkg-shlibdeps -O "$work/pc-plugins/libGrabixCamera.so" 2>"$work/shlibs.err") \
  || { cat "$work/shlibs.err" >&2; fail "dpkg-shlibdeps on the example plug-in failed"; }
grep -q "libgrabix$major (>= ${version%-*})" <<<"$deps" \
  || fail "dpkg-shlibdeps gives the example plug-in '$deps', without libgrabix$major (>= ${version%-*})"

# Purge: no package known to dpkg, no file of theirs left, nothing in the cache.
mapfile -t files < <(for deb in "${debs[@]}"; do dpkg-deb -c "$deb"; done | awk '{print $6}' | sed 's|^\./|/|')
purge || fail "apt-get purge of ${names[*]} failed"
known=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${names[@]}" 2>/dev/null || true)
[ -z "$known" ] || fail "dpkg still knows packages after the purge: $known"
left=()
for f in "${files[@]}"; do
  case $f in
    */) [[ $f == *grabix* || $f == *Grabix* ]] && [ -d "$f" ] && left+=("$f") ;;
    *) { [ -e "$f" ] || [ -L "$f" ]; } && left+=("$f") ;;
  esac
done
[ ${#left[@]} -eq 0 ] || fail "the purge left: ${left[*]}"
if ldconfig -p | grep -q 'libGrabix'; then fail "the ld.so cache still lists Grabix libraries after the purge"; fi
echo "packages check: ${names[*]} ($version) build, pass lintian, install, build the examples with find_package" \
  "and pkg-config, load the plug-ins from $libdir/grabix, and purge without a trace"

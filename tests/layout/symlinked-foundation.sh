#!/usr/bin/env bash
# Lays out copies of the built libraries as the Debian packages do (real files
# and plug-ins in lib/grabix/, SONAME links in lib/ pointing there), runs the
# probe against them and checks that the default plug-in directory is the
# real files' directory and that every plug-in loads from it.
#   symlinked-foundation.sh PROBE MAJOR LIBRARY... PLUGIN...
set -euo pipefail
probe=$1 major=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lib/grabix"
for file in "$@"; do
  cp "$(realpath "$file")" "$work/lib/grabix/"
  name=$(basename "$(realpath "$file")")
  case $name in
    *.so.*) ln -s "grabix/$name" "$work/lib/${name%.so.*}.so.$major" ;;
  esac
done
private=$(realpath "$work/lib/grabix")
# LD_LIBRARY_PATH comes before the probe's run path into the build tree.
report=$(LD_LIBRARY_PATH=$work/lib "$probe" --json --no-isolated-scan) || { echo "the probe failed: $report" >&2; exit 1; }
jq -e --arg dir "$private" '.plugin_directory == $dir and ([.plugins[].status] | length == 3 and all(. == "Loaded"))' \
  <<<"$report" >/dev/null || { echo "expected the three plug-ins Loaded from $private: $report" >&2; exit 1; }
# Really the copies: the loaded foundation is the one behind the link.
LD_LIBRARY_PATH=$work/lib ldd "$probe" | grep -q "libGrabixFoundation.so.$major => $work/lib/libGrabixFoundation.so.$major" \
  || { echo "the probe does not resolve libGrabixFoundation.so.$major to $work/lib" >&2; exit 1; }
echo "the plug-ins load from $private, the real files' directory behind the SONAME links"

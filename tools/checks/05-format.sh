#!/usr/bin/env bash
# Checks that every C++ file git tracks is formatted as .clang-format says.
# Fix a failure with: git ls-files '*.cpp' '*.h' | xargs clang-format -i
# packages: clang-format
set -euo pipefail
: "${GRABIX_ROOT:?}"
cd "$GRABIX_ROOT"
mapfile -t files < <(git ls-files '*.cpp' '*.h')
[ ${#files[@]} -gt 0 ] || { echo "format check: git lists no C++ files" >&2; exit 1; }
if ! clang-format --dry-run -Werror "${files[@]}" 2>"${TMPDIR:-/tmp}/grabix-format.$$"; then
  grep -E '^[^ ].*: (error|warning):' "${TMPDIR:-/tmp}/grabix-format.$$" | sed 's/:[0-9]*:[0-9]*: .*//' | sort -u | head -n 40 >&2
  rm -f "${TMPDIR:-/tmp}/grabix-format.$$"
  echo "format check: the files above differ from .clang-format; run: git ls-files '*.cpp' '*.h' | xargs clang-format -i" >&2
  exit 1
fi
rm -f "${TMPDIR:-/tmp}/grabix-format.$$"
echo "format check: ${#files[@]} C++ files match .clang-format"

#!/usr/bin/env bash
# Compares the options a tool's --help lists with those its man page lists.
#   check-options.sh TOOL PAGE.1
set -euo pipefail
tool=$1 page=$2

# Option table lines of --help start with blanks and a dash.
help_options=$("$tool" --help | grep -E '^[[:space:]]+-' \
  | grep -oE '(^|[[:space:],[])--?[A-Za-z][A-Za-z0-9-]*' | grep -oE -- '--?[A-Za-z][A-Za-z0-9-]*' | sort -u)
# The man page's option terms: bold dash words at the start of a line of the
# OPTIONS section, as scdoc writes them.
man_options=$(sed -n '/^\.SH OPTIONS/,/^\.SH /p' "$page" | grep -E '^\\fB-' \
  | grep -oE '\\fB--?[A-Za-z][A-Za-z0-9-]*' | sed 's/^\\fB//' | sort -u)

[ -n "$help_options" ] || { echo "$tool --help lists no options" >&2; exit 1; }
[ -n "$man_options" ] || { echo "$page lists no options" >&2; exit 1; }
if [ "$help_options" != "$man_options" ]; then
  echo "$(basename "$tool") --help and $(basename "$page") list different options" \
    "(< only in --help, > only in the man page):" >&2
  diff <(echo "$help_options") <(echo "$man_options") | grep '^[<>]' >&2
  echo "update tools/man/$(basename "$page").scd or the tool's help" >&2
  exit 1
fi
echo "$(basename "$tool"): --help and the man page list the same $(wc -l <<<"$help_options") options"

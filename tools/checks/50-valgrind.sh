#!/usr/bin/env bash
# Runs grabix-probe under valgrind memcheck over the built-in plug-ins and over
# every scenario directory of the reliability tests (broken, throwing,
# stateful and re-entrant plug-ins among them). A run passes when memcheck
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
[ $failed -eq 0 ] || exit 1
echo "valgrind check: $runs probe runs clean under memcheck"

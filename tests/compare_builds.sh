#!/usr/bin/env bash
# Compares two builds of tolm byte for byte: every case of tests/cases and
# every input of fuzz/regressions must give the same standard output,
# standard error and exit status with both. Used by CI to hold the build
# without short cuts (and the one without SSE2) against the normal build.
#
# Usage: tests/compare_builds.sh [--runner E2E_RUNNER] <tolm A> <tolm B>
#
# The cases are run by e2e_runner --compare (default: tests/e2e_runner in
# the build tree of A). Each regression input is copied into a scratch
# folder and run there as "tolm NAME.c" by both builds in turn, within the
# time and output limits that fuzz/regressions/limits gives it (5 s and
# 4 MB of each stream unless listed); a run cut by a limit is a failure.
# Exit status: 0 when the builds agree everywhere, 1 otherwise, 2 for a
# usage error.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
runner=
if [ "${1:-}" = --runner ]; then
  runner=${2:-}
  shift 2 || true
fi
if [ $# -ne 2 ]; then
  echo "usage: tests/compare_builds.sh [--runner E2E_RUNNER] <tolm A> <tolm B>" >&2
  exit 2
fi
a=$(realpath "$1") && b=$(realpath "$2") || exit 2
runner=${runner:-$(dirname "$a")/tests/e2e_runner}
for program in "$a" "$b" "$runner"; do
  [ -x "$program" ] || { echo "compare_builds: $program is not a program" >&2; exit 2; }
done

failed=0

echo "== cases: $b against $a"
for cases in "$root"/tests/cases/*.cases; do
  if ! out=$("$runner" --compare "$a" "$b" "$cases"); then
    grep -v '^ok ' <<<"$out"
    failed=1
  else
    echo "same: $(basename "$cases") ($(tail -n 1 <<<"$out" | sed 's/^e2e: //'))"
  fi
done

echo "== fuzz regressions"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tolm-compare.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
limits_file=$root/fuzz/regressions/limits

# Runs program on the input in its own folder, leaving out, err and status
# under the prefix given; returns 1 when a limit cut the run.
run_one() {
  local program=$1 input=$2 prefix=$3 seconds=$4 bytes=$5 name dir status
  name=$(basename "$input")
  dir=$scratch/run
  rm -rf "$dir" && mkdir "$dir" && cp "$input" "$dir/$name"
  (cd "$dir" && timeout -k 1 "$seconds" "$program" "$name" \
    2> >(head -c "$bytes" >"$prefix.err") | head -c "$bytes" >"$prefix.out"
    exit "${PIPESTATUS[0]}")
  status=$?
  echo "$status" >"$prefix.status"
  [ "$status" -ne 124 ] && [ "$status" -ne 137 ] &&
    [ "$(stat -c %s "$prefix.out")" -lt "$bytes" ] && [ "$(stat -c %s "$prefix.err")" -lt "$bytes" ]
}

for input in "$root"/fuzz/regressions/*.c; do
  name=$(basename "$input")
  seconds=5 megabytes=4
  listed=$(awk -v n="$name" '$1 == n { print $2, $3; exit }' "$limits_file" 2>/dev/null)
  [ -z "$listed" ] || read -r seconds megabytes <<<"$listed"
  bytes=$((megabytes * 1024 * 1024))
  verdict=same
  run_one "$a" "$input" "$scratch/a" "$seconds" "$bytes" || verdict="cut by a limit with $a"
  run_one "$b" "$input" "$scratch/b" "$seconds" "$bytes" || verdict="cut by a limit with $b"
  if [ "$verdict" = same ]; then
    for part in out err status; do
      cmp -s "$scratch/a.$part" "$scratch/b.$part" || verdict="${verdict/#same/differs:} $part"
    done
  fi
  echo "$verdict: $name"
  [ "$verdict" = same ] || failed=1
done

exit "$failed"

#!/bin/bash
# An input whose reading fails must not pass for an empty or shorter one:
# tolm reads standard input that is closed, reports the failure in the
# perror form and ends with status 1, also under -E, after writing what it
# had.
#
# Usage: read_failure.sh <path to tolm>
set -u

[ $# -eq 1 ] || { echo "usage: $0 <path to tolm>"; exit 2; }
tolm=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/tolm-read-XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
failed=0
printf '#line 1 ""\n' >"$work/want-out"
printf 'tolm: input: Bad file descriptor\n' >"$work/want-err"

for opts in "" "-E"; do
  # shellcheck disable=SC2086
  "$tolm" $opts <&- >"$work/out" 2>"$work/err"
  status=$?
  if [ "$status" -ne 1 ] || ! cmp -s "$work/out" "$work/want-out" || ! cmp -s "$work/err" "$work/want-err"; then
    echo "FAIL: tolm $opts with standard input closed: status $status (want 1)"
    echo "stdout:"; cat "$work/out"
    echo "stderr:"; cat "$work/err"
    failed=1
  fi
done

[ "$failed" -eq 0 ] && echo "read_failure: a failed read is reported, status 1"
exit "$failed"

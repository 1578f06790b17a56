#!/bin/bash
# A run writes the trails of its reports in full until 100,000 trail lines
# have been written; every later report keeps its message line and writes
# "(trail of N sources left out)" in place of its trail, N being the sources
# the trail would have named. The report during which the count reaches
# the budget is written whole, however long its trail. The summary line and
# the exit status stay as they are.
#
# The input: h.h, included from line 1 of a.c, holds 33,333 bad control
# lines, whose reports with three trail lines each come to 99,999. Line 2
# of a.c includes d1.h, which includes d2.h, whose bad line is reported with
# a trail of five lines, starting below the budget: whole. After it every
# report is cut short: the two of g.h, one source deep, the one of d2.h
# again, two deep, and one in a.c itself, none deep.
#
# Usage: trail_budget.sh <path to tolm>
set -u

[ $# -eq 1 ] || { echo "usage: $0 <path to tolm>"; exit 2; }
tolm=$(realpath "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/tolm-budget-XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

printf '#include "h.h"\n#include "d1.h"\n#include "g.h"\n#include "d1.h"\n#bogus\n' >a.c
awk 'BEGIN { for (i = 0; i < 33333; i++) print "#bogus" }' >h.h
printf '#include "d2.h"\n' >d1.h
printf '#bogus\n' >d2.h
printf '#bogus\n#bogus\n' >g.h

message() { printf 'tolm: line %d, Error: Illegal # command "bogus"\n' "$1"; }
{
  awk 'BEGIN {
    for (i = 1; i <= 33333; i++)
      printf "tolm: line %d, Error: Illegal # command \"bogus\"\n#bogus\nfrom file a.c, line 1:\n#include \"h.h\"\n", i
  }'
  message 1
  printf '#bogus\nfrom file d1.h, line 1:\n#include "d2.h"\nfrom file a.c, line 2:\n#include "d1.h"\n'
  message 1; echo "(trail of 1 sources left out)"
  message 2; echo "(trail of 1 sources left out)"
  message 1; echo "(trail of 2 sources left out)"
  message 5; echo "(trail of 0 sources left out)"
  echo "33338 errors in preprocessor"
} >want-err
printf '#line 1 "a.c"\n' >want-out

"$tolm" a.c >out 2>err
status=$?
failed=0
if [ "$status" -ne 1 ]; then
  echo "FAIL: exit status $status (want 1)"
  failed=1
fi
if ! cmp -s out want-out; then
  echo "FAIL: standard output differs:"
  diff want-out out | head -n 20
  failed=1
fi
if ! cmp -s err want-err; then
  echo "FAIL: standard error differs (want, got):"
  diff want-err err | head -n 20
  failed=1
fi
[ "$failed" -eq 0 ] && echo "trail_budget: trails in full up to the budget, then one line each"
exit "$failed"

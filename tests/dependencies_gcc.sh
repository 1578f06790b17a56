#!/bin/bash
# Compares the make rule that DEPENDENCIES_OUTPUT makes tolm write with the
# one gcc's preprocessor writes for the same variable, byte for byte, on a
# tree of nested, guarded, macro-only and macro-named headers: headers
# named only in comments or skipped groups, one file reached under two
# names, quoted and angle forms, names that make needs quoted, lines long
# enough to wrap, a given target, standard input, and the input named with
# a directory, with ./ and by its absolute path.
#
# Usage: dependencies_gcc.sh <path to tolm>
# Exit status 77 (skipped) when gcc is not installed.
set -u

[ $# -eq 1 ] || { echo "usage: $0 <path to tolm>"; exit 2; }
tolm=$(realpath "$1") || exit 2
command -v gcc > /dev/null || { echo "gcc is not installed: the comparison is skipped"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/tolm-deps-XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir -p tree/inc tree/sub tree/'odd dir'
status=0

cat > tree/main.c <<'EOF'
/* #include "in_comment.h" names a header only in a comment */
#include "guard.h"
#include "guard.h"
#include "guard.h"
#include "sub/nested.h"
#if 0
#include "in_skipped_group.h"
#endif
#ifdef NEVER_DEFINED
#include <also_skipped.h>
#endif
#define CONFIG <config.h>
#include CONFIG
#define LOCAL "sub/local.h"
#include LOCAL
#include "odd dir/we$ird#name.h"
#include <angle.h>
#include "angle.h"
#include "inc/a_header_with_a_name_long_enough_to_need_a_line_to_itself_and_then_some.h"
#include "sub/nested.h"
int main_text;
EOF
printf '#ifndef GUARD_H\n#define GUARD_H\n#include "sub/deep.h"\nint guarded;\n#endif\n' > tree/guard.h
printf '#include "deep.h"\n#include "deep.h"\n#include "../guard.h"\nint nested;\n' > tree/sub/nested.h
printf '#ifndef DEEP_H\n#define DEEP_H\n#define DEEP 1\n#endif\n' > tree/sub/deep.h
printf '#define CONFIG_ONE 1\n#include "config_more.h"\n' > tree/inc/config.h
printf '#define CONFIG_TWO 2\n' > tree/inc/config_more.h
printf '#define LOCAL_ONLY 1\n' > tree/sub/local.h
printf '#define ODD 1\n' > tree/'odd dir/we$ird#name.h'
printf 'int angle;\n' > tree/inc/angle.h
printf '#define LONG 1\n' > tree/inc/a_header_with_a_name_long_enough_to_need_a_line_to_itself_and_then_some.h
for f in in_comment.h in_skipped_group.h inc/also_skipped.h; do : > "tree/$f"; done

# compare <where> <variable's suffix after the file> <input> [options...]
compare() {
  local where=$1 suffix=$2 input=$3
  shift 3
  rm -f "$work/gcc.d" "$work/tolm.d"
  (cd "$where" && DEPENDENCIES_OUTPUT="$work/gcc.d$suffix" gcc -E -nostdinc "$@" "$input" > /dev/null) ||
    { echo "FAIL: gcc failed on $input $*"; status=1; return; }
  (cd "$where" && DEPENDENCIES_OUTPUT="$work/tolm.d$suffix" "$tolm" "$@" "$input" > /dev/null) ||
    { echo "FAIL: tolm failed on $input $*"; status=1; return; }
  if ! cmp -s "$work/gcc.d" "$work/tolm.d"; then
    echo "FAIL: the rules differ for \"$input\" $* (target suffix \"$suffix\")"
    diff "$work/gcc.d" "$work/tolm.d"
    status=1
  fi
}

compare tree "" main.c -Iinc
compare tree " the target.i" main.c -Iinc
compare tree "" ./main.c -Iinc
compare tree "" "$work/tree/main.c" -Iinc
compare . "" tree/main.c -Itree/inc
compare . "" tree/main.c -Itree/inc -Itree
compare tree "" main.c -I. -Iinc
# An -I directory that ends with '/' gets no second one, in the paths of
# the headers found there and of the headers they include in turn.
compare tree "" main.c -Iinc/
compare tree "" main.c -I./inc/ -Isub/

# Standard input: the target is "-" and no input is listed.
rm -f gcc.d tolm.d
(cd tree && DEPENDENCIES_OUTPUT="$work/gcc.d" gcc -E -nostdinc -Iinc - < main.c > /dev/null)
(cd tree && DEPENDENCIES_OUTPUT="$work/tolm.d" "$tolm" -Iinc < main.c > /dev/null)
cmp -s gcc.d tolm.d || { echo "FAIL: the rules for standard input differ"; diff gcc.d tolm.d; status=1; }

# Both append: a second run adds a second rule.
(cd tree && DEPENDENCIES_OUTPUT="$work/gcc.d" gcc -E -nostdinc -Iinc main.c > /dev/null)
(cd tree && DEPENDENCIES_OUTPUT="$work/tolm.d" "$tolm" -Iinc main.c > /dev/null)
cmp -s gcc.d tolm.d || { echo "FAIL: the appended rules differ"; diff gcc.d tolm.d; status=1; }

[ $status -eq 0 ] && echo "dependencies: the rules equal gcc's"
exit $status

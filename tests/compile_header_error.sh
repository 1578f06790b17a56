#!/bin/bash
# Preprocesses a small program whose header, included two levels deep, holds
# a compile error on a known line, compiles tolm's output with the system C
# compiler, and checks that the compiler's message names the header and that
# line, and the includer's own error line after the include.
#
# Usage: compile_header_error.sh <path to tolm>
set -u

[ $# -eq 1 ] || { echo "usage: $0 <path to tolm>"; exit 2; }
tolm=$(realpath "$1") || exit 2
cc_bin=${CC:-cc}
work=$(mktemp -d "${TMPDIR:-/tmp}/tolm-compile-XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir -p inc

# main.c: the error on line 6 comes after the include, so it shows that the
# includer's line count goes on where it stopped.
cat > main.c <<'EOF'
/* main program */
#define COUNT 3
#include "inc/outer.h"
int table[COUNT];

int after_include = ;
EOF

# inc/outer.h includes inner.h from its own directory.
cat > inc/outer.h <<'EOF'
#ifndef OUTER_H
#define OUTER_H
int outer_value;
#include "inner.h"
#endif
EOF

# inc/inner.h: a comment over several lines, a false group and more than
# four blank lines before the error on line 13, so that both owed newlines
# and line markers have to be right.
cat > inc/inner.h <<'EOF'
/* inner header:
   spans
   three lines */
#if 0
int never;
#endif
int inner_value;





int broken = ;
EOF

"$tolm" main.c > main.i 2> tolm.err
tolm_status=$?
if [ "$tolm_status" -ne 0 ]; then
  echo "FAIL: tolm exited with status $tolm_status on main.c"
  cat tolm.err
  exit 1
fi
if [ -s tolm.err ]; then
  echo "FAIL: tolm wrote diagnostics on main.c"
  cat tolm.err
  exit 1
fi

if "$cc_bin" -x c -c - -o /dev/null < main.i > cc.err 2>&1; then
  echo "FAIL: the compiler accepted the output, the planted errors are gone"
  cat main.i
  exit 1
fi

status=0
for place in inc/inner.h:13 main.c:6; do
  if ! grep -q "^${place//./\\.}:\\([0-9]*:\\)\\{0,1\\} *error" cc.err; then
    echo "FAIL: no compiler error at $place"
    status=1
  fi
done
if [ "$status" -ne 0 ]; then
  echo "--- tolm output:"
  cat main.i
  echo "--- compiler messages:"
  cat cc.err
fi
exit "$status"

#!/bin/bash
# Runs the examples as a user would: builds the example program with
# examples/Makefile and with examples/CMakeLists.txt, checks the header list
# that tolm-deps makes for it, that a changed header rebuilds it, and that a
# failed tolm run leaves no output file for the next make to compile.
#
# Usage: examples_test.sh <path to tolm> <source directory>
set -u

[ $# -eq 2 ] || { echo "usage: $0 <path to tolm> <source directory>"; exit 2; }
tolm=$(realpath "$1") || exit 2
src=$(realpath "$2") || exit 2
work=$(mktemp -d "${TMPDIR:-/tmp}/tolm-examples-XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

# expect_same <what> <expected text> <actual text>
expect_same() {
  if [ "$2" != "$3" ]; then
    fail "$1"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3")
  fi
}

program_output='Hello, world!
7 squared is 49'

# --- the Makefile
cp -r "$src/examples" "$work/make"
cd "$work/make" || exit 1
make_it() { make -s TOLM="$tolm" TOLM_DEPS=./tolm-deps "$@" 2>&1; }
if ! out=$(make_it); then
  fail "make did not build the example"
  echo "$out"
else
  expect_same "the program built by make" "$program_output" "$(./hello)"
  expect_same "the dependency file hello.d" 'hello.i: hello.c greet.h lib/square.h
greet.h:
lib/square.h:' "$(cat hello.d)"
  make -q TOLM="$tolm" TOLM_DEPS=./tolm-deps || fail "make is not up to date after a build"
  # A header that only defines macros gives no output line, yet it counts.
  touch -d "@$(( $(date +%s) - 100 ))" hello.c greet.h hello.i hello.d hello.o hello
  touch lib/square.h
  make -q TOLM="$tolm" TOLM_DEPS=./tolm-deps && fail "a changed lib/square.h does not rebuild hello"
  make_it > /dev/null || fail "make after a header change failed"

  # A tolm error fails the rule, and .DELETE_ON_ERROR removes the partial file.
  cp hello.c hello.c.good
  echo '#error broken on purpose' >> hello.c
  make_it > make.log && fail "make succeeded although tolm failed"
  grep -q 'Illegal # command "error"' make.log || fail "make did not show tolm's error"
  [ -e hello.i ] && fail "the partial hello.i was left behind"
  mv hello.c.good hello.c
fi

# --- tolm-deps, run from above the example as a build at the top would
cd "$work" || exit 1
expect_same "tolm-deps on make/hello.c" 'make/hello.c
make/greet.h
make/lib/square.h' "$(TOLM="$tolm" make/tolm-deps make/hello.c)"
expect_same "tolm-deps -t with a name to escape" 'a\ b$$.i: make/hello.c make/greet.h make/lib/square.h
make/greet.h:
make/lib/square.h:' "$(TOLM="$tolm" make/tolm-deps -t 'a b$.i' make/hello.c)"
# <name> is looked for in the -I directories only, "name" first beside its
# includer; a name that only a skipped group includes is listed when it exists.
mkdir -p deps/inc deps/sub
printf '#include <cfg.h>\n#include "sub/local.h"\n#if 0\n#include "never.h"\n#include "absent.h"\n#endif\nint x;\n' > deps/main.c
printf '#define CFG 1\n#include "more.h"\n' > deps/inc/cfg.h
printf '#define MORE 1\n' > deps/inc/more.h
printf '#define LOCAL 1\n' > deps/sub/local.h
printf '#define NEVER 1\n' > deps/never.h
expect_same "tolm-deps with -I" 'deps/main.c
deps/inc/cfg.h
deps/sub/local.h
deps/never.h
deps/inc/more.h' "$(TOLM="$tolm" make/tolm-deps -Ideps/inc deps/main.c)"
TOLM="$tolm" make/tolm-deps deps/missing.c > deps.out 2> deps.err
[ $? -eq 1 ] || fail "tolm-deps on a missing input does not end with tolm's status 1"
[ -s deps.out ] && fail "tolm-deps on a missing input wrote a list"
grep -q "Can't open input file" deps.err || fail "tolm-deps did not pass on tolm's message"

# --- the CMake project
if command -v cmake > /dev/null; then
  if ! out=$(cmake -S "$src/examples" -B "$work/cmake" -DTOLM="$tolm" 2>&1 &&
             cmake --build "$work/cmake" 2>&1); then
    fail "the CMake example did not build"
    echo "$out"
  else
    expect_same "the program built by CMake" "$program_output" "$("$work/cmake/hello")"
  fi
fi

[ $status -eq 0 ] && echo "examples: all checks passed"
exit $status

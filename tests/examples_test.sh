#!/bin/bash
# Runs the examples as a user would: builds the example program with
# examples/Makefile and with examples/CMakeLists.txt, each running tolm once
# per file, checks the dependency rule that run writes, that a changed
# header rebuilds the program and a removed one does not stop the build,
# that a failed tolm run leaves no output file for the next make to
# compile, and what tolm-deps writes.
#
# Usage: examples_test.sh <path to tolm> <source directory>
set -u

[ $# -eq 2 ] || { echo "usage: $0 <path to tolm> <source directory>"; exit 2; }
tolm=$(realpath "$1") || exit 2
src=$(realpath "$2") || exit 2
work=$(mktemp -d "${TMPDIR:-/tmp}/tolm-examples-XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
# The caller's own settings must not reach the runs.
unset DEPENDENCIES_OUTPUT SOURCE_DATE_EPOCH TOLM_DIAGNOSTICS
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

# A tolm that logs each run, to count the runs of a build.
cat > "$work/counting-tolm" <<EOF
#!/bin/sh
echo "\$*" >> "$work/runs.log"
exec "$tolm" "\$@"
EOF
chmod +x "$work/counting-tolm"
runs() { if [ -f "$work/runs.log" ]; then wc -l < "$work/runs.log"; else echo 0; fi; }

# --- the Makefile
cp -r "$src/examples" "$work/make"
cd "$work/make" || exit 1
make_it() { make -s TOLM="$work/counting-tolm" "$@" 2>&1; }
if ! out=$(make_it); then
  fail "make did not build the example"
  echo "$out"
else
  expect_same "the program built by make" "$program_output" "$(./hello)"
  expect_same "tolm runs of the build" 1 "$(runs)"
  expect_same "the dependency file hello.d" 'hello.i: hello.c greet.h lib/square.h' "$(cat hello.d)"
  make -q TOLM="$tolm" || fail "make is not up to date after a build"
  # A header that only defines macros gives no output line, yet it counts.
  touch -d "@$(( $(date +%s) - 100 ))" hello.c greet.h lib/square.h hello.i hello.d hello.o hello
  touch lib/square.h
  make -q TOLM="$tolm" && fail "a changed lib/square.h does not rebuild hello"
  rm -f "$work/runs.log"
  make_it > /dev/null || fail "make after a header change failed"
  expect_same "tolm runs after a header change" 1 "$(runs)"
  expect_same "hello.d after a rebuild" 'hello.i: hello.c greet.h lib/square.h' "$(cat hello.d)"

  # A header removed with its #include: the build goes on, and the new rule
  # no longer names it.
  cp hello.c hello.c.good
  cp greet.h greet.h.good
  sed -i -e '/#include "lib\/square.h"/d' -e 's/SQUARE(7)/49/' hello.c greet.h
  mv lib/square.h square.h.good
  out=$(make_it) || { fail "make stopped at a header that is gone"; echo "$out"; }
  expect_same "hello.d without the removed header" 'hello.i: hello.c greet.h' "$(cat hello.d)"
  make -q TOLM="$tolm" || fail "make is not up to date after the header was removed"
  mv hello.c.good hello.c
  mv greet.h.good greet.h
  mv square.h.good lib/square.h

  # A tolm error fails the rule, and .DELETE_ON_ERROR removes the partial file.
  cp hello.c hello.c.good
  echo '#error broken on purpose' >> hello.c
  make_it > make.log && fail "make succeeded although tolm failed"
  grep -q 'Illegal # command "error"' make.log || fail "make did not show tolm's error"
  [ "$(grep -c 'Illegal # command' make.log)" = 1 ] || fail "tolm's error was not shown once"
  [ -e hello.i ] && fail "the partial hello.i was left behind"
  mv hello.c.good hello.c
fi

# --- tolm-deps, run from above the example as a build at the top would
cd "$work" || exit 1
expect_same "tolm-deps on make/hello.c" 'hello.o: make/hello.c make/greet.h make/lib/square.h' \
  "$(TOLM="$tolm" make/tolm-deps make/hello.c)"
expect_same "tolm-deps -t" 'all of it: make/hello.c make/greet.h make/lib/square.h' \
  "$(TOLM="$tolm" make/tolm-deps -t 'all of it' make/hello.c)"
# The include search itself makes the list: <name> in the -I directories
# only, "name" first beside its includer; a name that only a skipped group
# or a comment includes is not listed, a header named by a macro is.
mkdir -p deps/inc deps/sub
printf '#include <cfg.h>\n#include "sub/local.h"\n#if 0\n#include "never.h"\n#endif\n/* #include "never.h" */\n#define M "sub/by_macro.h"\n#include M\nint x;\n' > deps/main.c
printf '#define CFG 1\n#include "more.h"\n' > deps/inc/cfg.h
printf '#define MORE 1\n' > deps/inc/more.h
printf '#define LOCAL 1\n' > deps/sub/local.h
printf '#define BY_MACRO 1\n' > deps/sub/by_macro.h
printf '#define NEVER 1\n' > deps/never.h
expect_same "tolm-deps with -I" 'main.o: deps/main.c deps/inc/cfg.h deps/inc/more.h deps/sub/local.h \
 deps/sub/by_macro.h' "$(TOLM="$tolm" make/tolm-deps -Ideps/inc deps/main.c)"
TOLM="$tolm" make/tolm-deps deps/missing.c > deps.out 2> deps.err
[ $? -eq 1 ] || fail "tolm-deps on a missing input does not end with tolm's status 1"
[ -s deps.out ] && fail "tolm-deps on a missing input wrote a rule"
grep -q "Can't open input file" deps.err || fail "tolm-deps did not pass on tolm's message"

# --- the CMake project, with each generator at hand
if command -v cmake > /dev/null; then
  generators=("Unix Makefiles")
  command -v ninja > /dev/null && generators+=(Ninja)
  for generator in "${generators[@]}"; do
    build="$work/cmake-${generator// /-}"
    cp -r "$src/examples" "$build.src"
    rm -f "$work/runs.log"
    if ! out=$(cmake -G "$generator" -S "$build.src" -B "$build" -DTOLM="$work/counting-tolm" 2>&1 &&
               cmake --build "$build" 2>&1); then
      fail "the CMake example did not build with $generator"
      echo "$out"
      continue
    fi
    expect_same "the program built by CMake ($generator)" "$program_output" "$("$build/hello")"
    expect_same "tolm runs of the CMake build ($generator)" 1 "$(runs)"
    # The dependency file that tolm wrote makes a changed header preprocess
    # hello.c again, and nothing else does.
    cmake --build "$build" > /dev/null 2>&1
    expect_same "tolm runs of a CMake build with nothing changed ($generator)" 1 "$(runs)"
    for header in greet.h lib/square.h; do
      touch -d "@$(( $(date +%s) - 100 ))" "$build.src/hello.c" "$build.src/greet.h" "$build.src/lib/square.h"
      touch "$build.src/$header"
      rm -f "$work/runs.log"
      cmake --build "$build" > /dev/null 2>&1 || fail "the CMake build after touching $header failed"
      expect_same "tolm runs after touching $header ($generator)" 1 "$(runs)"
    done
  done
fi

[ $status -eq 0 ] && echo "examples: all checks passed"
exit $status

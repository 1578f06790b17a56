#!/bin/bash
# Builds the example program as a large build does: tolm writes the .i files
# on this machine, and the compiles of those files go elsewhere.
#
# Usage: distributed_build.sh <path to tolm> <source directory> distcc|ccache
#
#   distcc   make -j with CC='distcc cc' compiles the .i files on two distccd
#            servers that the test starts on the loopback address, local
#            fallback off: every compile must be done by a server, and a
#            build whose servers cannot be reached must fail
#   ccache   make -j with CC='ccache cc', twice from a clean tree: the second
#            build's compiles must all be cache hits
#
# The example program gets seven more files beside hello.c, so that there is
# something to spread. Exit status 77 (a skipped test) only where the tools
# are not installed; CI installs them.
set -u

# What tolm reads from the environment is the examples' to set, not the caller's.
unset DEPENDENCIES_OUTPUT SOURCE_DATE_EPOCH TOLM_DIAGNOSTICS

[ $# -eq 3 ] || { echo "usage: $0 <path to tolm> <source directory> distcc|ccache"; exit 2; }
tolm=$(realpath "$1") || exit 2
src=$(realpath "$2") || exit 2
mode=$3
case $mode in
  distcc) tools="distcc distccd make cc" ;;
  ccache) tools="ccache make cc" ;;
  *) echo "usage: $0 <path to tolm> <source directory> distcc|ccache"; exit 2 ;;
esac
for tool in $tools; do
  case $tool in distcc*) package=distcc ;; cc) package=gcc ;; *) package=$tool ;; esac
  command -v "$tool" > /dev/null ||
    { echo "SKIP: $tool is not installed, so the $mode build cannot be tried (on Debian: apt-get install $package)"; exit 77; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/tolm-$mode-XXXXXX") || exit 1
servers=()
# children <pid>: the processes that pid started, from /proc.
children() {
  grep -l "^PPid:[[:space:]]*$1\$" /proc/[0-9]*/status 2> /dev/null | sed 's|^/proc/||; s|/status$||'
}
# Ends each server, the processes it forked to serve first.
stop_servers() {
  local pid child
  for pid in "${servers[@]}"; do
    for child in $(children "$pid"); do kill "$child" 2> /dev/null; done
    kill "$pid" 2> /dev/null
    wait "$pid" 2> /dev/null
  done
  servers=()
}
trap 'stop_servers; rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

cp -r "$src/examples" "$work/tree"
cd "$work/tree" || exit 1
objects=hello.o
for i in 1 2 3 4 5 6 7; do
  printf '#include "lib/square.h"\nint part%d(void) { return SQUARE(%d); }\n' $i $i > part$i.c
  objects+=" part$i.o"
done
count=8
program_output='Hello, world!
7 squared is 49'

# build <CC>: make -j4 of the program from a clean tree; its log is build.log.
build() {
  make -s clean OBJECTS="$objects" > /dev/null 2>&1
  make -j4 TOLM="$tolm" TOLM_DEPS=./tolm-deps OBJECTS="$objects" CC="$1" > build.log 2>&1
}
check_program() {
  [ -x hello ] && [ "$(./hello)" = "$program_output" ] || fail "$1: the program does not print the greeting"
}

if [ $mode = distcc ]; then
  # start_server <log file>: a distccd on a free port of 127.0.0.1; sets port.
  start_server() {
    local log=$1 try pid
    for try in 1 2 3 4 5 6 7 8 9 10; do
      port=$((20000 + RANDOM % 40000))
      distccd --daemon --no-detach --listen 127.0.0.1 --port "$port" --allow 127.0.0.1 \
        --jobs 2 --log-level info --log-stderr 2> "$log" &
      pid=$!
      for _ in $(seq 50); do
        grep -q "listening on 127.0.0.1:$port" "$log" && { servers+=("$pid"); return 0; }
        kill -0 "$pid" 2> /dev/null || break
        sleep 0.1
      done
      kill "$pid" 2> /dev/null; wait "$pid" 2> /dev/null
    done
    echo "FAIL: no distccd could be started on 127.0.0.1"; cat "$log"
    return 1
  }
  start_server "$work/server1.log" || exit 1
  port1=$port
  start_server "$work/server2.log" || exit 1
  port2=$port
  mkdir "$work/distcc"
  # One job at a time on each server, so that make -j spreads the compiles;
  # no compile on this machine when a server fails or cannot be reached.
  export DISTCC_HOSTS="127.0.0.1:$port1/1 127.0.0.1:$port2/1"
  export DISTCC_FALLBACK=0 DISTCC_SKIP_LOCAL_RETRY=1
  export DISTCC_DIR=$work/distcc

  if ! build "distcc cc"; then
    fail "make -j with distcc did not build the program"
    cat build.log
  else
    check_program "the distcc build"
    # Each server logs a summary line for each compile it did.
    done1=$(grep -c 'COMPILE_OK' "$work/server1.log")
    done2=$(grep -c 'COMPILE_OK' "$work/server2.log")
    [ $((done1 + done2)) -eq $count ] ||
      fail "the servers compiled $done1 and $done2 files, not $count together"
    [ "$done1" -gt 0 ] && [ "$done2" -gt 0 ] ||
      fail "one server did all the compiles ($done1 and $done2): make -j did not spread them"
    for object in $objects; do
      grep -q "COMPILE_OK .* ${object%.o}\.i\$" "$work/server1.log" "$work/server2.log" ||
        fail "no server compiled ${object%.o}.i"
    done
  fi

  # With the servers gone the compiles cannot go anywhere, and the build fails.
  stop_servers
  mkdir "$work/distcc-after"
  export DISTCC_DIR=$work/distcc-after
  build "distcc cc" && fail "the build succeeded with no server to compile on: local fallback is on"
  grep -q 'failed to distribute and fallbacks are disabled' build.log ||
    { fail "distcc did not say that it could not distribute"; cat build.log; }
  [ -e hello.o ] && fail "hello.o was compiled although no server could be reached"
  [ $status -eq 0 ] && echo "distcc: $count compiles on two servers ($done1 and $done2), none without them"
else
  export CCACHE_DIR=$work/ccache
  # stat <name>: one counter of the cache since it was last zeroed.
  stat() { ccache --print-stats | awk -v name="$1" '$1 == name { print $2 }'; }
  hits() { echo $(( $(stat direct_cache_hit) + $(stat preprocessed_cache_hit) )); }
  ccache -z > /dev/null
  if ! build "ccache cc"; then
    fail "make -j with ccache did not build the program"
    cat build.log
  else
    check_program "the first ccache build"
    [ "$(stat cache_miss)" -eq $count ] || fail "the first build missed the cache $(stat cache_miss) times, not $count"
    ccache -z > /dev/null
    if ! build "ccache cc"; then
      fail "the second build with ccache failed"
      cat build.log
    else
      check_program "the second ccache build"
      [ "$(hits)" -eq $count ] && [ "$(stat cache_miss)" -eq 0 ] ||
        fail "the second build had $(hits) cache hits and $(stat cache_miss) misses, not $count hits"
    fi
  fi
  [ $status -eq 0 ] && echo "ccache: the second build of $count files was all cache hits"
fi
exit $status

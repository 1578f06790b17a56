# Pieces the fuzzing scripts share; sourced, not run.

# Writes the two small headers that inputs of a campaign may include into a
# folder: a guarded one and one that includes it.
make_scratch() {  # <folder>
  mkdir -p "$1"
  printf '#ifndef A_H\n#define A_H 1\n#define f(x) x\n#endif\n' >"$1/a.h"
  printf '#include "a.h"\n#define B_H A_H\n' >"$1/b.h"
}

# The tolm options of the campaign instance that found an input
# (<campaign>/<instance>/{queue,crashes,hangs}/id:...), one word a line;
# nothing for an input of no instance.
options_of() {  # <campaign> <input>
  local instance
  instance=$(basename "$(dirname "$(dirname "$2")")")
  [ -f "$1/scratch/$instance/options" ] || return 0
  tr -s ' ' '\n' <"$1/scratch/$instance/options" | sed '/^$/d'
}

# Runs tolm once on a copy of an input in a scratch folder of its own, as a
# campaign runs it but with the output kept, and prints the milliseconds it
# took, the bytes of standard output, the bytes of standard error and its
# exit status. A run is stopped after 5 s; each stream is cut at 100 MB,
# which ends the run.
run_once() {  # <tolm> <input> [option ...]
  local tolm=$1 input=$2 dir started ended status
  shift 2
  dir=$(mktemp -d "${TMPDIR:-/tmp}/tolm-fuzz.XXXXXX")
  cp "$input" "$dir/input.c"
  make_scratch "$dir"
  started=$(date +%s%N)
  (
    cd "$dir" || exit 2
    ulimit -v 1048576 -f 102400
    timeout -k 1 5 "$tolm" "$@" input.c >out 2>err
  ) && status=0 || status=$?
  ended=$(date +%s%N)
  echo "$(( (ended - started) / 1000000 )) $(stat -c %s "$dir/out") $(stat -c %s "$dir/err") $status"
  rm -rf "$dir"
}

# An input that includes an endless device (/dev/zero, /dev/urandom, a
# pipe) never ends, by right: the file has no end. Runs tolm on a copy of
# the input for up to a second and prints the device that the run still
# reads from then; prints nothing when the run ended sooner or reads only
# files.
endless_device() {  # <tolm> <input> [option ...]
  local tolm=$1 input=$2 dir pid fd target found=
  shift 2
  dir=$(mktemp -d "${TMPDIR:-/tmp}/tolm-fuzz.XXXXXX")
  cp "$input" "$dir/input.c"
  make_scratch "$dir"
  # Descriptors from 3 on that the shell holds are closed, so that those of
  # the run are the files tolm opened itself.
  (
    cd "$dir" && ulimit -v 1048576 || exit 2
    for fd in /proc/"$BASHPID"/fd/*; do
      fd=${fd##*/}
      [ "$fd" -ge 3 ] && eval "exec $fd<&-" 2>/dev/null
    done
    exec "$tolm" "$@" input.c /dev/null >/dev/null 2>&1
  ) &
  pid=$!
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    sleep 0.1
    kill -0 "$pid" 2>/dev/null || break
  done
  if kill -0 "$pid" 2>/dev/null; then
    # The input itself is standard input and the output standard output:
    # an included file is a descriptor from 3 on.
    for fd in /proc/"$pid"/fd/*; do
      [ "${fd##*/}" -ge 3 ] || continue
      target=$(readlink "$fd") || continue
      if [ "$target" != /dev/null ] && { [ -c "$fd" ] || [ -p "$fd" ]; }; then
        found=$target
        break
      fi
    done
    kill -KILL "$pid" 2>/dev/null
  fi
  wait "$pid" 2>/dev/null || true
  rm -rf "$dir"
  [ -z "$found" ] || echo "$found"
}

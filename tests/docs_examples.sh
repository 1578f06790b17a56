#!/bin/bash
# Runs the examples of the README and of the manual pages, so that what
# they show stays what tolm does.
#
# Usage: docs_examples.sh <path to tolm> <source directory> [<e2e_runner>]
#
# Every code block of a document carries a marker on the line before it
# that says what to do with it, and a block without one fails the test, so
# that a new example cannot be left out unnoticed. In README.md a marker is
# an HTML comment, <!-- example: KIND ARGS -->, before a fenced block; in a
# manual page it is a comment line, .\" example: KIND ARGS, before a .nf
# block, whose text is read with the escapes of the page undone. KIND is:
#
#   run [in DIR]       the block is run with bash in DIR (the tree's top by
#                      default) and must succeed; where its lines start with
#                      "$ ", it is a transcript: each such command's output
#                      (standard output and error) must be the lines after it
#   output COMMAND     the block is exactly what COMMAND (run with bash at the
#                      tree's top) writes on standard output and error
#   file PATH          the block is written to PATH, for what follows
#   excerpt PATH       the block's lines stand in that order in the source
#                      file PATH, with others between them allowed
#   skip REASON        not run, for the reason given
#
# A hidden check is a marker of kind sh that holds a script itself: in
# README.md the lines up to the one that is just "-->", in a manual page
# the comment lines up to ".\" end", each without its ".\" ". It runs with
# bash -e at the tree's top and must succeed.
#
# Each document is run in a scratch tree of its own that holds a copy of
# examples/ and build/tolm, the tolm under test, with a directory holding
# tolm (and tolm-deps, where the examples have it) first on the PATH. The
# items of a document run in their order, so a file written by one is there
# for the next. TOLM is the tolm under test and E2E_RUNNER the case runner.
set -u

# What tolm reads from the environment is the examples' to set, not the caller's.
unset DEPENDENCIES_OUTPUT SOURCE_DATE_EPOCH TOLM_DIAGNOSTICS

[ $# -ge 2 ] || { echo "usage: $0 <path to tolm> <source directory> [<e2e_runner>]"; exit 2; }
tolm=$(realpath "$1") || exit 2
src=$(realpath "$2") || exit 2
runner=${3:+$(realpath "$3")}
work=$(mktemp -d "${TMPDIR:-/tmp}/tolm-docs-XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }
checked=0

# The awk functions both splitters share. item(line) starts the next item,
# which starts at that line; open_block(line) starts a code block that
# opens at that line, an item of the kind of the marker before it, if any.
split_common='
    function item(line) { n++; file = sprintf("%s/%03d", dir, n); print line > (file ".line"); close(file ".line") }
    function open_block(line) {
      state = "block"; marked = pending != ""
      if (marked) {
        item(line + 1); print pending > (file ".kind"); close(file ".kind")
        printf "" > (file ".body")
      } else print "unmarked " line
      pending = ""
    }
'

# split_markdown <file> <item directory>: writes, for each item, N.kind (the
# marker's kind and arguments), N.body and N.line (where the item starts),
# and prints "unmarked LINE" for each code block without a marker.
split_markdown() {
  awk -v dir="$2" "$split_common"'
    state == "sh" {
      if ($0 == "-->") { state = ""; close(file ".body"); next }
      print > (file ".body"); next
    }
    state == "block" {
      if ($0 ~ /^```[ \t]*$/) { state = ""; if (marked) close(file ".body"); next }
      if (marked) print > (file ".body")
      next
    }
    /^<!-- example: sh[ \t]*$/ {
      item(NR); print "sh" > (file ".kind"); close(file ".kind")
      printf "" > (file ".body"); state = "sh"; next
    }
    /^<!-- example: .* -->[ \t]*$/ {
      pending = $0
      sub(/^<!-- example: /, "", pending); sub(/ -->[ \t]*$/, "", pending)
      next
    }
    /^```/ { open_block(NR); next }
    /[^ \t]/ { pending = "" }
  ' "$1"
}

# split_roff <file> <item directory>: the same for a manual page.
split_roff() {
  awk -v dir="$2" "$split_common"'
    # The page as its reader sees it: the escapes that the pages use undone.
    function text(s) {
      gsub(/\\-/, "-", s); gsub(/\\\(dq/, "\"", s); gsub(/\\\(aq/, "\047", s)
      gsub(/\\f[BIRP]/, "", s); gsub(/\\&/, "", s); gsub(/\\e/, "\\", s)
      return s
    }
    state == "sh" {
      if ($0 == ".\\\" end") { state = ""; close(file ".body"); next }
      line = $0; sub(/^\.\\" ?/, "", line); print line > (file ".body"); next
    }
    state == "block" {
      if ($0 == ".fi") { state = ""; if (marked) close(file ".body"); next }
      if (marked) print text($0) > (file ".body")
      next
    }
    /^\.\\" example: sh[ \t]*$/ {
      item(NR); print "sh" > (file ".kind"); close(file ".kind")
      printf "" > (file ".body"); state = "sh"; next
    }
    /^\.\\" example: / { pending = $0; sub(/^\.\\" example: /, "", pending); next }
    /^\.nf/ { open_block(NR); next }
    # Requests that only lay out the page keep a marker for the block.
    /^\.(RS|RE|PP|TP|IP|br|sp)([ \t]|$)/ { next }
    /[^ \t]/ { pending = "" }
  ' "$1"
}

# run_transcript <what> <body file>: each "$ command" is run and its output
# compared with the lines that follow it.
run_transcript() {
  local what=$1 body=$2 command= expected= have=0 line got
  check() {
    [ $have = 1 ] || return 0
    # $(...) drops the newlines at the end of the output; so do the lines.
    while [[ "$expected" == *$'\n' ]]; do expected=${expected%$'\n'}; done
    got=$(bash -c "$command" 2>&1)
    [ "$got" = "$expected" ] ||
      { fail "$what: the output of \"$command\""; diff <(printf '%s\n' "$expected") <(printf '%s\n' "$got"); }
  }
  while IFS= read -r line || [ -n "$line" ]; do
    if [[ "$line" == '$ '* ]]; then
      check
      command=${line#\$ }; expected=; have=1
    elif [ $have = 1 ]; then
      expected+=${expected:+$'\n'}$line
    fi
  done < "$body"
  check
}

# run_script <file>: runs it with bash -e, and names the command that failed.
run_script() {
  bash -e -c 'trap '\''echo "line $LINENO failed: $BASH_COMMAND"'\'' ERR; . "$1"' run_script "$1"
}

# run_item <what> <kind and arguments> <body file> <tree>
run_item() {
  local what=$1 marker=$2 body=$3 tree=$4 kind args dir got
  kind=${marker%% *}
  args=${marker#"$kind"}; args=${args# }
  case $kind in
    sh)
      (cd "$tree" && run_script "$body") > "$work/sh.log" 2>&1 ||
        { fail "$what: the hidden check failed"; cat "$work/sh.log"; } ;;
    run)
      dir=$tree
      if [[ "$args" == in\ * ]]; then dir=$tree/${args#in }; fi
      if grep -q '^\$ ' "$body"; then
        (cd "$dir" && status=0 && run_transcript "$what" "$body"; exit $status) || status=1
      else
        (cd "$dir" && run_script "$body") > "$work/run.log" 2>&1 ||
          { fail "$what: the commands failed"; cat "$work/run.log"; }
      fi ;;
    output)
      [ -n "$args" ] || { fail "$what: output names no command"; return; }
      got=$(cd "$tree" && bash -c "$args" 2>&1)
      [ "$got" = "$(cat "$body")" ] ||
        { fail "$what: not the output of \"$args\""; diff "$body" <(printf '%s\n' "$got"); } ;;
    file)
      [ -n "$args" ] || { fail "$what: file names no path"; return; }
      mkdir -p "$(dirname "$tree/$args")" && cp "$body" "$tree/$args" ;;
    excerpt)
      [ -f "$src/$args" ] || { fail "$what: no file $args"; return; }
      # Each line of the block must come, in order, after the one before.
      awk 'NR == FNR { want[++n] = $0; next } i < n && $0 == want[i + 1] { i++ }
           END { if (i < n) { print "not found in order: " want[i + 1]; exit 1 } }' \
        "$body" "$src/$args" > "$work/excerpt.log" ||
        { fail "$what: not an excerpt of $args"; cat "$work/excerpt.log"; } ;;
    skip) [ -n "$args" ] || fail "$what: skip gives no reason" ;;
    *) fail "$what: unknown kind \"$kind\"" ;;
  esac
}

# check_document <path below the source directory> <markdown|roff>
check_document() {
  local doc=$1 items=$work/items/$1 tree=$work/trees/$1 bin=$work/bin/$1 item unmarked
  mkdir -p "$items" "$tree/build" "$bin"
  cp -r "$src/examples" "$tree/examples"
  ln -s "$tolm" "$tree/build/tolm"
  ln -s "$tolm" "$bin/tolm"
  [ -f "$src/examples/tolm-deps" ] && ln -s "$src/examples/tolm-deps" "$bin/tolm-deps"
  unmarked=$("split_$2" "$src/$doc" "$items")
  for line in ${unmarked//unmarked /}; do
    fail "$doc:$line: a code block without an example marker (the kinds are told at the top of tests/docs_examples.sh)"
  done
  for item in "$items"/*.kind; do
    [ -e "$item" ] || continue
    item=${item%.kind}
    PATH=$bin:$PATH TOLM=$tolm E2E_RUNNER=$runner \
      run_item "$doc:$(cat "$item.line")" "$(cat "$item.kind")" "$item.body" "$tree"
    checked=$((checked + 1))
  done
}

check_document README.md markdown
for page in "$src"/man/*.1.in; do
  check_document "man/$(basename "$page")" roff
done

[ $checked -gt 0 ] || fail "no example found"
[ $status -eq 0 ] && echo "docs: all $checked examples agree with tolm"
exit $status

#!/bin/bash
# Loads the messages that TOLM_DIAGNOSTICS=gnu gives for an error in a
# header, an error inside macro expansions and a fatal include error into
# vim's quickfix list with vim's default 'errorformat', and checks that each
# is an entry at the right file and line. Without vim, the lines are matched
# in turn against regular expressions equal to the patterns of that default
# 'errorformat' that such lines can meet, in vim's order.
#
# Usage: gnu_diagnostics_vim.sh <path to tolm>
set -u

[ $# -eq 1 ] || { echo "usage: $0 <path to tolm>"; exit 2; }
tolm=$(realpath "$1") || exit 2
work=$(mktemp -d "${TMPDIR:-/tmp}/tolm-vim-XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir inc

printf 'int a;\n#include "inc/outer.h"\nint b;\n' > main.c
printf '/* outer */\n#include "inner.h"\n' > inc/outer.h
printf '#bad\n#define CAT(a,b) a##b\n#define USE CAT(x,y)\nint i = USE;\n#include "missing.h"\n' > inc/inner.h
TOLM_DIAGNOSTICS=gnu "$tolm" main.c > /dev/null 2> messages.txt
[ $? -eq 1 ] || { echo "FAIL: tolm did not end with status 1"; exit 1; }

# The entries as "file:line: text", one a line.
expected='inc/inner.h:1: error: Illegal # command "bad"
inc/inner.h:2: warning: Strange character after # (35.)
inc/inner.h:4: error: Strange character (30.) after #
inc/inner.h:4: note: in expansion of macro '\''CAT'\''
inc/inner.h:4: note: in expansion of macro '\''USE'\''
inc/inner.h:5: fatal error: Cannot open include file "missing.h"'

if command -v vim > /dev/null; then
  how="vim's quickfix list"
  # -u NONE: no vimrc, so 'errorformat' has its default value.
  vim -es -N -u NONE -i NONE \
    -c 'cgetfile messages.txt' \
    -c 'call writefile(map(filter(getqflist(), "v:val.valid"), {_, e -> bufname(e.bufnr) . ":" . e.lnum . ":" . e.text}), "entries.txt")' \
    -c 'qa!' < /dev/null > /dev/null 2>&1
  [ -f entries.txt ] || { echo "FAIL: vim wrote no entries"; cat messages.txt; exit 1; }
  got=$(cat entries.txt)
else
  how="the patterns of vim's default errorformat"
  # A file name is made of the characters of vim's default 'isfname'.
  f='([-A-Za-z0-9/._+,#$%~=@]+)'
  got=
  while IFS= read -r line; do
    # %*[^"]"%f"%*\D%l: %m and "%f"%*\D%l: %m come first.
    if [[ $line =~ ^[^\"]*\"$f\"[^0-9]*([0-9]+):\ (.*)$ ]] || [[ $line =~ ^\"$f\"[^0-9]*([0-9]+):\ (.*)$ ]]; then
      got+="${BASH_REMATCH[1]}:${BASH_REMATCH[2]}:${BASH_REMATCH[3]}"$'\n'
    # The %-G patterns drop these lines.
    elif [[ $line =~ ^In\ file\ included\ from\ $f:[0-9]+(:[0-9]+)?[:,]?$ ]] || [[ $line =~ ^\ +from\ $f:[0-9]+(:[0-9]+)?[:,]?$ ]]; then
      :
    # %f:%l:%c:%m, then %f(%l):%m, then %f:%l:%m.
    elif [[ $line =~ ^$f:([0-9]+):([0-9]+):(.*)$ ]]; then
      got+="${BASH_REMATCH[1]}:${BASH_REMATCH[2]}:${BASH_REMATCH[4]}"$'\n'
    elif [[ $line =~ ^$f\(([0-9]+)\):(.*)$ ]] || [[ $line =~ ^$f:([0-9]+):(.*)$ ]]; then
      got+="${BASH_REMATCH[1]}:${BASH_REMATCH[2]}:${BASH_REMATCH[3]}"$'\n'
    fi
  done < messages.txt
  got=${got%$'\n'}
fi

if [ "$got" != "$expected" ]; then
  echo "FAIL: the entries of $how differ from what was reported"
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$got")
  echo "--- the messages:"
  cat messages.txt
  exit 1
fi
echo "gnu diagnostics: every message is an entry of $how at its file and line"

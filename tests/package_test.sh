#!/bin/bash
# Builds the Debian package and the tarball from a build tree, unpacks both
# in a scratch directory, checks their contents and metadata, and runs the
# unpacked tolm and tolm-deps on the example program they ship.
#
# Usage: package_test.sh <build directory> <source directory>
# Exit status 77 (a skipped test) only when cpack or dpkg-deb is missing.
set -u

[ $# -eq 2 ] || { echo "usage: $0 <build directory> <source directory>"; exit 2; }
build=$(realpath "$1") || exit 2
src=$(realpath "$2") || exit 2
for tool in cpack dpkg-deb; do
  command -v "$tool" > /dev/null || { echo "SKIP: $tool is not installed, no package can be built"; exit 77; }
done
# The package's dependencies are computed from the binary with these two.
for tool in dpkg-shlibdeps file; do
  command -v "$tool" > /dev/null ||
    { echo "FAIL: $tool is not installed (on Debian: apt-get install dpkg-dev file)"; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/tolm-package-XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
[ -n "$version" ] || { echo "FAIL: no package version in $build/CPackConfig.cmake"; exit 1; }

if ! cpack --config "$build/CPackConfig.cmake" -G "DEB;TGZ" -B "$work/out" > "$work/cpack.log" 2>&1; then
  echo "FAIL: cpack did not build the packages"
  cat "$work/cpack.log"
  exit 1
fi
deb=$(ls "$work"/out/tolm_"$version"_*.deb 2>/dev/null)
tgz=$(ls "$work"/out/tolm-"$version"-*.tar.gz 2>/dev/null)
[ -f "$deb" ] || { echo "FAIL: no .deb for version $version"; ls "$work/out"; exit 1; }
[ -f "$tgz" ] || { echo "FAIL: no .tar.gz for version $version"; ls "$work/out"; exit 1; }

# --- the package's metadata
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tolm ] || fail "Package is \"$(field Package)\""
[ "$(field Version)" = "$version" ] || fail "Version is \"$(field Version)\", not $version"
[ "$(field Section)" = devel ] || fail "Section is \"$(field Section)\""
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^\>]+@[^\>]+\>$ ]] || fail "Maintainer \"$(field Maintainer)\" is not \"Name <address>\""
[[ "$(field Depends)" =~ (^|, )libc6\ \(\>=\ [0-9.]+\) ]] ||
  fail "Depends \"$(field Depends)\" was not computed from the binary (is dpkg-shlibdeps installed?)"
[ "$(field Description | head -n 1)" = "stand-alone C preprocessor" ] || fail "Description summary is \"$(field Description | head -n 1)\""
[ "$(field Description | wc -l)" -gt 2 ] || fail "Description has no long text"

# check_copyright <what> <file>: the copyright file is in Debian's
# machine-readable format, and its licence text is that of LICENSE.
check_copyright() {
  local what=$1 file=$2
  [ -f "$file" ] || return
  [ "$(head -n 1 "$file")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
    fail "$what: the copyright file does not name its format"
  for field in 'Upstream-Name: tolm' 'Source: .' 'Files: \*' 'Copyright: .' 'License: Expat'; do
    grep -q "^$field" "$file" || fail "$what: the copyright file has no \"$field\" line"
  done
  local holders
  holders=$(sed -n 's/^Copyright (c) //p' "$src/LICENSE")
  grep -qx "Copyright: $holders" "$file" || fail "$what: the copyright file does not name \"$holders\""
  # The licence field's text, its one-blank indent and " ." lines undone.
  cmp -s <(sed -n '/^License: Expat$/,$p' "$file" | sed '1d; s/^ //; s/^\.$//') \
         <(sed -n '/^Permission/,$p' "$src/LICENSE") ||
    fail "$what: the licence text of the copyright file is not that of LICENSE"
}

# check_tree <what> <unpacked prefix>: the files, then the example run.
check_tree() {
  local what=$1 root=$2 docs=$2/share/doc/tolm
  for f in bin/tolm bin/tolm-deps share/man/man1/tolm.1.gz share/man/man1/tolm-deps.1.gz \
           share/doc/tolm/README.md share/doc/tolm/NEWS.md share/doc/tolm/changelog.gz share/doc/tolm/copyright \
           share/doc/tolm/examples/Makefile share/doc/tolm/examples/hello.c; do
    [ -f "$root/$f" ] || fail "$what lacks $f"
  done
  [ -x "$root/bin/tolm" ] || { fail "$what: bin/tolm is not executable"; return; }
  if command -v readelf > /dev/null; then
    local sections
    sections=$(readelf -S -W "$root/bin/tolm")
    grep -q '\.symtab' <<< "$sections" && fail "$what: bin/tolm is not stripped"
    grep -q '\.comment' <<< "$sections" && fail "$what: bin/tolm keeps its .comment section"
    readelf -d "$root/bin/tolm" | grep -q 'FLAGS.*BIND_NOW' || fail "$what: bin/tolm is not linked with -z now"
    readelf -l -W "$root/bin/tolm" | grep -q GNU_RELRO || fail "$what: bin/tolm has no read-only relocations"
  fi
  check_copyright "$what" "$root/share/doc/tolm/copyright"
  cmp -s "$docs/README.md" "$src/README.md" || fail "$what: README.md differs from the source's"
  for page in tolm tolm-deps; do
    zcat "$root/share/man/man1/$page.1.gz" | head -n 1 | grep -q "\"tolm $version\"" ||
      fail "$what: the manual page of $page does not show version $version"
  done
  zcat "$root/share/doc/tolm/changelog.gz" | head -n 1 | grep -q "^tolm ($version) " ||
    fail "$what: the change log does not start with version $version"

  local expected='#line 1 "hello.c"
#line 8 "greet.h"
int printf(const char *format, ...);
#line 11 "hello.c"
int main(void)
{



printf("%s, %s!\n", "Hello", "world");

printf("%d squared is %d\n", 7, ((7) * (7)));
return 0;
}'
  local got
  got=$(cd "$docs/examples" && "$root/bin/tolm" hello.c 2> "$work/stderr")
  [ $? -eq 0 ] || fail "$what: tolm failed on the example"
  [ -s "$work/stderr" ] && { fail "$what: tolm wrote diagnostics"; cat "$work/stderr"; }
  [ "$got" = "$expected" ] || { fail "$what: tolm's output on the example"; diff <(echo "$expected") <(echo "$got"); }
  got=$(cd "$docs/examples" && TOLM="$root/bin/tolm" "$root/bin/tolm-deps" hello.c)
  [ "$got" = 'hello.o: hello.c greet.h lib/square.h' ] || fail "$what: tolm-deps writes \"$got\""
  if command -v "${CC:-cc}" > /dev/null; then
    (cd "$docs/examples" && "$root/bin/tolm" hello.c | "${CC:-cc}" -x c - -o "$work/hello") || fail "$what: the output does not compile"
    [ "$("$work/hello")" = $'Hello, world!\n7 squared is 49' ] || fail "$what: the example program prints the wrong text"
  fi
}

dpkg-deb -x "$deb" "$work/deb" || fail "dpkg-deb could not unpack the package"
check_tree "the .deb" "$work/deb/usr"
[ -f "$work/deb/usr/share/doc/tolm/copyright" ] || fail "the .deb has no usr/share/doc/tolm/copyright"

# lintian, where it is installed, finds nothing to report at any level but
# the address of a maintainer given with -DTOLM_MAINTAINER that is no real one.
# A package of a Debug or sanitizer build is no release: its binary is built
# without the checked library functions. No build type is a Release build.
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
build_type=$(cached CMAKE_BUILD_TYPE)
build_type=${build_type:-Release}
sanitized=$(cached TOLM_SANITIZE)
if [[ ! "$build_type" =~ ^(Release|RelWithDebInfo|MinSizeRel)$ || "$sanitized" =~ ^(ON|1|TRUE|YES|Y)$ ]]; then
  echo "a $build_type build with TOLM_SANITIZE=$sanitized: the .deb was not checked with lintian"
elif command -v lintian > /dev/null; then
  lintian --display-info --pedantic --display-experimental --tag-display-limit 0 "$deb" \
    > "$work/lintian.log" 2>&1
  tags=$(grep -E '^[EWIPX]: ' "$work/lintian.log" |
         grep -v -E "^E: tolm: bogus-mail-host(-in-debian-changelog)? ")
  [ -z "$tags" ] || { fail "lintian reports on the .deb"; echo "$tags"; }
else
  echo "lintian is not installed: the .deb was not checked with it"
fi

mkdir "$work/tgz" && tar -xzf "$tgz" -C "$work/tgz" || fail "tar could not unpack the tarball"
check_tree "the tarball" "$(echo "$work"/tgz/tolm-"$version"-*)"

[ $status -eq 0 ] && echo "package: $(basename "$deb") and $(basename "$tgz") hold what they should"
exit $status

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

# check_tree <what> <unpacked prefix>: the files, then the example run.
check_tree() {
  local what=$1 root=$2 docs=$2/share/doc/tolm
  for f in bin/tolm bin/tolm-deps share/man/man1/tolm.1.gz share/man/man1/tolm-deps.1.gz \
           share/doc/tolm/README.md share/doc/tolm/NEWS.md share/doc/tolm/changelog.gz share/doc/tolm/copyright \
           share/doc/tolm/examples/Makefile share/doc/tolm/examples/hello.c; do
    [ -f "$root/$f" ] || fail "$what lacks $f"
  done
  [ -x "$root/bin/tolm" ] || { fail "$what: bin/tolm is not executable"; return; }
  if command -v readelf > /dev/null && readelf -S "$root/bin/tolm" | grep -q '\.symtab'; then
    fail "$what: bin/tolm is not stripped"
  fi
  cmp -s "$root/share/doc/tolm/copyright" "$src/LICENSE" || fail "$what: the copyright file is not the licence"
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
  [ "$got" = $'hello.c\ngreet.h\nlib/square.h' ] || fail "$what: tolm-deps lists \"$got\""
  if command -v "${CC:-cc}" > /dev/null; then
    (cd "$docs/examples" && "$root/bin/tolm" hello.c | "${CC:-cc}" -x c - -o "$work/hello") || fail "$what: the output does not compile"
    [ "$("$work/hello")" = $'Hello, world!\n7 squared is 49' ] || fail "$what: the example program prints the wrong text"
  fi
}

dpkg-deb -x "$deb" "$work/deb" || fail "dpkg-deb could not unpack the package"
check_tree "the .deb" "$work/deb/usr"
[ -f "$work/deb/usr/share/doc/tolm/copyright" ] || fail "the .deb has no usr/share/doc/tolm/copyright"

mkdir "$work/tgz" && tar -xzf "$tgz" -C "$work/tgz" || fail "tar could not unpack the tarball"
check_tree "the tarball" "$(echo "$work"/tgz/tolm-"$version"-*)"

[ $status -eq 0 ] && echo "package: $(basename "$deb") and $(basename "$tgz") hold what they should"
exit $status

#!/usr/bin/env bash
# The program as an administrator installs it: `cmake --install` into a fresh
# prefix, and the Debian package unpacked into a folder; each copy must run
# `quillet -h` there (banner and help, exit code 1), and the package must name
# the libraries it needs and recommend the SQL Server driver.
set -euo pipefail
source_dir="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

deb="$(QUILLET_PACKAGE_BUILD_DIR="$work/build" bash "$source_dir/scripts/package")"
[ -f "$deb" ] || fail "no package written"

help_runs() {  # $1: the quillet to run
  local cwd="$work/run.$RANDOM"
  mkdir -p "$cwd"
  local out rc=0
  out="$(cd "$cwd" && "$1" -h </dev/null)" || rc=$?
  [ "$rc" -eq 1 ] || fail "$1 -h ended with $rc, not 1"
  grep -qx "Corvane Tessaly v6.5.0.1" <<<"$out" || fail "$1 -h printed no banner: $out"
  grep -qx "Valid Command Line parameters:" <<<"$out" || fail "$1 -h printed no help"
  [ -s "$cwd/quillet.log" ] || fail "$1 -h wrote no quillet.log"
}

cmake --install "$work/build" --prefix "$work/prefix" >/dev/null
help_runs "$work/prefix/bin/quillet"
[ -f "$work/prefix/share/doc/quillet/README.md" ] || fail "README.md not installed"

dpkg-deb -x "$deb" "$work/unpacked"
help_runs "$work/unpacked/usr/bin/quillet"
files="$(dpkg-deb -c "$deb" | awk '{print $6}')"
grep -q 'standin\|_test\|fixtures' <<<"$files" && fail "the package carries test files: $files"

depends="$(dpkg-deb -f "$deb" Depends)"
# Every library the program loads must come from a package that Depends names;
# unixODBC's driver manager above all (zlib joins once the archive restore links it).
grep -q '\blibodbc2\b' <<<"$depends" || fail "Depends lacks libodbc2: $depends"
for needed in $(readelf -d "$work/unpacked/usr/bin/quillet" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
  path="$(ldconfig -p | awk -v lib="$needed" '$1 == lib && /x86-64/ && !found {print $NF; found = 1}')"
  [ -n "$path" ] || fail "cannot find $needed"
  owner="$(dpkg -S "$(readlink -f "$path")" 2>/dev/null | head -1 | cut -d: -f1)" ||
    owner="$(dpkg -S "$path" | head -1 | cut -d: -f1)"
  grep -q "\b$owner\b" <<<"$depends" || fail "Depends lacks $owner (for $needed): $depends"
done
[ "$(dpkg-deb -f "$deb" Recommends)" = "tdsodbc" ] || fail "Recommends is not tdsodbc"
echo "package $(basename "$deb"): Depends: $depends"

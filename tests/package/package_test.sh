#!/usr/bin/env bash
# The program as an administrator installs it: `cmake --install` into a fresh
# prefix, and the Debian package unpacked into a folder; each copy must run
# `quillet -h` there (banner and help, exit code 1), and the package must name
# the libraries it needs and recommend the SQL Server driver, carry what a
# Debian system tool carries (control fields, copyright, changelog, a stripped
# program, the manual page, an example registry file, the settings folder for
# root alone) and pass lintian.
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
# The settings folder belongs to the package alone: an install into a prefix
# makes none, in the prefix or in the system's /etc.
[ ! -e "$work/prefix/etc" ] || fail "cmake --install made $work/prefix/etc"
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

# The control fields.
[ "$(dpkg-deb -f "$deb" Version)" = "6.5.0.1" ] || fail "Version is $(dpkg-deb -f "$deb" Version), not 6.5.0.1"
description="$(dpkg-deb -f "$deb" Description)"
grep -q ';' <<<"$description" && fail "the description holds a ';' (a CMake list joined): $description"
[ "$(wc -l <<<"$description")" -ge 2 ] || fail "the description has no long part: $description"
maintainer="$(dpkg-deb -f "$deb" Maintainer)"
grep -qE '^[^<>]+ <[^@<> ]+@[^@<> ]+\.[a-z]+>$' <<<"$maintainer" || fail "Maintainer is no name and address: $maintainer"
grep -qi 'localhost' <<<"$maintainer" && fail "Maintainer is a local address: $maintainer"

# The files beside the program.
doc="$work/unpacked/usr/share/doc/quillet"
grep -q '^Copyright: ' "$doc/copyright" || fail "no copyright notice in $doc/copyright"
gzip -t "$doc/changelog.gz" || fail "changelog.gz is not gzip"
head -1 <(gzip -dc "$doc/changelog.gz") | grep -qx 'quillet (6.5.0.1) stable; urgency=medium' ||
  fail "the changelog does not open with release 6.5.0.1"
gzip -dc "$doc/changelog.gz" | grep -qF -- " -- $maintainer  " || fail "the changelog is not signed by $maintainer"
readelf -S "$work/unpacked/usr/bin/quillet" | grep -qE '\.symtab|\.debug_' && fail "usr/bin/quillet is not stripped"

# The settings folder: root's alone, and empty (the administrator brings the
# key and the registry file, so an upgrade of the package never replaces them).
etc_line="$(dpkg-deb -c "$deb" | awk '$6 == "./etc/corvane-tessaly/"')"
[[ "$etc_line" == "drwx------ root/root "* ]] || fail "etc/corvane-tessaly/ is not root's with mode 0700: $etc_line"
[ -z "$(dpkg-deb -c "$deb" | awk '$6 ~ /^\.\/etc\/corvane-tessaly\/./')" ] || fail "the package puts files into /etc/corvane-tessaly/"
[ -z "$(dpkg-deb -I "$deb" conffiles 2>/dev/null)" ] || fail "the package has conffiles"

# The manual page renders without warnings, has its sections, and names every
# switch that the program's help lists and every variable of README's settings.
man_page="$work/unpacked/usr/share/man/man1/quillet.1.gz"
manual="$(MANWIDTH=100 man --warnings -l "$man_page" 2>"$work/man.err")" || fail "man cannot show $man_page"
[ ! -s "$work/man.err" ] || fail "the manual page has faults: $(cat "$work/man.err")"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT FILES "EXIT STATUS" EXAMPLE; do
  grep -qx "$section" <<<"$manual" || fail "the manual page has no $section section"
done
help="$(cd "$work" && "$work/unpacked/usr/bin/quillet" -h </dev/null)" || true
for switch in $(sed -n "s/^Switch '\(-.\)' : .*/\1/p" <<<"$help"); do
  grep -qE "^ {7}$switch( |$)" <<<"$manual" || fail "the manual page does not describe $switch"
done
for variable in $(sed -n 's/^| `\(TESSALY_[A-Z_]*\)` |.*/\1/p' "$source_dir/README.md"); do
  grep -qE "^ {7}$variable( |$)" <<<"$manual" || fail "the manual page does not describe $variable"
done
for code in 0 1 2 3 4 99 100 101; do
  grep -qE "^ {7}$code( |$)" <<<"$manual" || fail "the manual page does not describe exit code $code"
done

# The example registry file is one the program reads: with its server pointed
# at a closed loopback port and no protection key, a plan run reads dbVersion
# from it and stops at the missing key, before any connection.
example="$doc/examples/registry.reg.example"
mkdir "$work/example"
sed 's/SERVER=db\.example;PORT=1433/SERVER=127.0.0.1;PORT=1/' "$example" >"$work/example/registry.reg"
grep -q 'SERVER=127.0.0.1;PORT=1;' "$work/example/registry.reg" || fail "the example names no server to replace"
rc=0
out="$(cd "$work/example" && TESSALY_REGISTRY="$work/example/registry.reg" \
  TESSALY_PROTECTION_KEY_FILE="$work/example/none.key" "$work/unpacked/usr/bin/quillet" -n </dev/null 2>&1)" || rc=$?
grep -qx 'Found Database version : 6.1.0.0' <<<"$out" || fail "the example registry file was not read: $out"
grep -q 'TESSALY_PROTECTION_KEY_FILE' <<<"$out" || fail "the run with the example did not stop at the key: $out"
[ "$rc" -ne 0 ] || fail "the run with the example and no key ended with 0"

# Lintian's verdict: no error and no warning (its notes are shown).
command -v lintian >/dev/null || fail "lintian is not installed (scripts/setup installs it)"
lintian_rc=0
lintian_out="$(lintian --info --fail-on error,warning "$deb" 2>&1)" || lintian_rc=$?
grep -v 'running with root privileges' <<<"$lintian_out" >&2 || true
[ "$lintian_rc" -eq 0 ] || fail "lintian found errors or warnings in $(basename "$deb"): $lintian_out"
echo "package $(basename "$deb"): Depends: $depends"

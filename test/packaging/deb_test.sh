#!/usr/bin/env bash
# Tests a Debian package built by dpkg-buildpackage: its control fields, that
# it holds exactly what `cmake --install` installs from the build that made
# it (pages compressed) plus Debian's changelog and copyright, that its
# md5sums cover every file, that each packaged program, unpacked with
# dpkg -x, answers from a home made from the packaged example table, and
# that the packaged bash completions complete with the packaged checker.
#
#   deb_test.sh DEB BUILD-DIR EXAMPLE-DIR
# BUILD-DIR is the CMake build directory that dh left (obj-<triplet>).
set -euo pipefail

deb=$1 build=$2 example=$3
# shellcheck source=test/packaging/testlib.sh
. "$(dirname "$0")/testlib.sh"

cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
version=$(cache CMAKE_PROJECT_VERSION)
summary=$(cache CMAKE_PROJECT_DESCRIPTION)
[[ -n $version ]] || fail "no project version in $build/CMakeCache.txt"

field() { dpkg-deb -f "$deb" "$1"; }
arch=$(dpkg --print-architecture)
[[ $(field Package) == kova-devices ]] || fail "Package: $(field Package)"
[[ $(field Version) == "$version" ]] ||
  fail "Version: $(field Version), but the project is at $version"
[[ $(field Architecture) == "$arch" ]] || fail "Architecture: $(field Architecture)"
[[ $(field Section) == utils ]] || fail "Section: $(field Section)"
[[ $(field Maintainer) == *' <'*@*.*'>' ]] || fail "Maintainer: $(field Maintainer)"
[[ $(field Depends) =~ (^|, )libc6\ \(\>=\ [0-9] ]] ||
  fail "Depends lacks a versioned libc6: $(field Depends)"
[[ $(field Description | head -n 1) == "$summary" ]] ||
  fail "Description: '$(field Description | head -n 1)', but the project says '$summary'"

# What the package must hold: the install tree of the same build under /usr,
# with the manual pages compressed, and Debian's two documents.
DESTDIR=$tmp/stage cmake --install "$build" --prefix /usr >"$tmp/install.log" || {
  cat "$tmp/install.log" >&2
  exit 1
}
expected=$( (
  cd "$tmp/stage" && find . -type f | sed 's|^\./||; s|^usr/share/man/.*|&.gz|'
  echo usr/share/doc/kova-devices/changelog.gz
  echo usr/share/doc/kova-devices/copyright
) | sort)
dpkg -x "$deb" "$tmp/root"
packaged=$(cd "$tmp/root" && find . -type f | sed 's|^\./||' | sort)
[[ $packaged == "$expected" ]] ||
  fail "the package's files differ from the install tree's:
$(diff <(echo "$expected") <(echo "$packaged") || true)"
[[ ! -e $tmp/root/etc && ! -e $tmp/root/usr/etc ]] ||
  fail "the package holds an etc directory"

dpkg-deb -e "$deb" "$tmp/control"
summed=$(awk '{ print $2 }' "$tmp/control/md5sums" | sort)
[[ $summed == "$packaged" ]] || fail "md5sums does not list every file:
$(diff <(echo "$packaged") <(echo "$summed") || true)"
(cd "$tmp/root" && md5sum --quiet -c "$tmp/control/md5sums") >&2 ||
  fail "md5sums does not match the files"

mkdir -p "$tmp/home/etc"
cp "$tmp/root/usr/share/doc/kova-devices/examples/Devices" "$tmp/home/etc/"
cmp -s "$example/etc/Devices" "$tmp/home/etc/Devices" ||
  fail "the packaged example differs from $example/etc/Devices"

# One row per packaged program: its name, its arguments and what it must
# print on standard output, with status 0 and nothing on stderr.
declare -A run_rows=()
while IFS='|' read -r program args want; do
  run_rows[$program]=1
  # shellcheck disable=SC2086 # args holds several words on purpose
  expect_run "$tmp/home" "$tmp/root/usr/bin/$program" "$want" $args
done <<'PROGRAMS'
kova-devices|Alpha P2|ttys1 19200
kova-devices-check|-q|
kova-devices-edit|-q --fix -n|
PROGRAMS
for path in "$tmp/root/usr/bin"/*; do
  [[ -n ${run_rows[$(basename "$path")]:-} ]] ||
    fail "the packaged $(basename "$path") has no row in this test"
done

# The packaged completions, loaded from where the package puts them, run
# the packaged checker.
bash "$(dirname "$0")/completion_test.sh" "$tmp/root/usr/bin" \
  "$tmp/root/usr/share/bash-completion" ||
  fail "the packaged bash completions do not complete as they should"

exit $((failures > 0))

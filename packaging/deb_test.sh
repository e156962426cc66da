#!/usr/bin/env bash
# Builds the Debian package with cpack, checks its name and control fields,
# unpacks it with dpkg -x into a scratch root and runs the packaged program
# against a home made from the packaged example table.
set -euo pipefail

cpack=$1 build=$2 example=$3 version=$4
# shellcheck source=packaging/testlib.sh
. "$(dirname "$0")/testlib.sh"

"$cpack" -G DEB -B "$tmp/out" --config "$build/CPackConfig.cmake" \
  >"$tmp/cpack.log" 2>&1 || {
  cat "$tmp/cpack.log" >&2
  exit 1
}
arch=$(dpkg --print-architecture)
deb=$tmp/out/kova-devices_${version}_$arch.deb
if [[ ! -f $deb ]]; then
  echo "FAIL: no $(basename "$deb"); cpack made: $(ls "$tmp/out")" >&2
  exit 1
fi

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == kova-devices ]] || fail "Package: $(field Package)"
[[ $(field Version) == "$version" ]] || fail "Version: $(field Version)"
[[ $(field Architecture) == "$arch" ]] || fail "Architecture: $(field Architecture)"
[[ $(field Section) == utils ]] || fail "Section: $(field Section)"
[[ $(field Maintainer) == *'<'*@*'>' ]] || fail "Maintainer: $(field Maintainer)"
[[ $(field Depends) =~ (^|, )libc6\ \(\>=\ [0-9] ]] ||
  fail "Depends lacks a versioned libc6: $(field Depends)"
description=$(field Description)
[[ $description == 'Find the device that serves a port of a system, and its speed
 '* ]] || fail "Description: $description"

dpkg -x "$deb" "$tmp/root"
[[ ! -e $tmp/root/etc && ! -e $tmp/root/usr/etc ]] ||
  fail "the package holds an etc directory"
for page in man1/kova-devices.1 man5/kova-devices.5; do
  [[ -f $tmp/root/usr/share/man/$page ]] || fail "the package lacks $page"
done

mkdir -p "$tmp/home/etc"
cp "$tmp/root/usr/share/doc/kova-devices/examples/Devices" "$tmp/home/etc/"
cmp -s "$example/etc/Devices" "$tmp/home/etc/Devices" ||
  fail "the packaged example differs from $example/etc/Devices"
status=0
got=$(KOVA_HOME=$tmp/home "$tmp/root/usr/bin/kova-devices" Alpha P2 \
  2>"$tmp/err") || status=$?
[[ $status -eq 0 && $got == 'ttys1 19200' && ! -s $tmp/err ]] ||
  fail "packaged kova-devices Alpha P2: status $status, stdout '$got'," \
    "stderr '$(cat "$tmp/err")'; expected 'ttys1 19200'"

exit $((failures > 0))

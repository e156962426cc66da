#!/usr/bin/env bash
# Installs the build into a scratch root with DESTDIR, checks that exactly
# the programs, their manual pages, their bash completions and the example
# table were installed, never an etc/Devices, and runs the installed
# programs against a home made from the example installation.
set -euo pipefail

cmake=$1 build=$2 example=$3
# shellcheck source=test/packaging/testlib.sh
. "$(dirname "$0")/testlib.sh"

prefix=/opt/kova-devices
DESTDIR=$tmp/stage "$cmake" --install "$build" --prefix "$prefix" \
  >"$tmp/install.log" || {
  cat "$tmp/install.log" >&2
  exit 1
}
root=$tmp/stage$prefix

expected='bin/kova-devices
bin/kova-devices-check
bin/kova-devices-edit
share/bash-completion/completions/kova-devices
share/bash-completion/completions/kova-devices-check
share/bash-completion/completions/kova-devices-edit
share/doc/kova-devices/examples/Devices
share/man/man1/kova-devices-check.1
share/man/man1/kova-devices-edit.1
share/man/man1/kova-devices.1
share/man/man5/kova-devices.5'
# The list is in the C locale's order, whatever the caller's locale.
installed=$(cd "$tmp/stage" && find . -type f | sed "s|^\./${prefix#/}/||" | LC_ALL=C sort)
[[ $installed == "$expected" ]] ||
  fail "installed files differ from the expected ones:
$(diff <(echo "$expected") <(echo "$installed") || true)"
[[ ! -e $root/etc ]] || fail "an etc directory was installed"
for program in kova-devices kova-devices-check kova-devices-edit; do
  [[ -x $root/bin/$program ]] || fail "$program is not executable"
done
cmp -s "$example/etc/Devices" "$root/share/doc/kova-devices/examples/Devices" ||
  fail "the installed example differs from $example/etc/Devices"

mkdir -p "$tmp/home"
cp -R "$example/." "$tmp/home/"
while IFS='|' read -r args want; do
  # shellcheck disable=SC2086 # args holds two words on purpose
  expect_run "$tmp/home" "$root/bin/kova-devices" "$want" $args
done <<'CASES'
alpha p1|ttys0 9600
BETA Console|ttyusb0 115200
gw-south modem|ttyacm1 38400
CASES

# The installed checker finds the example table through KOVA_HOME.
expect_run "$tmp/home" "$root/bin/kova-devices-check" \
  "$tmp/home/etc/Devices: 6 entries, OK"
# And the installed editor finds nothing to repair there.
expect_run "$tmp/home" "$root/bin/kova-devices-edit" "" -q --fix -n

exit $((failures > 0))

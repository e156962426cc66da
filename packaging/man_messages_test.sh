#!/usr/bin/env bash
# Checks that the section-1 page documents every message the program can
# print and its default home directory.
#
# Each stderr format string in the source must be the head of an entry in
# the page's DIAGNOSTICS list, with its %s standing for any text, so a new
# message without documentation fails here. Then the program is run into
# each failure, and the message it prints, with its scratch home written as
# the page writes it, must appear in the rendered page.
set -euo pipefail

program=$1 source=$2 page=$3
command -v mandoc >/dev/null || {
  echo "mandoc not found: install the Debian package mandoc" >&2
  exit 1
}
# shellcheck source=packaging/testlib.sh
. "$(dirname "$0")/testlib.sh"

# The heads of the DIAGNOSTICS list, one per line.
sed -n '/^\.Sh DIAGNOSTICS/,/^\.Sh /s/^\.It //p' "$page" >"$tmp/heads"
# The rendered page as one line with single spaces, for phrase searches.
mandoc -Tascii "$page" | col -bx | tr -s ' \t\n' '   ' >"$tmp/text"

# Joining the source into one line keeps a call split by the formatter
# whole.
flat=$(tr '\n' ' ' <"$source")
mapfile -t formats < <(grep -o 'fprintf(stderr, *"[^"]*"' <<<"$flat" |
  sed 's/^[^"]*"//; s/"$//; s/\\n$//')
writes=$(grep -o 'stderr' <<<"$flat" | wc -l)
if ((${#formats[@]} == 0)); then
  fail "no fprintf(stderr, ...) format found in $source"
fi
if ((writes != ${#formats[@]})); then
  fail "$source writes to stderr in a way this test does not read"
fi
for format in "${formats[@]}"; do
  # shellcheck disable=SC2016 # the $ is a character to escape
  pattern=$(sed -e 's/[][\.*^$()+?{}|]/\\&/g' -e 's/%s/.+/g' \
    -e 's/%l\{0,1\}d/-?[0-9]+/g' <<<"$format")
  grep -Eqx -- "$pattern" "$tmp/heads" ||
    fail "message \"$format\" has no entry in DIAGNOSTICS"
done

home=$(grep -ho 'default_home = "[^"]*"' "$source" "$(dirname "$source")/devices_format.h" | sed 's/.*= "//; s/"$//')
if [[ -z $home ]]; then
  fail "no default home directory found in $source"
elif ! grep -qF "is not set, the home directory is $home." "$tmp/text"; then
  fail "the default home directory $home is not documented"
fi

# run NAME HOME ARGS...: runs the program as kova-devices with KOVA_HOME set
# to HOME and leaves its standard error in $tmp/err.
run() {
  local name=$1 kova_home=$2
  shift 2
  local status=0
  (KOVA_HOME=$kova_home exec -a kova-devices "$program" "$@") \
    >"$tmp/out" 2>"$tmp/err" || status=$?
  if ((status != 1)); then
    fail "$name: exit status $status, expected 1"
  fi
}
# expect NAME FROM TO: the one line of $tmp/err, with FROM written as TO,
# must appear in the page.
expect() {
  local name=$1 from=$2 to=$3 message
  if [[ $(wc -l <"$tmp/err") -ne 1 ]]; then
    fail "$name: expected one line on stderr, got: $(cat "$tmp/err")"
    return
  fi
  message=$(<"$tmp/err")
  message=${message//"$from"/"$to"}
  grep -qF -- "$message" "$tmp/text" ||
    fail "$name: message \"$message\" is not in the page"
}

mkdir -p "$tmp/home/etc"
echo 'ttyS0 alpha p1 9600' >"$tmp/home/etc/Devices"
long=$(printf "%04100d" 0)

run usage "$tmp/home" alpha
expect usage "$tmp/home" /usr/kova
run "no match" "$tmp/home" alpha p9
expect "no match" "$tmp/home" /usr/kova
run "no table" "$tmp/nowhere" alpha p1
expect "no table" "$tmp/nowhere" /usr/kova
run "long home" "$long" alpha p1
expect "long home" "$long" home
if [[ -w /dev/full ]]; then
  (KOVA_HOME=$tmp/home exec -a kova-devices "$program" alpha p1) \
    >/dev/full 2>"$tmp/err" && fail "stdout full: exit status 0"
  expect "stdout full" "$tmp/home" /usr/kova
fi
if (($(id -u) != 0)); then
  chmod 000 "$tmp/home/etc/Devices"
  run "unreadable" "$tmp/home" alpha p1
  expect "unreadable" "$tmp/home" /usr/kova
fi

exit $((failures > 0))

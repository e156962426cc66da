# shellcheck shell=bash
# Sourced by the packaging tests: a scratch directory $tmp removed at exit,
# and fail, which reports a failed check and lets the test go on; the test
# ends with `exit $((failures > 0))`.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

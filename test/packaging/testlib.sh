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

# expect_run HOME PROGRAM WANT [ARG...]: runs PROGRAM with the arguments and
# KOVA_HOME=HOME, and fails unless it exits 0, prints WANT on standard
# output and nothing on standard error.
expect_run() {
  local home=$1 program=$2 want=$3 status=0 got
  shift 3
  got=$(KOVA_HOME=$home "$program" "$@" 2>"$tmp/err") || status=$?
  [[ $status -eq 0 && $got == "$want" && ! -s $tmp/err ]] ||
    fail "$program $*: status $status, stdout '$got'," \
      "stderr '$(cat "$tmp/err")'; expected '$want'"
}

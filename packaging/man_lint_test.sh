#!/usr/bin/env bash
# Lints manual pages with mandoc at its strictest level and with groff, and
# fails on any message. mandoc's check that each cross-referenced page is
# installed depends on the machine's manual database, not on the page, so
# that one message is left out.
set -euo pipefail

command -v mandoc >/dev/null || {
  echo "mandoc not found: install the Debian package mandoc" >&2
  exit 1
}
command -v groff >/dev/null || {
  echo "groff not found: install the Debian package groff-base" >&2
  exit 1
}

status=0
for page in "$@"; do
  messages=$(mandoc -Tlint -Wstyle "$page" 2>&1 |
    grep -v -e 'referenced manual not found' -e 'outdated mandoc.db' || true)
  messages+=$(groff -ww -z -mandoc "$page" 2>&1 || echo "groff failed on $page")
  if [[ -n $messages ]]; then
    printf '%s\n' "$messages" >&2
    status=1
  fi
done
exit "$status"

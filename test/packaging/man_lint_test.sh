#!/usr/bin/env bash
# Lints manual pages with mandoc at its strictest level and with groff, and
# fails on any message. mandoc's check that each cross-referenced page is
# installed depends on the machine's manual database, not on the page, so
# that one message is left out. No .Pa may lack its path, which mdoc shows
# as "~". Each page must also name itself as its file does, which is what
# man and whatis look it up by, and its footer must give the project and
# version in OS.
#
#   man_lint_test.sh OS PAGE...
set -euo pipefail

os=$1
shift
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
  messages=()
  lint=$(mandoc -Tlint -Wstyle "$page" 2>&1 |
    grep -v -e 'referenced manual not found' -e 'outdated mandoc.db' || true)
  [[ -z $lint ]] || messages+=("$lint")
  lint=$(groff -ww -z -mandoc "$page" 2>&1 || echo "groff failed on $page")
  [[ -z $lint ]] || messages+=("$lint")

  # A .Pa whose first argument is a delimiter has no path, and shows the
  # home directory, "~", in its place.
  bare=$(grep -nE '^\.(Pa|.*[[:space:]]Pa)([[:space:]]+[],.:;()?!|[]([[:space:]]|$)|[[:space:]]*$)' \
    "$page" || true)
  [[ -z $bare ]] || messages+=("$page: .Pa without a path, shown as ~: $bare")

  text=$(mandoc -Tascii "$page" | col -bx)
  file_name=$(basename "$page")
  file_name=${file_name%.*}
  name=$(sed -n '/^NAME$/{n;s/^ *\([^ ,]*\).*/\1/p;q}' <<<"$text")
  [[ $name == "$file_name" ]] ||
    messages+=("$page: NAME is '$name', not '$file_name'")
  footer=$(tail -n 1 <<<"$text")
  [[ $footer == "$os "*" $os" ]] ||
    messages+=("$page: the footer is '$footer', not '$os' on both sides")
  # man-db renders with groff, whose header must name the volume as mandoc
  # does, with no system of its own before it.
  header=$(groff -mandoc -Tascii "$page" 2>/dev/null | col -bx | sed -n 1p)
  [[ $header == "$(head -n 1 <<<"$text")" ]] ||
    messages+=("$page: groff heads it '$header', mandoc '$(head -n 1 <<<"$text")'")

  if ((${#messages[@]})); then
    printf '%s\n' "${messages[@]}" >&2
    status=1
  fi
done
exit "$status"

#!/usr/bin/env bash
# man_messages_test.sh PROGRAM PAGE RUNS [FAULT_PROGRAM]: checks, from real
# runs of PROGRAM only, or of FAULT_PROGRAM, its build with the fault shim,
# that its manual page PAGE lists every message it prints in DIAGNOSTICS,
# and that every entry there is printed by some run. PAGE may be compressed
# with gzip, as an installed page is, so that the same runs check the built
# program against its source page and the installed one against the
# installed page. Without FAULT_PROGRAM, as for an installed program, the
# runs that need it are skipped, saying so, and the entries that no other
# run prints are left to the build's own test, which has it.
#
# RUNS is a bash file, sourced here, that makes what the runs need in the
# scratch directory $tmp and describes them with:
#   run LABEL STATUS [OPTION...] -- [ARG...]
#       runs PROGRAM with the arguments, standard input on /dev/null, and
#       checks that it exits with STATUS; each line it writes on standard
#       error is a message. Options, applied in order:
#         NAME=VALUE            set NAME in its environment
#         -u NAME               remove NAME from its environment
#         --stdout=FILE         standard output to FILE (default: a scratch
#                               file)
#         --messages-on-stdout  its lines on standard output are messages too
#         --fault=CALL:N        run FAULT_PROGRAM instead, with the Nth call
#                               of CALL failing, for a message that only a
#                               failing system call prints
#   skip LABEL WHY    the run LABEL cannot be made here, for the reason WHY:
#                     the entries that no other run prints are then left to
#                     the runs of a machine that can make it
#   name NAME         the argv[0] of the runs (default: PROGRAM's base name)
#   shown FROM TO     the page writes the text FROM of a message as TO, as
#                     a page shows a home directory or a name for the user's
#   placeholder WORD  in the page's entries, WORD stands for any text, such
#                     as the system's text for an error
# The entries are the heads (.It) of the top list of DIAGNOSTICS, rendered
# by mandoc, so that any list type and any macros in a head are read as a
# reader of the page sees them.
set -euo pipefail

program=$1 page=$2 runs=$3 fault_program=${4-}
command -v mandoc >/dev/null || {
  echo "mandoc not found: install the Debian package mandoc" >&2
  exit 1
}
# shellcheck source=test/packaging/testlib.sh
. "$(dirname "$0")/testlib.sh"

gzip -cdf -- "$page" >"$tmp/page.mdoc"
# The page cut down to the heads of the DIAGNOSTICS list: its prologue, the
# section, the list and each .It line of the list itself, without bodies or
# nested lists. Rendered wide, each head is then one line.
awk '
  /^\.Sh / { in_section = ($0 ~ /^\.Sh DIAGNOSTICS[ \t]*$/) }
  !started && !/^\.Sh / { print; next }
  /^\.Sh / { started = 1 }
  !in_section { next }
  /^\.Sh / { print; next }
  /^\.Bl / { if (depth++ == 0) print; next }
  /^\.El/ { if (--depth == 0) print; next }
  depth == 1 && /^\.It/ { print; items++ }
  END { print items > "/dev/stderr" }
' "$tmp/page.mdoc" >"$tmp/heads.mdoc" 2>"$tmp/items"
mandoc -Tascii -O width=1000 "$tmp/heads.mdoc" | col -bx |
  awk '/^[^ ]/ { in_section = ($0 == "DIAGNOSTICS"); next }
       in_section && NF { sub(/^ +/, ""); sub(/ +$/, ""); print }' \
    >"$tmp/heads"
mapfile -t heads <"$tmp/heads"
if ((${#heads[@]} == 0)); then
  fail "$page: no entries in DIAGNOSTICS"
elif ((${#heads[@]} != $(<"$tmp/items"))); then
  fail "$page: read ${#heads[@]} heads of $(<"$tmp/items") DIAGNOSTICS entries"
fi

argv0=$(basename "$program")
substitutions=()
placeholders=()
name() { argv0=$1; }
shown() { substitutions+=("$1" "$2"); }
placeholder() { placeholders+=("$1"); }

messages=()
labels=()
skipped=()
skip() {
  echo "skipped \"$1\": $2"
  skipped+=("$1")
}
run() {
  local label=$1 want=$2
  shift 2
  local stdout=$tmp/out on_stdout=0 changes=() run_program=$program fault
  while (($#)) && [[ $1 != -- ]]; do
    case $1 in
      --stdout=*) stdout=${1#--stdout=} ;;
      --messages-on-stdout) on_stdout=1 ;;
      --fault=*:*)
        [[ -n $fault_program ]] || {
          echo "skipped \"$label\": it needs the build with the fault shim"
          skipped+=("$label")
          return
        }
        fault=${1#--fault=}
        run_program=$fault_program
        changes+=("KOVA_FAULT_CALL=${fault%%:*}" "KOVA_FAULT_N=${fault#*:}")
        ;;
      -u) changes+=("-u" "$2") && shift ;;
      *=*) changes+=("$1") ;;
      *) fail "$label: unknown run option $1" && return ;;
    esac
    shift
  done
  (($#)) && shift
  local status=0
  (
    set -- "${changes[@]}" -- "$@"
    while [[ $1 != -- ]]; do
      if [[ $1 == -u ]]; then
        unset "$2"
        shift
      else
        export "${1?}"
      fi
      shift
    done
    shift
    exec -a "$argv0" "$run_program" "$@"
  ) </dev/null >"$stdout" 2>"$tmp/err" || status=$?
  if ((status != want)); then
    fail "$label: exit status $status, expected $want"
  fi
  local lines=("$tmp/err") line i
  ((on_stdout)) && lines+=("$stdout")
  while IFS= read -r line; do
    for ((i = 0; i < ${#substitutions[@]}; i += 2)); do
      line=${line//"${substitutions[i]}"/"${substitutions[i + 1]}"}
    done
    messages+=("$line")
    labels+=("$label")
  done < <(cat "${lines[@]}")
}

# shellcheck source=/dev/null
. "$runs"

# Each head as an extended regular expression of the whole message.
patterns=()
for head in "${heads[@]}"; do
  # shellcheck disable=SC2016 # the $ is a character to escape
  pattern=$(sed 's/[][\.*^$()+?{}|/]/\\&/g' <<<"$head")
  for word in "${placeholders[@]}"; do
    pattern=$(sed -E "s/(^|[^[:alnum:]_-])$word($|[^[:alnum:]_-])/\\1.+\\2/g" \
      <<<"$pattern")
  done
  patterns+=("$pattern")
done

declare -A printed=()
for ((m = 0; m < ${#messages[@]}; ++m)); do
  found=0
  for ((h = 0; h < ${#heads[@]}; ++h)); do
    if grep -Eqx -- "${patterns[h]}" <<<"${messages[m]}"; then
      found=1
      printed[$h]=1
    fi
  done
  ((found)) ||
    fail "${labels[m]}: message \"${messages[m]}\" is not in DIAGNOSTICS"
done
for ((h = 0; h < ${#heads[@]}; ++h)); do
  if [[ -n ${printed[$h]:-} ]]; then
    continue
  elif ((${#skipped[@]})); then
    echo "DIAGNOSTICS entry \"${heads[h]}\" is printed by no run here:" \
      "left to the runs skipped here"
  else
    fail "DIAGNOSTICS entry \"${heads[h]}\" is printed by no run"
  fi
done
echo "${#messages[@]} messages printed, ${#heads[@]} DIAGNOSTICS entries"

exit $((failures > 0))

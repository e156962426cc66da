#!/usr/bin/env bash
# Tests the bash completions of the programs in a real bash with
# bash-completion loaded, and in a bare one without it. In the first, each
# is loaded by bash-completion's own loader, as the first Tab on its command
# would load it, from COMPLETION-DIR/completions; in the bare bash it is
# sourced from there, as a user without bash-completion would. The function
# it registers is then called as bash calls it, and what it offers
# (COMPREPLY) is compared exactly.
#
#   completion_test.sh BIN-DIR COMPLETION-DIR
# BIN-DIR holds the kova-devices-check that the completions run; it comes
# first on PATH.
set -euo pipefail

bin=$(cd "$1" && pwd) completion_dir=$(cd "$2" && pwd)
bash_completion=/usr/share/bash-completion/bash_completion
[[ -r $bash_completion ]] || {
  echo "$bash_completion not found: install the Debian package bash-completion" >&2
  exit 1
}
# shellcheck source=test/packaging/testlib.sh
. "$(dirname "$0")/testlib.sh"

# Every run has $tmp as its current directory, which holds the homes and
# the files that the checker's file names complete from.
cd "$tmp"
mkdir -p table/etc broken/etc more/etc dashes/etc nobin
# Repeats, case, a colon, and names that hold a backslash, a shell
# expansion and a tab (listed as \t by the checker, so never offered).
cat >table/etc/Devices <<'TABLE'
# device  system    port     speed
ttyS0     Alpha     p1       9600
ttyS1     alpha     P2       19200
ttyUSB0   Beta      console  115200
ttyUSB1   beta      aux      57600
ttyACM0   gw:north  modem    38400
ttyS9     ALPHA     p1       1
ttyB      back\sl   x\y      1
ttyE      $(>evaluated)  p`>evaluated`  1
TABLE
printf 'ttyT      tab\there  p1  1\n' >>table/etc/Devices
# An entry whose fields are separated by tabs breaks every lookup; the
# checker still lists the entries before and after it.
printf 'ttyS0 alpha p1 9600\nttyS1\tgamma\tp2\t1\nttyS2 delta p3 1\n' \
  >broken/etc/Devices
# Names that compare equal as numbers, names beyond ASCII, and one of every
# character that the shell's quoting leaves as it is.
cat >more/etc/Devices <<'TABLE'
ttyN0  10           p10   1
ttyN1  1e1          p1e1  1
ttyU0  café         p1    1
ttyU1  cafe         p2    1
ttyP   a%+-./:=@_9  p3    1
TABLE
# Names that look like options, which the two words after --why are all
# the same.
cat >dashes/etc/Devices <<'TABLE'
t1  -a     -p  1
t2  -a     --  2
t3  --     -x  3
t4  alpha  -p  4
t5  -q     -l  5
TABLE
: >notes.txt
: >-odd

# complete SHELL ENV LINE [WORDS]: prints on one line, separated by
# spaces, what the completion of the program that LINE starts with offers
# with the cursor at the end of LINE, in a bash that has loaded
# bash-completion when SHELL is `loaded`, or in a bare one when it is
# `bare`. ENV is a list of NAME=VALUE words for the environment of the call.
# WORDS is COMP_WORDS as bash would split the line (a trailing space for an
# empty last word), when that differs from the line's words. Anything on
# standard error fails the test.
complete_line() {
  local shell=$1 env=$2 line=$3 words=${4:-$3}
  PATH=$bin:$PATH bash --norc --noprofile -c '
    line=$3
    read -ra COMP_WORDS <<<"$4"
    [[ $4 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    command=${COMP_WORDS[0]}
    if [[ $6 == loaded ]]; then
      . "$1" >/dev/null
      export BASH_COMPLETION_USER_DIR=$2
      __load_completion "$command" || {
        echo "no completion for $command" >&2
        exit 1
      }
    else
      . "$2/completions/$command"
    fi
    registered=$(complete -p "$command")
    [[ $registered == *" -F "* ]] || { echo "no function: $registered" >&2; exit 1; }
    function=${registered#* -F }
    function=${function%% *}
    for assignment in $5; do export "$assignment"; done
    "$function" "$command" "${COMP_WORDS[COMP_CWORD]}" \
      "${COMP_WORDS[COMP_CWORD - 1]}"
    echo "${COMPREPLY[*]}"
  ' complete "$bash_completion" "$completion_dir" "$line" "$words" "$env" \
    "$shell"
}

# check_cases SHELL: checks the cases on standard input, one a row:
# label | environment | command line | words | offered.
check_cases() {
  local shell=$1 label env line words want status got
  while IFS='|' read -r label env line words want; do
    [[ -n $label && $label != '#'* ]] || continue
    status=0
    got=$(complete_line "$shell" "$env" "$line" "$words" 2>"$tmp/err") ||
      status=$?
    [[ $status -eq 0 && $got == "$want" && ! -s $tmp/err ]] ||
      fail "$shell bash: $label: '$line': status $status, offered '$got'," \
        "stderr '$(cat "$tmp/err")'; expected '$want'"
  done
}

check_cases loaded <<'CASES'
systems, each once, in file order|KOVA_HOME=table|kova-devices ||alpha beta gw:north back\\sl \$\(\>evaluated\)
systems by prefix|KOVA_HOME=table|kova-devices b||beta back\\sl
a system typed in upper case|KOVA_HOME=table|kova-devices AL||alpha
a system holding a colon|KOVA_HOME=table|kova-devices gw:n|kova-devices gw : n|north
ports of a system, each once|KOVA_HOME=table|kova-devices alpha ||p1 p2
ports of a system typed in mixed case|KOVA_HOME=table|kova-devices BeTa ||console aux
ports by a prefix in upper case|KOVA_HOME=table|kova-devices beta CO||console
ports of a system holding a backslash|KOVA_HOME=table|kova-devices back\\sl ||x\\y
ports of a system holding an expansion|KOVA_HOME=table|kova-devices \$\(\>evaluated\) ||p\`\>evaluated\`
ports of a system the table lacks|KOVA_HOME=table|kova-devices omega ||
nothing after the port|KOVA_HOME=table|kova-devices alpha p1 ||
the entries of a broken table|KOVA_HOME=broken|kova-devices ||alpha delta
ports of a broken table|KOVA_HOME=broken|kova-devices delta ||p3
a missing table|KOVA_HOME=nowhere|kova-devices ||
a home that is a file|KOVA_HOME=notes.txt|kova-devices alpha ||
no checker on PATH|KOVA_HOME=table PATH=nobin|kova-devices ||
systems by a prefix holding a backslash|KOVA_HOME=table|kova-devices back\\||back\\sl
names compared as text, not numbers|KOVA_HOME=more|kova-devices 1e1 ||p1e1
names beyond ASCII, quoted in the C locale|KOVA_HOME=more LC_ALL=C|kova-devices ||10 1e1 $'caf\303\251' cafe a%+-./:=@_9
a prefix of such a quoting|KOVA_HOME=more LC_ALL=C|kova-devices $'c||$'caf\303\251'
ports of a system so quoted|KOVA_HOME=more LC_ALL=C|kova-devices $'caf\303\251' ||p1
names beyond ASCII in a UTF-8 locale|KOVA_HOME=more LC_ALL=C.UTF-8|kova-devices caf||café cafe
# The checker.
its options|KOVA_HOME=table|kova-devices-check -||-l -q -s -h -V --list --quiet --strict --why --help --version
its long options|KOVA_HOME=table|kova-devices-check --||--list --quiet --strict --why --help --version
an option by prefix|KOVA_HOME=table|kova-devices-check --st||--strict
an option after a file|KOVA_HOME=table|kova-devices-check notes.txt -q||-q
file names|KOVA_HOME=table|kova-devices-check table/etc/D||table/etc/Devices
file names after --|KOVA_HOME=table|kova-devices-check -- -||-odd
systems after --why|KOVA_HOME=table|kova-devices-check --why ||alpha beta gw:north back\\sl \$\(\>evaluated\)
systems after --why by prefix, in upper case|KOVA_HOME=table|kova-devices-check --why B||beta back\\sl
systems after an abbreviation of --why|KOVA_HOME=table|kova-devices-check --wh al||alpha
nothing after -q --why, which exclude each other|KOVA_HOME=table|kova-devices-check -q --why ||
nothing after -l in a cluster and --why|KOVA_HOME=table|kova-devices-check -Vl --why B||
nothing after --strict cut short and --why=|KOVA_HOME=table|kova-devices-check --str --why=|kova-devices-check --str --why =|
no ports after --list and --why|KOVA_HOME=table|kova-devices-check --list --why alpha ||
no --why offered after an option that excludes it|KOVA_HOME=table|kova-devices-check -q --||--list --quiet --strict --help --version
only the options that go with --why after its names|KOVA_HOME=table|kova-devices-check --why alpha p1 -||-h -V --help --version
systems that start with - after --why|KOVA_HOME=dashes|kova-devices-check --why -||-a -- -q
ports that start with - after --why|KOVA_HOME=dashes|kova-devices-check --why -a -||-p --
a system like an option --why excludes, and its ports|KOVA_HOME=dashes|kova-devices-check --why -q ||-l
the systems after the -- that ends the options|KOVA_HOME=dashes|kova-devices-check --why -- ||-a -- alpha -q
the ports after a -- before the port|KOVA_HOME=dashes|kova-devices-check --why -a -- ||-p --
the ports of the system -- after the --|KOVA_HOME=dashes|kova-devices-check --why -- -- ||-x
the ports of the system -- given as --why=--|KOVA_HOME=dashes|kova-devices-check --why=-- |kova-devices-check --why = -- |-x
the file after names like options|KOVA_HOME=dashes|kova-devices-check --why -q -l table/etc/D||table/etc/Devices
files, not options, after --why --|KOVA_HOME=dashes|kova-devices-check --why -- -a -p -||-odd
a system holding a colon after --why|KOVA_HOME=table|kova-devices-check --why gw:n|kova-devices-check --why gw : n|north
ports of the system after --why|KOVA_HOME=table|kova-devices-check --why BeTa ||console aux
ports of a system holding a colon|KOVA_HOME=table|kova-devices-check --why gw:north |kova-devices-check --why gw : north |modem
systems after --why=|KOVA_HOME=table|kova-devices-check --why=|kova-devices-check --why =|alpha beta gw:north back\\sl \$\(\>evaluated\)
a system by prefix after --why=|KOVA_HOME=table|kova-devices-check --why=al|kova-devices-check --why = al|alpha
ports after --why=|KOVA_HOME=table|kova-devices-check --why=alpha |kova-devices-check --why = alpha |p1 p2
the file after the port|KOVA_HOME=table|kova-devices-check --why alpha p1 table/etc/D||table/etc/Devices
the systems of a broken home table after --why|KOVA_HOME=broken|kova-devices-check --why ||alpha delta
no --why after --|KOVA_HOME=table|kova-devices-check -- --why table/etc/D||table/etc/Devices
# The editor.
its options|KOVA_HOME=table|kova-devices-edit ||-f -i -n -d -b -w -q -s -h -V --file --install --fix --dry-run --diff --backup --wait --quiet --strict --help --version
no completion of the seconds after -w|KOVA_HOME=table|kova-devices-edit -w ||
no completion of the seconds after a cluster ending in w|KOVA_HOME=table|kova-devices-edit -dw ||
the source after -i, past -w and its seconds|KOVA_HOME=table|kova-devices-edit -w 5 -i -||- -odd
an option by prefix|KOVA_HOME=table|kova-devices-edit --f||--file --fix
an option after a file|KOVA_HOME=table|kova-devices-edit -f notes.txt --q||--quiet
the table after -f|KOVA_HOME=table|kova-devices-edit -f table/etc/D||table/etc/Devices
the table after --file|KOVA_HOME=table|kova-devices-edit --file table/etc/D||table/etc/Devices
the table after --file=|KOVA_HOME=table|kova-devices-edit --file=table/etc/D|kova-devices-edit --file = table/etc/D|table/etc/Devices
the table after a cluster ending in f|KOVA_HOME=table|kova-devices-edit -qf table/etc/D||table/etc/Devices
no option's argument after -f|KOVA_HOME=table|kova-devices-edit -f -||-odd
the source after -i, standard input too|KOVA_HOME=table|kova-devices-edit -i -||- -odd
the source after --install=|KOVA_HOME=table|kova-devices-edit --install=-|kova-devices-edit --install = -|- -odd
a source by prefix|KOVA_HOME=table|kova-devices-edit -si not||notes.txt
nothing after --|KOVA_HOME=table|kova-devices-edit -- -||
CASES

# Without bash-completion, the same answers and nothing on standard error.
check_cases bare <<'CASES'
systems, each once, in file order|KOVA_HOME=table|kova-devices ||alpha beta gw:north back\\sl \$\(\>evaluated\)
systems by prefix|KOVA_HOME=table|kova-devices b||beta back\\sl
a system holding a colon|KOVA_HOME=table|kova-devices gw:n|kova-devices gw : n|north
a colon typed last|KOVA_HOME=table|kova-devices gw:|kova-devices gw :|north
ports of a system typed in mixed case|KOVA_HOME=table|kova-devices BeTa ||console aux
ports of a system holding a colon|KOVA_HOME=table|kova-devices gw:north |kova-devices gw : north |modem
a colon apart from the system|KOVA_HOME=table|kova-devices gw :|kova-devices gw :|
no checker on PATH|KOVA_HOME=table PATH=nobin|kova-devices ||
the checker's options|KOVA_HOME=table|kova-devices-check --st||--strict
the checker's files|KOVA_HOME=table|kova-devices-check table/etc/D||table/etc/Devices
the checker's systems after --why|KOVA_HOME=table|kova-devices-check --why b||beta back\\sl
the checker's ports after --why|KOVA_HOME=table|kova-devices-check --why gw:north |kova-devices-check --why gw : north |modem
the checker's systems after --why=|KOVA_HOME=table|kova-devices-check --why=|kova-devices-check --why =|alpha beta gw:north back\\sl \$\(\>evaluated\)
the checker's file after the port|KOVA_HOME=table|kova-devices-check --why alpha p1 table/etc/D||table/etc/Devices
nothing after the checker's -q --why|KOVA_HOME=table|kova-devices-check -q --why ||
the checker's ports that start with -|KOVA_HOME=dashes|kova-devices-check --why -a -||-p --
the checker's ports after --why --|KOVA_HOME=dashes|kova-devices-check --why -- -- ||-x
the editor's options|KOVA_HOME=table|kova-devices-edit --f||--file --fix
the editor's table after --file=|KOVA_HOME=table|kova-devices-edit --file=table/etc/D|kova-devices-edit --file = table/etc/D|table/etc/Devices
a directory after the editor's --file=|KOVA_HOME=table|kova-devices-edit --file=t|kova-devices-edit --file = t|table
the editor's source after -i|KOVA_HOME=table|kova-devices-edit -i -||- -odd
CASES

# The lookup's completion offers a name made of letters, digits and these
# characters alone as it is, because printf %q leaves it so: this bash must
# agree, wherever the character stands.
for c in % + - . / : = @ _; do
  for name in "${c}x" "x${c}x" "x${c}"; do
    printf -v quoted %q "$name"
    [[ $quoted == "$name" ]] ||
      fail "printf %q quotes '$name' as '$quoted', which is offered unquoted"
  done
done

# No name of the table was run as a command.
[[ ! -e $tmp/evaluated ]] || fail "a name in the table was run as a command"

exit $((failures > 0))

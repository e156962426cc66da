// Black-box tests of kova-devices-edit: each case runs the built editor on
// the table of a fresh home, with an editor that is a small shell script
// and, where the editor asks, answers typed at a pseudo-terminal. It
// compares the report, the messages and the exit status exactly, then what
// the run left: the table's bytes, mode, owner, inode and modification
// time, the files of the table's directory, the edited copy where one is
// kept, and the arguments of each call of the editor.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "check_cases.h"
#include "program_case.h"
#include "run_program.h"

namespace {

// The build passes in KOVA_EDIT_PROGRAM as a string literal that names the built editor. It and
// the strings below are built before main runs, in the order they stand. That order matters,
// because two and broken are made from one, and broken_report and the messages are copied into the
// rows of many cases.
const std::string program = KOVA_EDIT_PROGRAM;
// The checker is run in one test alone, the one that holds its promises of a repair against what
// --fix then does. The other cases see the check's report through the editor.
const std::string checker = KOVA_CHECK_PROGRAM;

// An editor known to open its file at the line given as +LINE: the editor
// script under the name vi.
const setting at_lines = with_env({"EDITOR={home}/bin/vi"});

const std::string one = "tty1 a p 1\n";
// This is what add_entry makes of one, byte for byte, so a case that starts from one and runs that
// script expects two. Change the entry in one place and the other must follow.
const std::string two = one + "tty2 b q 2\n";
const std::string broken = one + "tty3 c\n";
// Shell text for the editor script, in which $copy is the file to edit. The doubled backslash
// leaves \n for printf to turn into a newline. The quotes around $copy are needed where the
// table's path holds a newline, and >> keeps the bytes the copy started with, so that a case can
// tell a copy of the table from an empty file.
const std::string add_entry = "printf 'tty2 b q 2\\n' >>\"$copy\"";
const std::string break_it = "printf 'tty3 c\\n' >>\"$copy\"";
// The report fits a table of two lines whose second lacks its port, such as broken. The word in
// braces is replaced by the table's path before the comparison. Cases that install from a source
// swap {devices} for {home}/source in this same text, so the wording is kept in one place.
const std::string broken_report =
    "{devices}:2: error: entry has no port field\n"
    "{devices}: 2 entries, 1 error: every lookup fails\n";
// Told on standard error when an edit ends without an install and the copy holds something worth
// keeping. Where the copy is still as the table was, cases expect no such line and no file left.
const std::string copy_kept_message =
    "{name}: {devices}: not installed; the edited copy is kept in {copy}\n";
// The refusal of -i and --fix, which have no edited copy to keep. It goes to standard error with
// status 1, while the report that explains it goes to standard output. With -n it is left out,
// since nothing was going to be installed.
const std::string not_installed =
    "{name}: {devices}: not installed: the check failed\n";
// The table of home_through("new\nline"), as the report and the messages
// show it.
const std::string newline_table = "{home}/etc/new\\012line/../../etc/Devices";

// The question asked of an edit that did not pass; f is offered where the
// report says that --fix repairs a problem.
std::string what_now(bool at_line = true, bool every_lookup_fails = true,
                     bool repairs = false) {
  // The defaults describe broken_report: a problem with a line number, an error that stops every
  // lookup, and no repair to offer. The text ends after the question mark and a space, without a
  // newline, so n questions are expected as n of these strings joined. Where the input ends
  // instead of giving an answer, the program adds the newline itself, and those cases append one.
  return std::string("  e  edit again") +
         (at_line ? ", at the first problem" : "") + "\n" +
         (repairs ? "  f  make the repairs of --fix, and check again\n" : "") +
         "  x  exit without installing, the edited copy removed\n"
         "  Q  install anyway" +
         (every_lookup_fails ? ": every lookup will then fail" : "") +
         "\nWhat now? ";
}

// A literal's bytes, NUL bytes included.
template <std::size_t size>
std::string bytes(const char (&literal)[size]) {
  // The array's size counts the NUL that ends the literal, so one is taken off: "\0Q\nx\n" has an
  // array of 6 and gives 5 bytes. Building the string from the pointer alone would stop at the
  // first NUL and give an empty string here, and the case would then test nothing.
  return std::string(literal, size - 1);
}

// An edit that passes the check is installed without a question, and with status 0 even where a
// warning remains. The cases hold what must survive the replacement: mode, owner, group and a
// symbolic link. A table of mode 0444 can be replaced because a new file takes its name, which
// needs the right to write the directory and not the file; a directory that may not be written is
// refused before the editor runs.
TEST(DevicesEditTest, InstallsAGoodEditInPlaceOfTheTable) {
  // A row is a title, the arguments, the table before the run, the expected status, standard
  // output and standard error, and then the setting with what the run must leave. The list of
  // editor calls is compared too, so kept() with no calls also states that no editor ran. One
  // script filters through a second file, because a redirection onto $copy would empty it before
  // grep read it. A warning at 2:10 points at the speed: in "tty2 b q 9k6" the speed starts at
  // character 10.
  check_cases(
      program,
      {
          {"unchanged",
           {},
           one,
           {0, "{devices}: unchanged\n", ""},
           edit("", kept({"editor {copy}"}))},
          {"an entry added",
           {},
           one,
           {0, "{devices}: 2 entries, OK\n", ""},
           edit(add_entry, replaced(two, {"editor {copy}"}))},
          {"the mode kept",
           {},
           one,
           {0, "{devices}: 2 entries, OK\n", ""},
           edit(add_entry, replaced(two, {"editor {copy}"}), with_mode(0640))},
          {"a table that nobody may write is replaced, and stays so",
           {},
           one,
           {0, "{devices}: 2 entries, OK\n", ""},
           edit(add_entry, replaced(two, {"editor {copy}"}), with_mode(0444))},
          {"the owner and group kept",
           {},
           one,
           {0, "{devices}: 2 entries, OK\n", ""},
           edit(add_entry, replaced(two, {"editor {copy}"}),
                owned_by_another(with_mode(0640)))},
          {"the group kept, when the owner is the caller",
           {},
           one,
           {0, "{devices}: 2 entries, OK\n", ""},
           edit(add_entry, replaced(two, {"editor {copy}"}),
                in_another_group(with_mode(0640)))},
          {"the copy starts as the table",
           {},
           two,
           {0, "{devices}: 1 entry, OK\n", ""},
           edit(
               "grep -v tty1 \"$copy\" >\"{home}/kept\" && cat \"{home}/kept\" "
               ">\"$copy\"",
               replaced("tty2 b q 2\n", {"editor {copy}"}))},
          {"an editor that replaces the copy by a rename",
           {},
           one,
           {0, "{devices}: 1 entry, OK\n", ""},
           edit("printf 'tty9 z z 9\\n' >\"$copy.new\" && mv \"$copy.new\" "
                "\"$copy\"",
                replaced("tty9 z z 9\n", {"editor {copy}"}))},
          {"quiet",
           {"-q"},
           one,
           {0, "", ""},
           edit(add_entry, replaced(two, {"editor {copy}"}))},
          {"a warning does not stop the install",
           {},
           one,
           {0,
            "{devices}:2:10: warning: speed '9k6' is not a plain decimal "
            "integer: the lookup prints 9\n"
            "{devices}: 2 entries, 1 warning\n",
            ""},
           edit("printf 'tty2 b q 9k6\\n' >>\"$copy\"",
                replaced(one + "tty2 b q 9k6\n", {"editor {copy}"}))},
          {"a symbolic link stays, and the file it names is replaced",
           {},
           one,
           {0, "{devices}: 2 entries, OK\n", ""},
           edit(add_entry, replaced(two, {"editor {copy}"}),
                file_is(devices_file::linked))},
          {"a symbolic link, unchanged",
           {},
           one,
           {0, "{devices}: unchanged\n", ""},
           edit("", kept({"editor {copy}"}), file_is(devices_file::linked))},
          {"a missing table is created, 0644 whatever the umask",
           {},
           "",
           {0, "{devices}: 1 entry, OK\n", ""},
           edit(add_entry, replaced("tty2 b q 2\n", {"editor {copy}"}),
                file_is(devices_file::missing, under_umask(077)))},
          {"a missing table left empty is not created",
           {},
           "",
           {0, "{devices}: unchanged\n", ""},
           edit("", kept({"editor {copy}"}), file_is(devices_file::missing))},
          {"a missing link target is created where the link points",
           {},
           "",
           {0, "{devices}: 1 entry, OK\n", ""},
           edit(add_entry, replaced("tty2 b q 2\n", {"editor {copy}"}),
                file_is(devices_file::link_to_missing))},
          {"the table given with -f, not KOVA_HOME's",
           {"-f", "{devices}"},
           one,
           {0, "{devices}: 2 entries, OK\n", ""},
           edit(add_entry, replaced(two, {"editor {copy}"}), home_elsewhere())},
          {"no directory for the table",
           {},
           "",
           trouble("{home}/etc: No such file or directory"),
           edit(add_entry, kept(), file_is(devices_file::none))},
          {"a directory the program may not write",
           {},
           one,
           trouble("{home}/etc: Permission denied"),
           edit(add_entry, kept(), in_read_only_dir())},
      });
}

// A failed check leads to the question when both input and messages are at a terminal. Otherwise
// nothing is asked, the copy is kept and the status is 1. Of the answers, e and f lead to another
// check, Q installs with status 0 what failed, and x removes the copy and ends with 1. The report
// goes to standard output and the question to standard error, so the two are compared apart.
TEST(DevicesEditTest, AsksWhatNowOfAnEditThatFailsTheCheck) {
  // The report of a tab between the fields of line 2, up to what it says
  // of the repair.
  const std::string tab_on_line_2 =
      "{devices}:2:5: error: entry has no system field: fields are separated "
      "by a tab, and only spaces separate fields; ";
  // The second half of the tab's message, said where the repair makes the entry whole. Where a
  // field would still be missing, another ending takes its place, "after --fix the entry still has
  // no speed field", and then f is not offered.
  const std::string repairs_it = "kova-devices-edit --fix repairs it\n";
  // The script is the same on each call, so it tells the calls apart by $n, the number of the
  // call. The first breaks the copy, and a later one writes the table two in full with a single >,
  // which also drops the bad line.
  const std::string mend =
      "if [ \"$n\" -eq 1 ]; then " + break_it +
      "; else printf 'tty1 a p 1\\ntty2 b q 2\\n' >\"$copy\"; fi";
  // The six answers y, X, q, "x ", an empty line and x give six questions: case counts, and so
  // does a blank after the letter. In the long answer the x is character 64; read in pieces of 63
  // characters, the rest of the line would pass for an answer, and the edit would not reach Q. The
  // byte \x04 is the terminal's end of input: after a newline it ends the input, and after a
  // letter it first hands over what was typed.
  check_cases(
      program,
      {
          {"f makes the repairs of --fix in the copy, which then passes",
           {},
           one,
           {0,
            tab_on_line_2 + repairs_it +
                "{devices}: 2 entries, 1 error: every lookup fails\n"
                "{devices}:2: fixed: replaced 3 tabs by spaces\n"
                "{devices}: 2 entries, OK\n",
            what_now(true, true, true)},
           edit(
               "printf 'tty2\\tb\\tq\\t2\\n' >>\"$copy\"",
               replaced(one + "tty2    b       q       2\n", {"editor {copy}"}),
               typing("f\n"))},
          {"f removes a byte-order mark that starts the copy",
           {},
           one,
           {0,
            "{devices}:1: warning: the file starts with a UTF-8 byte-order "
            "mark, which the lookup keeps at the start of the device 'tty1'; "
            "kova-devices-edit --fix repairs it\n" +
                tab_on_line_2 + repairs_it +
                "{devices}: 2 entries, 1 error, 1 warning: every lookup fails\n"
                "{devices}:1: fixed: removed the UTF-8 byte-order mark at the "
                "start of the file\n"
                "{devices}:2: fixed: replaced 3 tabs by spaces\n"
                "{devices}: 2 entries, OK\n",
            what_now(true, true, true)},
           edit(
               "printf '\\357\\273\\277tty1 a p 1\\ntty2\\tb\\tq\\t2\\n' "
               ">\"$copy\"",
               replaced(one + "tty2    b       q       2\n", {"editor {copy}"}),
               typing("f\n"))},
          {"f is no answer where nothing is repairable",
           {},
           one,
           {1, broken_report, what_now() + what_now()},
           edit(break_it, kept({"editor {copy}"}), typing("f\nx\n"))},
          {"f is no answer where the repair would leave a field missing",
           {},
           one,
           {1,
            tab_on_line_2 + "after --fix the entry still has no speed field\n" +
                "{devices}: 2 entries, 1 error: every lookup fails\n",
            what_now() + what_now()},
           edit("printf 'tty2\\tb\\tq\\t\\n' >>\"$copy\"",
                kept({"editor {copy}"}), typing("f\nx\n"))},
          {"f is no answer where a repair is promised, but another error has "
           "none",
           {},
           one,
           {1,
            tab_on_line_2 + repairs_it +
                "{devices}:3: error: entry has no port field\n"
                "{devices}: 3 entries, 2 errors: every lookup fails\n",
            what_now() + what_now()},
           edit("printf 'tty2\\tb\\tq\\t2\\ntty3 c\\n' >>\"$copy\"",
                kept({"editor {copy}"}), typing("f\nx\n"))},
          {"f is no answer under -s where a warning has no repair",
           {"-s"},
           one,
           {1,
            tab_on_line_2 + repairs_it +
                "{devices}:3:10: warning: speed '9k6' is not a plain decimal "
                "integer: the lookup prints 9\n"
                "{devices}: 3 entries, 1 error, 1 warning: every lookup "
                "fails\n",
            what_now() + what_now()},
           edit("printf 'tty2\\tb\\tq\\t2\\ntty3 c r 9k6\\n' >>\"$copy\"",
                kept({"editor {copy}"}), typing("f\nx\n"))},
          {"without a terminal, the copy is kept",
           {},
           one,
           {1, broken_report, copy_kept_message},
           edit(break_it, copy_kept(broken, {"editor {copy}"}))},
          {"x removes the copy",
           {},
           one,
           {1, broken_report, what_now()},
           edit(break_it, kept({"editor {copy}"}), typing("x\n"))},
          {"Q installs it anyway",
           {},
           one,
           {0, broken_report, what_now()},
           edit(break_it, replaced(broken, {"editor {copy}"}), typing("Q\n"))},
          {"e opens the editor again at the first problem, and the mended copy "
           "is installed",
           {},
           one,
           {0, broken_report + "{devices}: 2 entries, OK\n", what_now()},
           edit(mend, replaced(two, {"vi {copy}", "vi +2 {copy}"}),
                typing("e\n", at_lines))},
          {"e until it passes, each time at the new first problem",
           {},
           one,
           {0,
            broken_report +
                "{devices}:3: error: entry has no port field\n"
                "{devices}: 3 entries, 1 error: every lookup fails\n"
                "{devices}: 2 entries, OK\n",
            what_now() + what_now()},
           edit(
               "case $n in\n"
               "1) printf 'tty1 a p 1\\ntty3 c\\n' >\"$copy\" ;;\n"
               "2) printf 'tty1 a p 1\\ntty2 b q 2\\ntty3 c\\n' >\"$copy\" ;;\n"
               "*) printf 'tty1 a p 1\\ntty2 b q 2\\n' >\"$copy\" ;;\n"
               "esac",
               replaced(two, {"vi {copy}", "vi +2 {copy}", "vi +3 {copy}"}),
               typing("e\ne\n", at_lines))},
          {"e, and the copy put back as the table was, is unchanged",
           {},
           one,
           {0, broken_report + "{devices}: unchanged\n", what_now()},
           edit("if [ \"$n\" -eq 1 ]; then " + break_it +
                    "; else printf 'tty1 a p 1\\n' >\"$copy\"; fi",
                kept({"vi {copy}", "vi +2 {copy}"}), typing("e\n", at_lines))},
          {"a problem without a line opens the editor where it likes",
           {},
           one,
           {0,
            "{devices}: error: the table has no entries\n"
            "{devices}: 0 entries, 1 error: every lookup fails\n"
            "{devices}: 1 entry, OK\n",
            what_now(false)},
           edit("if [ \"$n\" -eq 1 ]; then : >\"$copy\"; else " + add_entry +
                    "; fi",
                replaced("tty2 b q 2\n", {"editor {copy}", "editor {copy}"}),
                typing("e\n"))},
          {"any other answer asks again",
           {},
           one,
           {1, broken_report,
            what_now() + what_now() + what_now() + what_now() + what_now() +
                what_now()},
           edit(break_it, kept({"editor {copy}"}),
                typing("y\nX\nq\nx \n\nx\n"))},
          {"the rest of a long answer is no answer",
           {},
           one,
           {0, broken_report, what_now() + what_now()},
           edit(break_it, replaced(broken, {"editor {copy}"}),
                typing(std::string(63, '?') + "x\nQ\n"))},
          {"the end of input is x",
           {},
           one,
           {1, broken_report, what_now() + "\n"},
           edit(break_it, kept({"editor {copy}"}), typing("\x04"))},
          {"an answer cut short by the end of input is still an answer",
           {},
           one,
           {1, broken_report, what_now()},
           edit(break_it, kept({"editor {copy}"}), typing("x\x04\x04"))},
          {"a long answer cut short by the end of input is no answer",
           {},
           one,
           {1, broken_report, what_now() + what_now() + "\n"},
           edit(break_it, kept({"editor {copy}"}),
                typing(std::string(70, '?') + "\x04\x04"))},
          {"an answer that starts with a NUL byte is no answer",
           {},
           one,
           {1, broken_report, what_now() + what_now()},
           edit(break_it, kept({"editor {copy}"}), typing(bytes("\0Q\nx\n")))},
          {"input at a terminal, and messages not: nothing is asked",
           {},
           one,
           {1, broken_report, ""},
           edit(break_it, copy_kept(broken, {"editor {copy}"}),
                run_under({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>/dev/null"},
                          typing("Q\n")))},
          {"messages at a terminal, and input not: nothing is asked",
           {},
           one,
           {1, broken_report, copy_kept_message},
           edit(break_it, copy_kept(broken, {"editor {copy}"}),
                run_under({"/bin/sh", "-c", "exec \"$0\" \"$@\" </dev/null"},
                          typing("Q\n")))},
          {"the end of input after a wrong answer is x",
           {},
           one,
           {1, broken_report, what_now() + what_now() + "\n"},
           edit(break_it, kept({"editor {copy}"}), typing("no\n\x04"))},
          {"strict refuses a warning, without a terminal",
           {"-s"},
           one,
           {1,
            "{devices}:2:10: warning: speed '9k6' is not a plain decimal "
            "integer: the lookup prints 9\n"
            "{devices}: 2 entries, 1 warning, taken as errors\n",
            copy_kept_message},
           edit("printf 'tty2 b q 9k6\\n' >>\"$copy\"",
                copy_kept(one + "tty2 b q 9k6\n", {"editor {copy}"}))},
          {"strict asks of a warning, which leaves lookups working",
           {"-s"},
           one,
           {1,
            "{devices}:2:10: warning: speed '9k6' is not a plain decimal "
            "integer: the lookup prints 9\n"
            "{devices}: 2 entries, 1 warning, taken as errors\n"
            "{devices}:2:10: warning: speed '9k6' is not a plain decimal "
            "integer: the lookup prints 9\n"
            "{devices}: 3 entries, 1 warning, taken as errors\n",
            what_now(true, false) + what_now(true, false)},
           edit("if [ \"$n\" -eq 1 ]; then printf 'tty2 b q 9k6\\n' "
                ">>\"$copy\"; "
                "else printf 'tty3 c r 3\\n' >>\"$copy\"; fi",
                kept({"vi {copy}", "vi +2 {copy}"}),
                typing("e\nx\n", at_lines))},
          {"quiet asks too",
           {"-q"},
           one,
           {1, "{devices}:2: error: entry has no port field\n", what_now()},
           edit(break_it, kept({"editor {copy}"}), typing("x\n"))},
      });
}

// VISUAL and EDITOR hold a command with its arguments, not just a path, and VISUAL wins. If the
// editor fails, the run does too, with status 2, and nothing is checked or installed. The copy
// then stays only if it differs from the table, since an unchanged copy holds no work.
TEST(DevicesEditTest, RunsTheEditorTheUserChose) {
  // The list of calls shows the editor's last path component and its arguments, with the copy
  // last: "editor --flag -x {copy}". Signal numbers appear as the system counts them, 9 for KILL,
  // 15 for TERM. In the row where the editor removes its copy and exits with 1, both facts are
  // told, the failure first. In the row of the second call, the copy kept is broken, which is what
  // the first call left.
  check_cases(
      program,
      {
          {"an editor given with its arguments",
           {},
           one,
           {0, "{devices}: 2 entries, OK\n", ""},
           edit(add_entry, replaced(two, {"editor --flag -x {copy}"}),
                with_env({"EDITOR={home}/editor --flag -x"}))},
          {"VISUAL before EDITOR",
           {},
           one,
           {0, "{devices}: 2 entries, OK\n", ""},
           edit(add_entry, replaced(two, {"editor visual {copy}"}),
                with_env({"VISUAL={home}/editor visual",
                          "EDITOR={home}/editor editor"}))},
          {"an empty VISUAL is no choice",
           {},
           one,
           {0, "{devices}: 2 entries, OK\n", ""},
           edit(add_entry, replaced(two, {"editor editor {copy}"}),
                with_env({"EDITOR={home}/editor editor"}))},
          {"the editor failing keeps the copy",
           {},
           one,
           {2, "",
            "{name}: {home}/editor: the editor failed with status 3\n" +
                copy_kept_message},
           edit(add_entry + "; exit 3", copy_kept(two, {"editor {copy}"}))},
          {"the editor killed",
           {},
           one,
           {2, "",
            "{name}: {home}/editor: the editor was killed by signal 9\n" +
                copy_kept_message},
           edit(add_entry + "; kill -KILL $$",
                copy_kept(two, {"editor {copy}"}))},
          {"the editor ended by another signal",
           {},
           one,
           {2, "",
            "{name}: {home}/editor: the editor was killed by signal 15\n" +
                copy_kept_message},
           edit(add_entry + "; kill -TERM $$",
                copy_kept(two, {"editor {copy}"}))},
          {"the editor failing, the copy unchanged, leaves no copy",
           {},
           one,
           trouble("{home}/editor: the editor failed with status 3"),
           edit("exit 3", kept({"editor {copy}"}))},
          {"the editor killed, the copy unchanged, leaves no copy",
           {},
           one,
           trouble("{home}/editor: the editor was killed by signal 15"),
           edit("kill -TERM $$", kept({"editor {copy}"}))},
          {"an editor that removes its copy",
           {},
           one,
           trouble("{copy}: No such file or directory"),
           edit("rm \"$copy\"", kept({"editor {copy}"}))},
          {"an editor that removes its copy and fails",
           {},
           one,
           {2, "",
            "{name}: {home}/editor: the editor failed with status 1\n"
            "{name}: {copy}: No such file or directory\n"},
           edit("rm \"$copy\"; exit 1", kept({"editor {copy}"}))},
          {"the editor failing on its second call",
           {},
           one,
           {2, broken_report,
            what_now() +
                "{name}: {home}/bin/vi: the editor failed with status 1\n" +
                copy_kept_message},
           edit("if [ \"$n\" -eq 1 ]; then " + break_it + "; else exit 1; fi",
                copy_kept(broken, {"vi {copy}", "vi +2 {copy}"}),
                typing("e\n", at_lines))},
      });
}

// A hangup or a termination signal while the editor runs ends the run by
// that signal, the copy named, with the editor's work in it, and the table
// as it was; the editor sends it to its parent, the program. The
// terminal's interrupt and quit keys are the editor's: the program
// ignores them meanwhile, and the editor gets them at their defaults. A
// signal that the caller ignores stays ignored, by the program and by the
// editor.
TEST(DevicesEditTest, ASignalWhileTheEditorRunsNamesTheCopy) {
  // The signal can come while the cursor stands in the middle of a line, so the message starts
  // with a newline of its own. The case that passes through the question expects it right after
  // "What now? ".
  const std::string kept_at_signal = "\n" + copy_kept_message;
  // Takes the signals as the words of a shell trap, such as "INT QUIT", and lays the shell over
  // any other setting, which is passed by value so that it can be moved on.
  const auto ignoring = [](const char *signals, setting s = {}) {
    // An empty trap makes the shell ignore the signals, and an ignored signal stays ignored across
    // exec, where a handler would be reset. The exec keeps the shell's process, so the program
    // starts with the signals ignored and is still the process that the test waits for. The
    // program itself arrives as $0 and its arguments as $@.
    return run_under(
        {"/bin/sh", "-c",
         std::string("trap '' ") + signals + "; exec \"$0\" \"$@\""},
        std::move(s));
  };
  // A negative status means that the run was ended by that signal: -SIGTERM, and not an exit with
  // some number. In the script $PPID is the program and $$ the editor. In the interrupt row the
  // program survives INT and QUIT, then the editor ends itself by INT, so the run reports signal 2
  // and exits with status 2. Where the caller ignores the signal, the same kill changes nothing
  // and the edit is installed.
  check_cases(
      program,
      {
          {"a termination",
           {},
           one,
           {-SIGTERM, "", kept_at_signal},
           edit(add_entry + "; kill -TERM $PPID",
                copy_kept(two, {"editor {copy}"}))},
          {"a hangup",
           {},
           one,
           {-SIGHUP, "", kept_at_signal},
           edit(add_entry + "; kill -HUP $PPID",
                copy_kept(two, {"editor {copy}"}))},
          {"a termination, the paths shown escaped",
           {},
           one,
           {-SIGTERM, "",
            "\n{name}: " + newline_table +
                ": not installed; the edited copy is kept in {copy}\n"},
           // The editor's log takes the newline of its argument as it is.
           edit(add_entry + "; kill -TERM $PPID",
                leaving(copy_kept(two, {"editor {home}/etc/new", "{copy}"}),
                        {"new\nline/"}),
                home_through("new\nline"))},
          {"a hangup while the editor runs again, after the question",
           {},
           one,
           {-SIGHUP, broken_report, what_now() + kept_at_signal},
           edit("if [ \"$n\" -eq 1 ]; then " + break_it + "; else " +
                    add_entry + "; kill -HUP $PPID; fi",
                copy_kept(broken + "tty2 b q 2\n",
                          {"vi {copy}", "vi +2 {copy}"}),
                // x, never read, ends a run that the hangup does not.
                typing("e\nx\n", at_lines))},
          {"an interrupt and a quit are the editor's",
           {},
           one,
           {2, "",
            "{name}: {home}/editor: the editor was killed by signal 2\n" +
                copy_kept_message},
           edit(add_entry + "; kill -INT $PPID; kill -QUIT $PPID; kill -INT $$",
                copy_kept(two, {"editor {copy}"}))},
          {"a hangup that the caller ignores",
           {},
           one,
           {0, "{devices}: 2 entries, OK\n", ""},
           edit(add_entry + "; kill -HUP $$; kill -HUP $PPID",
                replaced(two, {"editor {copy}"}), ignoring("HUP"))},
          {"an interrupt and a quit that the caller ignores",
           {},
           one,
           {0, "{devices}: 2 entries, OK\n", ""},
           edit(add_entry + "; kill -INT $$; kill -QUIT $$",
                replaced(two, {"editor {copy}"}), ignoring("INT QUIT"))},
          {"a termination that the caller ignores",
           {},
           one,
           {0, "{devices}: 2 entries, OK\n", ""},
           edit(add_entry + "; kill -TERM $$; kill -TERM $PPID",
                replaced(two, {"editor {copy}"}), ignoring("TERM"))},
      });
}

// The option +2 must reach an editor that understands it and no other, since one that does not
// would open a file of that name. The choice goes by the editor's own name, without its directory,
// and an ending as in vim.basic is allowed. The rows differ in the editor alone: the script, the
// answers and the outcome are the same.
TEST(DevicesEditTest, OpensTheEditorAtTheProblemOnlyWhereItTakesALine) {
  const std::string mend =
      "if [ \"$n\" -eq 1 ]; then " + break_it +
      "; else printf 'tty1 a p 1\\ntty2 b q 2\\n' >\"$copy\"; fi";
  // The outcome is shared by all rows on purpose: whether the editor is given a line changes its
  // arguments, not the report, the single question or the status 0.
  const outcome mended{0, broken_report + "{devices}: 2 entries, OK\n",
                       what_now()};
  // One answer e is typed, which brings about exactly one second call. The editor's text is put in
  // EDITOR as it stands, so a row can give it leading blanks or arguments.
  const auto editing_with = [](const std::string &editor) {
    // The directory of the scripts goes first in PATH, so that the bare name vi finds the script
    // there and not the machine's own vi. The rest of PATH is kept behind it, for the commands
    // that the scripts and the program still have to find.
    return typing(
        "e\n", with_env({"EDITOR=" + editor, std::string("PATH={home}/bin:") +
                                                 std::getenv("PATH")}));
  };
  // The first call has no line, as there is no problem yet. In the second, +2 stands after the
  // user's own arguments and before the file: "emacs -nw +2 {copy}". The names that get it here
  // are vi, vim.basic, nano and emacs. In "editor vi" the word vi is an argument, and does not
  // make the editor a vi.
  check_cases(
      program,
      {
          {"vi by its name alone",
           {},
           one,
           mended,
           edit(mend, replaced(two, {"vi {copy}", "vi +2 {copy}"}),
                editing_with("vi"))},
          {"vim.basic is vim",
           {},
           one,
           mended,
           edit(mend,
                replaced(two, {"vim.basic {copy}", "vim.basic +2 {copy}"}),
                editing_with("{home}/bin/vim.basic"))},
          {"nano",
           {},
           one,
           mended,
           edit(mend, replaced(two, {"nano {copy}", "nano +2 {copy}"}),
                editing_with("{home}/bin/nano"))},
          {"emacs with arguments of its own, after blanks",
           {},
           one,
           mended,
           edit(mend,
                replaced(two, {"emacs -nw {copy}", "emacs -nw +2 {copy}"}),
                editing_with(" \t{home}/bin/emacs -nw"))},
          {"ed, which would take +2 for a file name",
           {},
           one,
           mended,
           edit(mend, replaced(two, {"ed {copy}", "ed {copy}"}),
                editing_with("{home}/bin/ed"))},
          {"an editor of a name not known",
           {},
           one,
           mended,
           edit(mend, replaced(two, {"editor {copy}", "editor {copy}"}),
                editing_with("{home}/editor"))},
          {"a known name as an argument, not the editor's",
           {},
           one,
           mended,
           edit(mend, replaced(two, {"editor vi {copy}", "editor vi {copy}"}),
                editing_with("{home}/editor vi"))},
      });
}

// With neither VISUAL nor EDITOR, the editor is the system's choice,
// /usr/bin/editor, where it can be run, else vi.
TEST(DevicesEditTest, RunsTheSystemsEditorWhenTheUserChoseNone) {
  // The scripts' directory leads PATH so that the fallback, which is the bare name vi, finds a
  // script whose calls are recorded. The string is one setting of the environment, name and value.
  const std::string path =
      std::string("PATH={home}/bin:") + std::getenv("PATH");
  // "EDITOR=" sets the variable to nothing, while a bare "EDITOR" takes it out of the environment,
  // and both must mean that the user chose none. The rows pair these two with a system that has
  // its editor and one that has not. The failure row shows the path /usr/bin/editor in the
  // message, so the choice is told under the name it was run by.
  check_cases(
      program,
      {
          {"the system's editor when neither is set",
           {},
           one,
           {0, "{devices}: 2 entries, OK\n", ""},
           edit(add_entry, replaced(two, {"editor {copy}"}),
                with_system_editor(system_editor::stand_in,
                                   with_env({"EDITOR=", path})))},
          {"the system's editor when neither is in the environment at all",
           {},
           one,
           {0, "{devices}: 2 entries, OK\n", ""},
           edit(add_entry, replaced(two, {"editor {copy}"}),
                with_system_editor(system_editor::stand_in,
                                   with_env({"EDITOR", "VISUAL", path})))},
          {"the system's editor failing",
           {},
           one,
           {2, "",
            "{name}: /usr/bin/editor: the editor failed with status 4\n" +
                copy_kept_message},
           edit(add_entry + "; exit 4", copy_kept(two, {"editor {copy}"}),
                with_system_editor(system_editor::stand_in,
                                   with_env({"EDITOR=", path})))},
          {"vi when neither is set and the system has no editor",
           {},
           one,
           {0, "{devices}: 2 entries, OK\n", ""},
           edit(add_entry, replaced(two, {"vi {copy}"}),
                with_system_editor(system_editor::not_there,
                                   with_env({"EDITOR=", path})))},
          {"vi when neither is in the environment at all",
           {},
           one,
           {0, "{devices}: 2 entries, OK\n", ""},
           edit(add_entry, replaced(two, {"vi {copy}"}),
                with_system_editor(system_editor::not_there,
                                   with_env({"EDITOR", "VISUAL", path})))},
      });
}

// What earlier runs left beside the table: a new table that a killed
// install did not rename goes, and a copy that an edit kept is named, each
// time, since it may hold a user's work.
TEST(DevicesEditTest, NamesWhatEarlierRunsLeft) {
  // The leftover is a file the program itself would have renamed into place, so it holds nothing
  // of the user's that is not elsewhere, and it goes. The message names both the table and the
  // file removed.
  const std::string removed =
      "{name}: {devices}: removed {home}/etc/.Devices.new-old-01, left by an "
      "install that was killed\n";
  // The kept copy is named and left where it is. As the file stays, the next change tells of it
  // again.
  const std::string named =
      "{name}: {devices}: the copy of an earlier edit is kept in "
      "{home}/etc/Devices.edit-old-01\n";
  // The two names differ in more than the word in the middle: the new table's starts with a dot
  // and the edited copy's does not. Both end in six characters after the hyphen, here old-01.
  const std::vector<std::string> both = {".Devices.new-old-01",
                                         "Devices.edit-old-01"};
  // A name counts as a leftover when the ending has exactly six characters: old-01 does, old-012
  // with seven and old-0 with five do not. The dot must go with new and its absence with edit, and
  // the middle must be this table's name. For a table behind a link, the files sit beside the file
  // it names, so the directory in the expected text is swapped while {devices} still shows the
  // link's path. None of these finds changes the status 0.
  check_cases(
      program,
      {
          {"a new table that a killed install left",
           {"-i", "{home}/source"},
           one,
           {0, "{home}/source: 2 entries, OK\n", removed},
           leaves(replaced(two), with_files_beside({".Devices.new-old-01"},
                                                   with_source(two)))},
          {"a copy that an earlier edit kept",
           {"-i", "{home}/source"},
           one,
           {0, "{home}/source: 2 entries, OK\n", named},
           leaves(
               leaving(replaced(two), {"Devices.edit-old-01"}),
               with_files_beside({"Devices.edit-old-01"}, with_source(two)))},
          {"both, before an edit",
           {},
           one,
           {0, "{devices}: 2 entries, OK\n", removed + named},
           edit(add_entry,
                leaving(replaced(two, {"editor {copy}"}),
                        {"Devices.edit-old-01"}),
                with_files_beside(both))},
          {"both, left alone and unnamed by a dry run, which takes no lock, "
           "so that they may be another run's at work",
           {"--fix", "-n"},
           one,
           {0, "{devices}: 1 entry, OK\n", ""},
           leaves(leaving(kept(), both), with_files_beside(both))},
          {"both, beside the file that a link names",
           {"-i", "{home}/source"},
           one,
           {0, "{home}/source: 2 entries, OK\n",
            replace_all(removed + named, "{home}/etc/", "{home}/etc/../data/")},
           leaves(leaving(replaced(two), {"Devices.edit-old-01"}),
                  file_is(devices_file::linked,
                          with_files_beside(both, with_source(two))))},
          {"names that are not theirs",
           {"-i", "{home}/source"},
           one,
           {0, "{home}/source: 2 entries, OK\n", ""},
           leaves(leaving(
                      replaced(two),
                      {".Devices.new-old-012", ".Devices.new-old-0",
                       ".Devices.new-", "Devices.edit-old-012", "Devices.edit-",
                       ".Other.new-old-01", "Other.edit-old-01",
                       ".Devices.edit-old-01", "Devices.new-old-01"}),
                  with_files_beside(
                      {".Devices.new-old-012", ".Devices.new-old-0",
                       ".Devices.new-", "Devices.edit-old-012", "Devices.edit-",
                       ".Other.new-old-01", "Other.edit-old-01",
                       ".Devices.edit-old-01", "Devices.new-old-01"},
                      with_source(two)))},
          {"a directory at a new table's name is left alone, and the "
           "change goes on",
           {"-i", "{home}/source"},
           one,
           {0, "{home}/source: 2 entries, OK\n",
            "{name}: {devices}: left alone: {home}/etc/.Devices.new-old-01 "
            "is not a regular file of the caller's or root's, so no earlier "
            "change made it\n"},
           leaves(
               leaving(replaced(two), {".Devices.new-old-01/"}),
               with_files_beside({".Devices.new-old-01/"}, with_source(two)))},
      });
}

// Extended attributes, an access control list among them, are the table's,
// and the new table has them too, however it is made.
TEST(DevicesEditTest, KeepsTheTablesExtendedAttributes) {
  // The new table is a new file, so it starts with what its directory gives new files, an access
  // control list perhaps, and not with what the old table had. The rows therefore cover attributes
  // set on the table, a list that came from the directory, and a list of the table's own where the
  // directory would give another. An edit, -i, --fix and a link each take the same demand.
  check_cases(
      program,
      {
          {"an edit",
           {},
           one,
           {0, "{devices}: 2 entries, OK\n", ""},
           edit(add_entry, replaced(two, {"editor {copy}"}),
                with_attributes(attributes::given))},
          {"-i",
           {"-i", "{home}/source"},
           one,
           {0, "{home}/source: 2 entries, OK\n", ""},
           leaves(replaced(two),
                  with_attributes(attributes::given, with_source(two)))},
          {"--fix",
           {"--fix"},
           "tty1 a p 1\r\n",
           {0,
            "{devices}:1: fixed: removed the carriage return of a CRLF line "
            "end\n"
            "{devices}: 1 entry, OK\n",
            ""},
           leaves(replaced(one), with_attributes(attributes::given))},
          {"through a symbolic link",
           {"-i", "{home}/source"},
           one,
           {0, "{home}/source: 2 entries, OK\n", ""},
           leaves(replaced(two), file_is(devices_file::linked,
                                         with_attributes(attributes::given,
                                                         with_source(two))))},
          {"a list its directory gives every new file",
           {"-i", "{home}/source"},
           one,
           {0, "{home}/source: 2 entries, OK\n", ""},
           leaves(replaced(two),
                  with_attributes(attributes::inherited, with_source(two)))},
          {"a list of its own, where its directory gives another",
           {"-i", "{home}/source"},
           one,
           {0, "{home}/source: 2 entries, OK\n", ""},
           leaves(replaced(two),
                  with_attributes(attributes::own, with_source(two)))},
      });
}

// Between reading the table and replacing it, someone else may write it. The program looks again
// before the install, and if the table is not what was read it leaves it alone, keeps the user's
// copy and ends with status 1. A second run of the program is stopped sooner, by a lock on the
// table's directory, with status 2.
TEST(DevicesEditTest, NeverOverwritesAChangeItDidNotSee) {
  // Told on standard error ahead of the line that names the kept copy. The report on standard
  // output still says OK, since the edit itself passed the check.
  const std::string changed =
      "{name}: {devices}: the table was changed by someone else since it was "
      "read: nothing installed\n";
  // The first script moves another file over the table, which changes its inode; the second
  // appends in place, which changes its bytes and leaves the inode. Both must be noticed. With -d
  // the changed answers are not shown, because the change is not made. In the last row the nested
  // run would call the same script if it did not stop at the lock: $n would then be 2 and the
  // script leaves with 9, so it cannot nest for ever, and the list of calls would have two lines.
  check_cases(
      program,
      {
          {"the table replaced during the edit",
           {},
           one,
           {1, "{devices}: 2 entries, OK\n", changed + copy_kept_message},
           edit("printf 'tty9 z z 9\\n' >\"{home}/other\" && mv "
                "\"{home}/other\" "
                "\"{devices}\"; " +
                    add_entry,
                {fate::replaced,
                 "tty9 z z 9\n",
                 two,
                 {"editor {copy}"},
                 std::nullopt,
                 {}})},
          {"the table written in place during the edit",
           {},
           one,
           {1, "{devices}: 2 entries, OK\n", changed + copy_kept_message},
           edit("printf 'tty9 z z 9\\n' >>\"{devices}\"; " + add_entry,
                rewritten(one + "tty9 z z 9\n", two, {"editor {copy}"}))},
          {"with -d, no answers shown of the edit that is not installed",
           {"-d"},
           one,
           {1, "{devices}: 2 entries, OK\n", changed + copy_kept_message},
           edit("printf 'tty9 z z 9\\n' >>\"{devices}\"; " + add_entry,
                rewritten(one + "tty9 z z 9\n", two, {"editor {copy}"}))},
          {"a missing table created during the edit",
           {},
           "",
           {1, "{devices}: 1 entry, OK\n", changed + copy_kept_message},
           edit("printf 'tty9 z z 9\\n' >\"{devices}\"; " + add_entry,
                {fate::replaced,
                 "tty9 z z 9\n",
                 "tty2 b q 2\n",
                 {"editor {copy}"},
                 std::nullopt,
                 {}},
                file_is(devices_file::missing))},
          {"a second change while the edit holds the lock fails at once",
           {},
           one,
           {0, "{devices}: unchanged\n", ""},
           edit("\"{program}\" -i \"{home}/source\" >\"{home}/second\" 2>&1; "
                "echo \"status $?\" >>\"{home}/second\"",
                with_second(
                    kept({"editor {copy}"}),
                    "{program}: {devices}: the table is being changed: another "
                    "edit holds the lock of {home}/etc\n"
                    "status 2\n"),
                with_source(two))},
          {"so does a second edit, which runs no editor",
           {},
           one,
           {0, "{devices}: unchanged\n", ""},
           edit("[ \"$n\" -eq 1 ] || exit 9; \"{program}\" >\"{home}/second\" "
                "2>&1; "
                "echo \"status $?\" >>\"{home}/second\"",
                with_second(
                    kept({"editor {copy}"}),
                    "{program}: {devices}: the table is being changed: another "
                    "edit holds the lock of {home}/etc\n"
                    "status 2\n"))},
      });
}

// With -i the new table comes from elsewhere, and there is no editor and no question: it passes
// the check and is installed, or it fails and the table stays, with status 1. Trouble in reading
// the source or writing the directory gives status 2. The table's mode, owner and link are kept as
// they are for an edit.
TEST(DevicesEditTest, InstallsAFileOrAPipeOnceItPassesTheCheck) {
  // Built by a lambda called on the spot, so that the string can be const although a loop fills
  // it.
  const std::string many = [] {
    std::string table;
    // The lines come to about 378,000 bytes, several times the 65,536 that a Linux pipe holds by
    // default. The writer therefore has to be drained while it still writes, and a program that
    // took the first full read for the whole table would install a part of it.
    for (int i = 0; i < 20000; ++i) {
      // The system's name carries the number too, so no entry repeats the system and port of
      // another. A repeat would bring a warning, and the expected report says OK.
      table += "tty" + std::to_string(i) + " s" + std::to_string(i) + " p 1\n";
    }
    return table;
  }();
  // In messages, standard input is shown as <stdin>, and a source file under its own path, so line
  // numbers point into what the user gave and not into the table. If the source equals the table,
  // a second line says unchanged and the file is not replaced. A newline in a path comes out as
  // \012, in the source's name and the table's alike. The directory row reports the check first
  // and then fails with status 2, as the check needs no right to write.
  check_cases(
      program,
      {
          {"a file",
           {"-i", "{home}/source"},
           one,
           {0, "{home}/source: 2 entries, OK\n", ""},
           leaves(replaced(two), with_source(two))},
          {"a file, the mode and owner kept",
           {"--install={home}/source"},
           one,
           {0, "{home}/source: 2 entries, OK\n", ""},
           leaves(replaced(two),
                  owned_by_another(with_mode(0640, with_source(two))))},
          {"standard input",
           {"-i", "-"},
           one,
           {0, "<stdin>: 2 entries, OK\n", ""},
           leaves(replaced(two), piping(two))},
          {"standard input larger than a pipe holds",
           {"-i", "-"},
           one,
           {0, "<stdin>: 20000 entries, OK\n", ""},
           leaves(replaced(many), piping(many))},
          {"the same bytes leave the table untouched",
           {"-i", "-"},
           one,
           {0, "<stdin>: 1 entry, OK\n{devices}: unchanged\n", ""},
           leaves(kept(), piping(one))},
          {"an empty source fails the check",
           {"-i", "-"},
           one,
           {1,
            "<stdin>: error: the table has no entries\n"
            "<stdin>: 0 entries, 1 error: every lookup fails\n",
            not_installed},
           leaves(kept(), piping(""))},
          {"standard input at its end at once",
           {"-i", "-"},
           one,
           {1,
            "<stdin>: error: the table has no entries\n"
            "<stdin>: 0 entries, 1 error: every lookup fails\n",
            not_installed},
           leaves(kept())},
          // A device could give bytes for ever, or wait for ever: of the
          // devices, only a terminal and the null device, which is empty,
          // are read.
          {"the null device, empty",
           {"-i", "/dev/null"},
           one,
           {1,
            "/dev/null: error: the table has no entries\n"
            "/dev/null: 0 entries, 1 error: every lookup fails\n",
            not_installed},
           leaves(kept())},
          {"a terminal, read to the end of its input",
           {"-i", "-"},
           one,
           {0, "<stdin>: 2 entries, OK\n", ""},
           leaves(replaced(two), typing(two + "\x04"))},
          {"standard input a device",
           {"-i", "-"},
           one,
           trouble("<stdin>: not a regular file, pipe or terminal"),
           leaves(kept(),
                  [] {
                    // The setting is made in place by a lambda, since the input's path is the one
                    // field that this row sets.
                    setting s;
                    // Reading this device gives NUL bytes without end. The refusal must come from
                    // the kind of file it is, before the reading starts, or the run would go on
                    // until some limit stopped it.
                    s.input_file = "/dev/zero";
                    return s;
                  }())},
          {"a broken source is reported under its name, with its own line "
           "numbers",
           {"-i", "{home}/source"},
           two,
           {1, replace_all(broken_report, "{devices}", "{home}/source"),
            not_installed},
           leaves(kept(), with_source(broken))},
          // A newline in a path, written as it is, would end the line and
          // begin another.
          {"a source and a table whose paths hold a newline",
           {"-i", "{home}/etc/new\nline/in"},
           one,
           {1,
            "{home}/etc/new\\012line/in:1: error: entry has no system field\n"
            "{home}/etc/new\\012line/in: 1 entry, 1 error: every lookup "
            "fails\n",
            "{name}: " + newline_table + ": not installed: the check failed\n"},
           leaves(leaving(kept(), {"new\nline/"}), home_through("new\nline"))},
          {"a table whose path holds a newline, unchanged",
           {"-i", "-"},
           one,
           {0, "<stdin>: 1 entry, OK\n" + newline_table + ": unchanged\n", ""},
           leaves(leaving(kept(), {"new\nline/"}),
                  home_through("new\nline", piping(one)))},
          {"a missing source whose path holds a newline",
           {"-i", "{home}/no\nsource"},
           one,
           trouble("{home}/no\\012source: No such file or directory"),
           leaves(kept())},
          {"strict refuses a warning",
           {"-s", "-i", "-"},
           one,
           {1,
            "<stdin>:1:10: warning: speed '9k6' is not a plain decimal "
            "integer: the lookup prints 9\n"
            "<stdin>: 1 entry, 1 warning, taken as errors\n",
            not_installed},
           leaves(kept(), piping("tty1 a p 9k6\n"))},
          {"a missing table is created with mode 0644",
           {"-i", "-"},
           "",
           {0, "<stdin>: 2 entries, OK\n", ""},
           leaves(replaced(two), file_is(devices_file::missing,
                                         under_umask(077, piping(two))))},
          {"through a symbolic link",
           {"-i", "-"},
           one,
           {0, "<stdin>: 2 entries, OK\n", ""},
           leaves(replaced(two), file_is(devices_file::linked, piping(two)))},
          {"a missing source",
           {"-i", "{home}/nowhere"},
           one,
           trouble("{home}/nowhere: No such file or directory"),
           leaves(kept())},
          {"a directory as the source",
           {"-i", "{home}"},
           one,
           trouble("{home}: Is a directory"),
           leaves(kept())},
          {"a directory the program may not write",
           {"-i", "-"},
           one,
           {2, "<stdin>: 2 entries, OK\n",
            "{name}: {home}/etc: Permission denied\n"},
           leaves(kept(), in_read_only_dir(piping(two)))},
      });
}

// The most bytes a table may hold, as the pages say: 1 GiB.
constexpr std::size_t table_limit = std::size_t{1} << 30;

// A source longer than a table may hold ends the run with status 2, in
// bounded memory, and the table stays as it was: a regular file unread, a
// pipe once it has given a byte more. The file is sparse, and the pipe
// carries NUL bytes after a table that passes the check.
TEST(DevicesEditTest, RefusesASourceLongerThanATableMayHold) {
  // The file is 1073741825 bytes long, one over the limit. The pipe gives the 22 bytes of two and
  // then 1073741803 NUL bytes, which makes the same sum. The table at its start would pass the
  // check, so a program that cut the source off at the limit could install it. The pipe's row adds
  // -b and -d to show that neither a backup nor a list of answers is made of a source that was
  // refused.
  check_cases(
      program,
      {
          {"a file a byte longer, unread",
           {"-i", "{home}/source"},
           one,
           trouble("{home}/source: File too large"),
           leaves(kept(), with_source_size(table_limit + 1, with_source(two)))},
          {"standard input a byte longer, through a pipe",
           {"-b", "-d", "-i", "-"},
           one,
           trouble("-: File too large"),
           leaves(kept(),
                  piping_nuls(table_limit + 1 - two.size(), piping(two)))},
      });
}

// A closed standard stream must not lend its number to a file the program
// opens, and a report that cannot be shown must not be acted on.
// -d shows the answers of the lookup that a change changes, before it is
// made; -n makes none; -b keeps the table that a change replaces.
TEST(DevicesEditTest, ShowsWhatAChangeChangesAndKeepsWhatItReplaces) {
  const std::string next = "tty1 a p 1\ntty2 b q 9\ntty3 c r 3\n";
  // The check's report comes first, under the source's name, and the list of changed answers after
  // it.
  const std::string next_report = "{home}/source: 3 entries, OK\n";
  // A line gives the system, the port, the device and the speed, in that order, which is not the
  // order of the table. A minus marks what a lookup answers now, a plus what it would answer
  // afterwards. A changed answer takes one line of each sign, a new one a plus alone.
  const std::string next_changes =
      "-b q tty2 2\n"
      "+b q tty2 9\n"
      "+c r tty3 3\n";
  // For sources that are a table of two good entries, whether they are installed, planned or found
  // equal to what is there.
  const std::string two_report = "{home}/source: 2 entries, OK\n";
  // The plan is the apply with -n put in front. Cases that run both expect the same report and the
  // same list, so what a plan shows can be relied on when the change is made.
  const std::vector<std::string> plan = {"-n", "-d", "-i", "{home}/source"};
  // The same change without -n, which is made once the list has been shown.
  const std::vector<std::string> apply = {"-d", "-i", "{home}/source"};
  // The list compares what lookups answer, not the lines of the file. Take tty1 k q 1 and tty2 k q
  // 2: the first answers for k and q, so removing the second changes nothing and the list is
  // empty. A table with an error answers nothing, so replacing one by a good table lists each
  // answer with a plus. Systems and ports match whatever their case: an entry tty9 B Q 9 put first
  // takes over b and q, and is listed in small letters.
  check_cases(
      program,
      {
          {"a plan that cannot be written, after a quiet check",
           {"-q", "-n", "-d", "-i", "{home}/source"},
           one,
           {2, "", "{name}: stdout: No space left on device\n"},
           leaves(kept(), with_source(next, stdout_to(child_output::full)))},
          {"a dry run of a source that fails the check, without -d",
           {"-n", "-i", "{home}/source"},
           one,
           {1,
            "{home}/source:1: error: entry has no speed field\n"
            "{home}/source: 1 entry, 1 error: every lookup fails\n",
            ""},
           leaves(kept(), with_source("tty1 a p\n"))},
          // A shadowed entry goes: the entry before it, in the part both
          // tables share, answers as it did.
          {"a shadowed entry removed, which changes no answer",
           plan,
           "tty1 k q 1\ntty2 k q 2\ntty3 z z 3\n",
           {0, two_report, ""},
           leaves(kept(), with_source("tty1 k q 1\ntty3 z z 3\n"))},
          // The entry that answered goes, and the one it shadowed, in the
          // part both tables share, answers instead.
          {"an entry removed, and the one it shadowed answers",
           plan,
           "tty1 a p 1\ntty2 k q 2\ntty3 z z 3\ntty4 k q 4\n",
           {0, next_report + "-k q tty2 2\n+k q tty4 4\n", ""},
           leaves(kept(), with_source("tty1 a p 1\ntty3 z z 3\ntty4 k q 4\n"))},
          {"a plan: the answers that change, and nothing installed",
           plan,
           two,
           {0, next_report + next_changes, ""},
           leaves(kept(), with_source(next))},
          {"the apply: the same answers, then the install",
           apply,
           two,
           {0, next_report + next_changes, ""},
           leaves(replaced(next), with_source(next))},
          {"a plan of a table that fails the check: its report alone",
           {"-n", "-d", "-i", "{home}/source"},
           two,
           {1,
            "{home}/source:2: error: entry has no port field\n"
            "{home}/source: 2 entries, 1 error: every lookup fails\n",
            ""},
           leaves(kept(), with_source(broken))},
          {"a plan of a new table that fails the check: nothing would answer",
           plan,
           "",
           {1,
            "{home}/source:2: error: entry has no port field\n"
            "{home}/source: 2 entries, 1 error: every lookup fails\n",
            "{name}: {devices}: no table would be created: the check failed, "
            "so nothing would answer\n"},
           leaves(kept(), with_source(broken, file_is(devices_file::missing)))},
          {"a new table installed anyway, which fails every lookup: nothing "
           "answers, before or after",
           {"-d"},
           "",
           {0, broken_report, what_now()},
           edit("printf 'tty1 a p 1\\ntty3 c\\n' >\"$copy\"",
                replaced(broken, {"editor {copy}"}),
                typing("Q\n", file_is(devices_file::missing)))},
          {"a byte-order mark, which does not show, escaped",
           apply,
           "\xEF\xBB\xBFtty1 a p 1\n",
           {0,
            "{home}/source: 1 entry, OK\n"
            "-a p \\357\\273\\277tty1 1\n+a p tty1 1\n",
            ""},
           leaves(replaced(one), with_source(one))},
          {"a plan of the table as it is: its check, and no change",
           plan,
           two,
           {0, two_report, ""},
           leaves(kept(), with_source(two))},
          {"an answer that goes",
           apply,
           two,
           {0, "{home}/source: 1 entry, OK\n-b q tty2 2\n", ""},
           leaves(replaced(one), with_source(one))},
          {"an entry that comes first for a system and port answers for them",
           apply,
           two,
           {0,
            "{home}/source:3:6: warning: system 'b' and port 'q' repeat line "
            "1, which the lookup finds first: this entry is never found\n"
            "{home}/source: 3 entries, 1 warning\n-b q tty2 2\n+b q tty9 9\n",
            ""},
           leaves(replaced("tty9 B Q 9\n" + two),
                  with_source("tty9 B Q 9\n" + two))},
          {"another device of the same length at the same speed",
           apply,
           two,
           {0, two_report + "-b q tty2 2\n+b q tty7 2\n", ""},
           leaves(replaced(one + "tty7 b q 2\n"),
                  with_source(one + "tty7 b q 2\n"))},
          {"an answer at the end that a later entry repeats stays",
           apply,
           two + "tty5 b q 5\n",
           {0,
            "{home}/source:3:6: warning: system 'b' and port 'q' repeat line "
            "2, which the lookup finds first: this entry is never found\n"
            "{home}/source: 3 entries, 1 warning\n-a p tty1 1\n+a p tty9 9\n",
            ""},
           leaves(replaced("tty9 a p 9\ntty2 b q 2\ntty5 b q 5\n"),
                  with_source("tty9 a p 9\ntty2 b q 2\ntty5 b q 5\n"))},
          {"a table that fails every lookup, for another that does: nothing",
           {"-d"},
           broken,
           {0,
            "{devices}:2: error: entry has no port field\n"
            "{devices}:3: error: entry has no port field\n"
            "{devices}: 3 entries, 2 errors: every lookup fails\n",
            what_now()},
           edit(break_it, replaced(broken + "tty3 c\n", {"editor {copy}"}),
                typing("Q\n"))},
          {"a new table: every answer comes",
           apply,
           "",
           {0, two_report + "+a p tty1 1\n+b q tty2 2\n", ""},
           leaves(replaced(two),
                  with_source(two, file_is(devices_file::missing)))},
          {"a table that failed every lookup answers nothing",
           apply,
           broken,
           {0, two_report + "+a p tty1 1\n+b q tty2 2\n", ""},
           leaves(replaced(two), with_source(two))},
          {"an edit installed anyway, which fails every lookup",
           {"-d"},
           one,
           {0, broken_report + "-a p tty1 1\n", what_now()},
           edit(break_it, replaced(broken, {"editor {copy}"}), typing("Q\n"))},
          {"a repair that makes the table load: its answers come",
           {"-d", "--fix"},
           "tty1\ta\tp\t1\n",
           {0,
            "{devices}:1: fixed: replaced 3 tabs by spaces\n"
            "{devices}: 1 entry, OK\n+a p tty1 1\n",
            ""},
           leaves(replaced("tty1    a       p       1\n"))},
          {"a repair of a table that loads changes no answer",
           {"-n", "-d", "--fix"},
           "tty1 a p 1\r\n",
           {0,
            "{devices}:1: fixed: removed the carriage return of a CRLF line "
            "end\n"
            "{devices}: 1 entry, OK\n",
            ""},
           leaves(kept())},
          {"fields escaped as the check's list escapes them",
           apply,
           one,
           {0,
            "{home}/source:1:8: warning: port 'p\\tq' holds a tab, which a "
            "lookup would have to type\n"
            "{home}/source: 1 entry, 1 warning\n"
            "+a p\\tq tty1 1\n-a p tty1 1\n",
            ""},
           leaves(replaced("tty1 a p\tq 1\n"), with_source("tty1 a p\tq 1\n"))},
          {"a backup of the table replaced",
           {"-b", "-i", "{home}/source"},
           two,
           {0, next_report, ""},
           leaves(backed_up(replaced(next), two),
                  with_source(next, owned_by_another(with_mode(0640))))},
          {"no backup of a table left as it is",
           {"-b", "-i", "{home}/source"},
           two,
           {0, "{home}/source: 2 entries, OK\n{devices}: unchanged\n", ""},
           leaves(kept(), with_source(two))},
          {"no backup of a new table",
           {"-b", "-i", "{home}/source"},
           "",
           {0, two_report, ""},
           leaves(replaced(two),
                  with_source(two, file_is(devices_file::missing)))},
          {"a backup of an edit",
           {"-b"},
           one,
           {0, "{devices}: 2 entries, OK\n", ""},
           edit(add_entry, backed_up(replaced(two, {"editor {copy}"}), one))},
          {"a backup that cannot be made: nothing installed",
           {"-b", "-i", "{home}/source"},
           two,
           {2, next_report,
            "{name}: {devices}: not installed: the table cannot be kept as "
            "{devices}~: Is a directory\n"},
           leaves(leaving(kept(), {"Devices~/"}),
                  with_source(next, with_files_beside({"Devices~/"})))},
      });
}

// -w waits for another change to let go of the table, for a time.
TEST(DevicesEditTest, WaitsForAnotherChangeOnlyAsLongAsItIsTold) {
  // The lock is held by flock(1) from before the program starts, until
  // its command ends: at once once the program has waited, or long after
  // it has given up. Its output goes elsewhere, so that the run's own
  // streams end with the run.
  const auto held = [](const char *until) {
    // The shell starts flock in the background and waits until the file held exists, which the
    // command under the lock makes first. By the time the program is run, the lock is therefore
    // taken, and no case depends on which process is quicker. The text of until goes inside single
    // quotes in the shell, so it must hold none itself. The last word, sh, fills $0, and the
    // program with its arguments is $@.
    return run_under(
        {"sh", "-c",
         std::string("flock \"{home}/etc/.Devices.lock\" sh -c "
                     "': >\"{home}/held\"; ") +
             until +
             "' >/dev/null 2>&1 </dev/null & "
             "while [ ! -e \"{home}/held\" ]; do sleep 0.01; done; "
             "exec \"$@\"",
         "sh"});
  };
  // With sleep 1 the lock is let go well within the 60 seconds, and the install goes on as if
  // nothing had been there. With sleep 30 the wait of 1 second runs out, and the message is the
  // same one that a run without -w gives at once. Read in base 16, 1000000000 would be 68719476736
  // and past the bound, so the last row fails if the number is not read as decimal.
  check_cases(
      program,
      {
          {"a change that lets go within the time",
           {"-w", "60", "-i", "{home}/source"},
           one,
           {0, "{home}/source: 2 entries, OK\n", ""},
           leaves(replaced(two), with_source(two, held("sleep 1")))},
          {"a change that does not",
           {"--wait=1", "-i", "{home}/source"},
           one,
           trouble("{devices}: the table is being changed: another edit holds "
                   "the lock of {home}/etc"),
           leaves(kept(), with_source(two, held("sleep 30")))},
          // The bound read in decimal, which a number read in any larger
          // base would pass, and which no wait needs to show: the lock is
          // free.
          {"the longest wait, for a lock that is free",
           {"-w", "1000000000", "-i", "{home}/source"},
           one,
           {0, "{home}/source: 2 entries, OK\n", ""},
           leaves(replaced(two), with_source(two))},
      });
}

// The report is part of the change: if standard output is closed or full, the run ends with status
// 2 and the table stays. Output is buffered, so the failure may show up only when the buffer is
// written out, and the install has to wait for that. Closed input alone does no harm to an edit,
// which does not read it unless it asks.
TEST(DevicesEditTest, InstallsNothingItCannotReport) {
  // Every entry has a speed that draws a warning, and each of the 3000 warnings is longer than 70
  // characters, so the report passes 200,000 bytes. It has to be written out in several parts, and
  // the failure must be noticed then too and not only at the end.
  const std::string warnings = [] {
    std::string table;
    for (int i = 0; i < 3000; ++i) {
      table +=
          "tty" + std::to_string(i) + " s" + std::to_string(i) + " p 9k6\n";
    }
    return table;
  }();
  // Repairs that fill the output's buffer many times over.
  // Lines whose repairs differ from the line before, each told on a line
  // of its own.
  std::string crlf_lines;
  // Even lines end in a carriage return, and odd ones have a tab and a NUL byte instead.
  // Neighbours thus never need the same repairs, and the thousand lines cannot be told together as
  // one range, which would make the report a few lines long. The odd ending goes through bytes so
  // that its NUL is kept.
  for (int i = 0; i < 1000; ++i) {
    crlf_lines += "tty" + std::to_string(i) + " a p" + std::to_string(i) +
                  (i % 2 == 0 ? std::string(" 1\r\n") : bytes("\t1\0\n"));
  }
  // What a write to a closed descriptor gives. The expected standard output is empty, though a
  // report was made.
  const outcome closed = trouble("stdout: Bad file descriptor");
  // The device is full from the first byte, so the error is the one a full disk would give, with
  // no disk filled.
  const outcome full = trouble("stdout: No space left on device");
  // A new file gets the lowest free descriptor. With 0 and 1 both closed, the source could be
  // opened as 0 and the next file as 1, and the report would then be written into that file. Those
  // rows expect the plain error of a closed stream instead. After an edit the user's work is still
  // kept and named, and the error of standard output is told after that line. The rows with -n
  // fail as well, since their report is all they are run for.
  check_cases(
      program,
      {
          {"-i - with standard input closed",
           {"-i", "-"},
           one,
           trouble("-: Bad file descriptor"),
           leaves(kept(), without_input())},
          {"an edit with standard input closed",
           {},
           one,
           {0, "{devices}: 2 entries, OK\n", ""},
           edit(add_entry, replaced(two, {"editor {copy}"}), without_input())},
          {"-i with standard output closed",
           {"-i", "{home}/source"},
           one,
           closed,
           leaves(kept(), stdout_to(child_output::closed, with_source(two)))},
          {"-i with standard input and output closed",
           {"-i", "{home}/source"},
           one,
           closed,
           leaves(kept(), without_input(stdout_to(child_output::closed,
                                                  with_source(two))))},
          {"-i of a long report with standard input and output closed",
           {"-i", "{home}/source"},
           one,
           closed,
           leaves(kept(), without_input(stdout_to(child_output::closed,
                                                  with_source(warnings))))},
          {"-i with standard output full",
           {"-i", "-"},
           one,
           full,
           leaves(kept(), stdout_to(child_output::full, piping(two)))},
          {"an edit with standard output full",
           {},
           one,
           {2, "",
            copy_kept_message + "{name}: stdout: No space left on device\n"},
           edit(add_entry, copy_kept(two, {"editor {copy}"}),
                stdout_to(child_output::full))},
          {"--fix with standard output full",
           {"--fix"},
           "tty1 a p 1\r\n",
           full,
           leaves(kept(), stdout_to(child_output::full))},
          {"--fix -n with standard output full",
           {"--fix", "-n"},
           "tty1 a p 1\r\n",
           full,
           leaves(kept(), stdout_to(child_output::full))},
          {"--fix -n of more repairs than standard output holds, full",
           {"--fix", "-n"},
           crlf_lines,
           full,
           leaves(kept(), stdout_to(child_output::full))},
      });
}

// --fix makes the repairs that leave one reading of the table: marks, carriage returns, NUL bytes,
// tabs between fields and comments that run past column 126. It then checks the result, and
// installs it only if it passes. A tab or a carriage return that the lookup reads as part of a
// field stays, because removing it would change an answer.
TEST(DevicesEditTest, RepairsWhatHasOneMeaning) {
  const std::string fixed = "{devices}:1: fixed: ";
  // Also used after a range of lines, as in {devices}:1-2, since the words do not depend on how
  // many lines share the repair.
  const std::string cr = "removed the carriage return of a CRLF line end\n";
  // The wording for a comment that fits on one line. Longer ones are told with the number of lines
  // they were broken onto.
  const std::string moved =
      "moved the trailing comment onto a line of its own above the entry\n";
  // The length is chosen to sit on the edge. With tabs widened to stops of 8, "d s p 1 " takes 26
  // characters, so 100 more make exactly 126 and the stops are used. With all 101 the line would
  // have 127, and the tabs become single spaces, which makes 8 + 101 = 109.
  const std::string long_tail = std::string(101, 'x');
  // Tabs and comments are weighed together. In the row with 115 x, stops give 26 + 115 = 141 and
  // do not fit, so single spaces are used; the entry is then 8 + 115 = 123, but the 7 characters
  // of the comment carry it to 130, so the comment moves above. With 90 blanks before the comment,
  // the entry at its stops and the comment make 134, and moving the comment lets the stops stay.
  // An entry that is too long by itself gains nothing by the move, and keeps its comment.
  check_cases(
      program,
      {
          {"a byte-order mark",
           {"--fix"},
           "\xEF\xBB\xBFtty1 a p 1\n",
           {0,
            fixed +
                "removed the UTF-8 byte-order mark at the start of the file\n"
                "{devices}: 1 entry, OK\n",
            ""},
           leaves(replaced(one))},
          {"CRLF line ends",
           {"--fix"},
           "tty1 a p 1\r\ntty2 b q 2\r\n",
           {0, "{devices}:1-2: fixed: " + cr + "{devices}: 2 entries, OK\n",
            ""},
           leaves(replaced(two))},
          {"a blank line of a carriage return alone",
           {"--fix"},
           "tty1 a p 1\n\r\ntty2 b q 2\n",
           {0, "{devices}:2: fixed: " + cr + "{devices}: 2 entries, OK\n", ""},
           leaves(replaced("tty1 a p 1\n\ntty2 b q 2\n"))},
          {"tabs, to the stops of 8",
           {"--fix"},
           "tty1\ta\tp\t1\n",
           {0, fixed + "replaced 3 tabs by spaces\n{devices}: 1 entry, OK\n",
            ""},
           leaves(replaced("tty1    a       p       1\n"))},
          {"a table whose path holds a newline, the path shown escaped",
           {"--fix"},
           "tty1\ta\tp\t1\n",
           {0,
            newline_table + ":1: fixed: replaced 3 tabs by spaces\n" +
                newline_table + ": 1 entry, OK\n",
            ""},
           leaves(
               leaving(replaced("tty1    a       p       1\n"), {"new\nline/"}),
               home_through("new\nline"))},
          {"tabs to the stops where the line then has 126 characters",
           {"--fix"},
           "d\ts\tp\t1 " + long_tail.substr(1) + "\n",
           {0, fixed + "replaced 3 tabs by spaces\n{devices}: 1 entry, OK\n",
            ""},
           leaves(replaced("d       s       p       1 " + long_tail.substr(1) +
                           "\n"))},
          {"tabs as single spaces where stops would pass 126 characters",
           {"--fix"},
           "d\ts\tp\t1 " + long_tail + "\n",
           {0, fixed + "replaced 3 tabs by spaces\n{devices}: 1 entry, OK\n",
            ""},
           leaves(replaced("d s p 1 " + long_tail + "\n"))},
          {"a tab inside a device that loads stays: a space would split it",
           {"--fix"},
           "ttyS0\talpha p1 9600 spare\n",
           {0,
            "{devices}:1:1: warning: device 'ttyS0\\talpha' holds a tab, which "
            "a "
            "lookup would have to type\n"
            "{devices}:1:21: warning: speed 'spare' is not a plain decimal "
            "integer: the lookup prints 0\n"
            "{devices}: 1 entry, 2 warnings\n"
            "{devices}: unchanged\n",
            ""},
           leaves(kept())},
          {"the tabs of a comment stay",
           {"--fix"},
           "#\tdevice\tsystem\ntty1\ta p 1 #\tthe console\n",
           {0,
            "{devices}:2: fixed: replaced 1 tab by spaces\n"
            "{devices}: 1 entry, OK\n",
            ""},
           leaves(
               replaced("#\tdevice\tsystem\ntty1    a p 1 #\tthe console\n"))},
          {"a comment line that starts with spaces, and an entry whose device "
           "starts with a tab, both as they were",
           {"--fix"},
           "  # the\tconsoles\n\ttty1 a p 1\n",
           {0,
            "{devices}:2:1: warning: device '\\ttty1' holds a tab, which a "
            "lookup "
            "would have to type\n"
            "{devices}: 1 entry, 1 warning\n"
            "{devices}: unchanged\n",
            ""},
           leaves(kept())},
          {"a tab before a comment, which makes it an entry to the lookup",
           {"--fix"},
           " \t# the\tconsoles\ntty1 a p 1\n",
           {0, fixed + "replaced 1 tab by spaces\n{devices}: 1 entry, OK\n",
            ""},
           leaves(replaced("        # the\tconsoles\ntty1 a p 1\n"))},
          {"a last line without its newline",
           {"--fix"},
           "tty1 a p 1\r",
           {0, fixed + cr + "{devices}: 1 entry, OK\n", ""},
           leaves(replaced("tty1 a p 1"))},
          {"a table smaller than a byte-order mark",
           {"--fix"},
           "\r\n",
           {1,
            fixed + cr +
                "{devices}: error: the table has no entries\n"
                "{devices}: 0 entries, 1 error: every lookup fails\n",
            "{name}: {devices}: not installed: the check failed\n"},
           leaves(kept())},
          {"tabs as single spaces, and the comment moved, past 126 characters",
           {"--fix"},
           "d\ts\tp\t1 " + std::string(115, 'x') + " # note\n",
           {0,
            fixed + "replaced 3 tabs by spaces\n" + fixed + moved +
                "{devices}: 1 entry, OK\n",
            ""},
           leaves(replaced("# note\nd s p 1 " + std::string(115, 'x') + "\n"))},
          {"an entry too long of itself keeps its comment",
           {"--fix"},
           "d s p 1 " + long_tail + std::string(30, 'y') + " # note\n",
           {1,
            "{devices}:1:127: error: line longer than 126 characters: the "
            "lookup reads it as 2 entries, starting at columns 1 and 127, and "
            "1 "
            "past column 126 lacks fields\n"
            "{devices}: 2 entries, 1 error: every lookup fails\n",
            "{name}: {devices}: not installed: the check failed\n"},
           leaves(kept())},
          {"NUL bytes",
           {"--fix"},
           bytes("tty1\0 a p\0 1\ntty2 b q 2\0\n"),
           {0,
            fixed +
                "removed 2 NUL bytes\n{devices}:2: fixed: removed 1 NUL byte\n"
                "{devices}: 2 entries, OK\n",
            ""},
           leaves(replaced(two))},
          {"the carriage return of an entry past column 126",
           {"--fix"},
           std::string(130, ' ') + "tty1 a p 1\r\n",
           {0,
            fixed + cr +
                "{devices}:1:127: warning: line longer than 126 characters: "
                "the "
                "lookup reads it as 1 entry, starting at column 127\n"
                "{devices}: 1 entry, 1 warning\n",
            ""},
           leaves(replaced(std::string(130, ' ') + "tty1 a p 1\n"))},
          {"the first bytes of a mark, and no more",
           {"--fix"},
           "\xEF\xBB",
           {1,
            "{devices}:1: error: entry has no system field\n"
            "{devices}: 1 entry, 1 error: every lookup fails\n",
            "{name}: {devices}: not installed: the check failed\n"},
           leaves(kept())},
          {"a byte-order mark repeated, with NUL bytes among its bytes",
           {"--fix"},
           bytes("\xEF\0\xBB\xBF\xEF\xBB\xBFtty1 a p 1\n"),
           {0,
            fixed + "removed 2 UTF-8 byte-order marks at the start of the "
                    "file, and "
                    "1 NUL byte among their bytes\n"
                    "{devices}: 1 entry, OK\n",
            ""},
           leaves(replaced(one))},
          {"a byte-order mark repeated",
           {"--fix"},
           "\xEF\xBB\xBF\xEF\xBB\xBFtty1 a p 1\n",
           {0,
            fixed +
                "removed 2 UTF-8 byte-order marks at the start of the file\n"
                "{devices}: 1 entry, OK\n",
            ""},
           leaves(replaced(one))},
          {"NUL bytes that held the bytes of a byte-order mark apart",
           {"--fix"},
           bytes("\xEF\0\xBB\0\xBF\ntty1 a p 1\n"),
           {0,
            "{devices}:1: fixed: removed the UTF-8 byte-order mark at the "
            "start "
            "of the file, and 2 NUL bytes among its bytes\n"
            "{devices}: 1 entry, OK\n",
            ""},
           leaves(replaced("\ntty1 a p 1\n"))},
          {"a trailing comment that carries the line past 126 characters",
           {"--fix"},
           "tty1 a p 1" + std::string(100, ' ') + "# the bench console\n",
           {0, fixed + moved + "{devices}: 1 entry, OK\n", ""},
           leaves(replaced("# the bench console\ntty1 a p 1\n"))},
          {"tabs to the stops, once the comment is moved",
           {"--fix"},
           "tty1\ta\tp\t1" + std::string(90, ' ') + "# the bench console\n",
           {0,
            fixed + "replaced 3 tabs by spaces\n" + fixed + moved +
                "{devices}: 1 entry, OK\n",
            ""},
           leaves(
               replaced("# the bench console\ntty1    a       p       1\n"))},
          {"all at once, the mode and owner kept",
           {"--fix"},
           bytes("\xEF\xBB\xBFtty1\ta p 1\r\n\r\ntty2 b\0 q 2\r\n"),
           {0,
            fixed +
                "removed the UTF-8 byte-order mark at the start of the file\n" +
                fixed + cr + fixed + "replaced 1 tab by spaces\n" +
                "{devices}:2: fixed: " + cr +
                "{devices}:3: fixed: removed 1 NUL byte\n"
                "{devices}:3: fixed: " +
                cr + "{devices}: 2 entries, OK\n",
            ""},
           leaves(replaced("tty1    a p 1\n\ntty2 b q 2\n"),
                  owned_by_another(with_mode(0640)))},
          {"nothing to repair",
           {"--fix"},
           "#\tdevice\n" + one,
           {0, "{devices}: 1 entry, OK\n{devices}: unchanged\n", ""},
           leaves(kept())},
          {"-n prints the repairs and writes nothing",
           {"--fix", "-n"},
           "tty1 a p 1\r\ntty2 b q 2\r\n",
           {0, "{devices}:1-2: fixed: " + cr + "{devices}: 2 entries, OK\n",
            ""},
           leaves(kept())},
          {"what cannot be repaired stays, and is reported",
           {"--fix"},
           "tty1 a p 1\r\ntty2 a\r\n",
           {1,
            "{devices}:1-2: fixed: " + cr +
                "{devices}:2: error: entry has no port field\n"
                "{devices}: 2 entries, 1 error: every lookup fails\n",
            not_installed},
           leaves(kept())},
          {"-n on what cannot be repaired",
           {"--dry-run", "--fix"},
           "tty1 a p 1\r\ntty2 a\r\n",
           {1,
            "{devices}:1-2: fixed: " + cr +
                "{devices}:2: error: entry has no port field\n"
                "{devices}: 2 entries, 1 error: every lookup fails\n",
            ""},
           leaves(kept())},
          {"strict refuses a warning left, at the line without its column, "
           "which the mark's removal moved",
           {"--fix", "-s"},
           "\xEF\xBB\xBFtty1 a p 9k6\n",
           {1,
            fixed +
                "removed the UTF-8 byte-order mark at the start of the file\n"
                "{devices}:1: warning: speed '9k6' is not a plain decimal "
                "integer: the lookup prints 9\n"
                "{devices}: 1 entry, 1 warning, taken as errors\n",
            not_installed},
           leaves(kept())},
          {"quiet",
           {"--fix", "-q"},
           "tty1 a p 1\r\n",
           {0, fixed + cr, ""},
           leaves(replaced(one))},
          {"through a symbolic link",
           {"--fix"},
           "tty1 a p 1\r\n",
           {0, fixed + cr + "{devices}: 1 entry, OK\n", ""},
           leaves(replaced(one), file_is(devices_file::linked))},
          {"a missing table",
           {"--fix"},
           "",
           trouble("{devices}: No such file or directory"),
           leaves(kept(), file_is(devices_file::missing))},
      });
}

// Consecutive lines whose repairs are the same are told once for them all,
// in the form compilers give a range of lines; a line with other repairs,
// or none, ends the run.
TEST(DevicesEditTest, TellsARunOfTheSameRepairsOnce) {
  // The repair that the runs are made of; the line or the range before it is what the cases vary.
  const std::string cr = "removed the carriage return of a CRLF line end\n";
  // The table before the repair and after it grow side by side, and differ in the carriage returns
  // alone.
  std::string crlf_table;
  std::string table;
  // Counting from 1 makes the number in an entry the number of its line, so the thousand lines are
  // told as 1-1000 and a wrong bound is easy to read off.
  for (int i = 1; i <= 1000; ++i) {
    // The port carries the number, so that no entry repeats another and the repaired table passes
    // without a warning.
    const std::string entry = "tty" + std::to_string(i) + " a p" +
                              std::to_string(i) + " " + std::to_string(i);
    crlf_table += entry + "\r\n";
    table += entry + "\n";
  }
  check_cases(
      program,
      {
          {"a thousand CRLF line ends",
           {"--fix"},
           crlf_table,
           {0,
            "{devices}:1-1000: fixed: " + cr + "{devices}: 1000 entries, OK\n",
            ""},
           leaves(replaced(table))},
          {"runs parted by a line with more repairs, and by one with none",
           {"--fix", "-n"},
           "tty1 a p 1\r\ntty2 a q 2\r\ntty3\ta\tr\t3\r\ntty4 a s 4\r\n"
           "tty5 a t 5\r\ntty6 a u 6\ntty7 a v 7\r\n",
           {0,
            "{devices}:1-2: fixed: " + cr + "{devices}:3: fixed: " + cr +
                "{devices}:3: fixed: replaced 3 tabs by spaces\n"
                "{devices}:4-5: fixed: " +
                cr + "{devices}:7: fixed: " + cr + "{devices}: 7 entries, OK\n",
            ""},
           leaves(kept())},
          {"a run of lines that each had two repairs",
           {"--fix", "-n"},
           "tty1\ta p 1\r\ntty2\ta q 2\r\ntty3\ta r 3\r\n",
           {0,
            "{devices}:1-3: fixed: " + cr +
                "{devices}:1-3: fixed: replaced 1 tab by spaces\n"
                "{devices}: 3 entries, OK\n",
            ""},
           leaves(kept())},
      });
}

// A line whose entry at column 127, before its '#', the removal of its NUL
// bytes would merge into the entry from its start, while the same text in
// its comment came to column 127 instead; the comment would then move onto
// a line of its own, and that entry with it.
std::string read_again_from_its_comment() {
  // The line is filled with blanks first and written into by position, so that the places of its
  // parts can be read from the code. An index i is column i + 1. The replacements put 7 characters
  // over 7, so the length stays 233.
  std::string line(233, ' ');
  // The first entry is this one character: a device, with no system after it. The check reports it
  // as such for as long as the NUL bytes hide what follows.
  line[0] = 'x';
  // Exactly 100 NUL bytes, at indexes 1 to 100. Their removal moves all that comes after them 100
  // columns to the left.
  std::fill(line.begin() + 1, line.begin() + 101, '\0');
  // Columns 127 to 133, the start of the second piece that the lookup reads. With the NUL bytes
  // gone it would stand at column 27, in the first piece, and read on from the x as more fields of
  // that entry.
  line.replace(126, 7, "a b c 1");
  // Column 151, so the entry above is before the comment and the one below is inside it.
  line[150] = '#';
  // Columns 227 to 233, the end of the line. After the removal it would start at column 127, just
  // where the lookup begins a new entry, and give the same text as the entry that was lost.
  line.replace(226, 7, "a b c 1");
  // The newline is added last, so that the positions above count from the text alone.
  return line + "\n";
}

// What a repair would leave broken, or read otherwise, is not promised, and
// what it would leave broken is not installed.
TEST(DevicesEditTest, InstallsOnlyWhatThePromisedRepairsMakeWhole) {
  // The row with 104 blanks stands on the edge: the mark's 3 bytes, the 19 of the entry and the
  // blanks make 126, so the next entry starts at column 127. Without the mark it would start at
  // 124 and be cut, so the mark stays. Where the mark is itself the device of " tty1 a 1", its
  // removal would leave three fields. A comment of 150 c is broken into 124 after "# " and 26
  // after a bare "#", because a word that is split gets no blank.
  check_cases(
      program,
      {
          {"a sheet exported with tabs, whose last cell is empty",
           {"--fix"},
           "ttyS0\talpha\tp1\t9600\nttyS1\talpha\tp2\t\n",
           {1,
            "{devices}:1-2: fixed: replaced 3 tabs by spaces\n"
            "{devices}:2: error: entry has no speed field\n"
            "{devices}: 2 entries, 1 error: every lookup fails\n",
            not_installed},
           leaves(kept())},
          {"a byte-order mark whose removal would leave the entry a field "
           "short stays",
           {"--fix"},
           "\xEF\xBB\xBF tty1 a 1\n",
           {0,
            "{devices}:1: warning: the file starts with a UTF-8 byte-order "
            "mark, which the lookup reads as a device of its own\n"
            "{devices}: 1 entry, 1 warning\n"
            "{devices}: unchanged\n",
            ""},
           leaves(kept())},
          {"a byte-order mark whose removal would move an entry past column "
           "126 stays",
           {"--fix"},
           "\xEF\xBB\xBFttyS0 alpha p1 9600" + std::string(104, ' ') +
               "a beta p2 5\n",
           {0,
            "{devices}:1: warning: the file starts with a UTF-8 byte-order "
            "mark, which the lookup keeps at the start of the device 'ttyS0'\n"
            "{devices}:1:127: warning: line longer than 126 characters: the "
            "lookup reads it as 2 entries, starting at columns 1 and 127\n"
            "{devices}: 2 entries, 2 warnings\n"
            "{devices}: unchanged\n",
            ""},
           leaves(kept())},
          {"a byte-order mark that stays before a long comment, which moves "
           "above it",
           {"--fix"},
           "\xEF\xBB\xBF tty1 a 1 # " + std::string(150, 'c') + "\n",
           {0,
            "{devices}:1: fixed: moved the trailing comment onto 2 lines of "
            "its own above the entry\n"
            "{devices}: 1 entry, OK\n",
            ""},
           leaves(replaced("# " + std::string(124, 'c') + "\n#" +
                           std::string(26, 'c') +
                           "\n\xEF\xBB\xBF tty1 a 1\n"))},
          // The NUL byte hides the line from the lookup, which would read
          // an entry there once it went with the mark.
          {"a NUL byte before a byte-order mark stays with it",
           {"--fix"},
           bytes("\0\xEF\xBB\xBFtty1 a p 1\n") + "tty2 b q 2\n",
           {0, "{devices}: 1 entry, OK\n{devices}: unchanged\n", ""},
           leaves(kept())},
          {"a NUL byte before a byte-order mark, the line's entry past "
           "column 126, stays with it",
           {"--fix"},
           bytes("\0\xEF\xBB\xBF") + "tty1 a p 1" + std::string(130, ' ') +
               "tty2 b q 2\n",
           {0,
            "{devices}:1:127: warning: line longer than 126 characters: the "
            "lookup reads it as 1 entry, starting at column 127\n"
            "{devices}: 1 entry, 1 warning\n"
            "{devices}: unchanged\n",
            ""},
           leaves(kept())},
          {"a byte-order mark before an entry a field short goes, and the "
           "field is still missing",
           {"--fix"},
           "\xEF\xBB\xBFtty1 a p\n",
           {1,
            "{devices}:1: fixed: removed the UTF-8 byte-order mark at the "
            "start of the file\n"
            "{devices}:1: error: entry has no speed field\n"
            "{devices}: 1 entry, 1 error: every lookup fails\n",
            not_installed},
           leaves(kept())},
          {"a byte-order mark before an entry whose long comment moves",
           {"--fix"},
           "\xEF\xBB\xBFttyS0 alpha p1 9600 # " + std::string(150, 'c') + "\n",
           {0,
            "{devices}:1: fixed: removed the UTF-8 byte-order mark at the "
            "start of the file\n"
            "{devices}:1: fixed: moved the trailing comment onto 2 lines of "
            "its own above the entry\n"
            "{devices}: 1 entry, OK\n",
            ""},
           leaves(replaced("# " + std::string(124, 'c') + "\n#" +
                           std::string(26, 'c') + "\nttyS0 alpha p1 9600\n"))},
      });
}

// Each repair of a line is tried again once another is made there, until
// none is left: a NUL byte's removal, refused while a carriage return
// follows it, is made once the return is gone.
std::string nul_return_comment() {
  // The NUL byte comes first and hides the rest from the lookup. The comment of 131 characters is
  // too long for one line, so that the NUL, the return and the comment each need a repair and
  // depend on one another.
  return bytes("\0\r#") + std::string(130, 'x') + "\n" + one;
}
// The 130 x are split into 125 and 5, each behind its '#'. The empty line after them is what is
// left of the first line once the NUL, the return and the comment have gone from it, and it keeps
// its newline.
std::string nul_return_comment_repaired() {
  return "#" + std::string(125, 'x') + "\n#" + std::string(5, 'x') + "\n\n" +
         one;
}

// A first line whose byte-order mark and NUL bytes stay while its last
// carriage return is there, and go once it is gone: the one run removes
// them all, so that a second finds nothing to repair.
std::string mark_kept_by_a_return(bool repaired) {
  // The numbers are fitted to column 126. The broken line has 148 characters. Without the mark's 3
  // bytes and the 18 NUL bytes it still has 127, one too many, while the last carriage return is
  // there; without that too, it has exactly 126 and is read in one piece. So the return has to go
  // before the others can. The two returns in the middle stand in both forms, because they are not
  // repaired.
  const std::string nuls(repaired ? 0 : 17, '\0');
  return (repaired ? "" : "\xEF\xBB\xBF") + std::string("tty1 a p 1") +
         std::string(17, ' ') + "\r" + std::string(36, ' ') + nuls +
         std::string(29, ' ') + "\r" + (repaired ? "" : std::string(1, '\0')) +
         std::string(9, ' ') + "tty1 a p # " + std::string(12, 'x') +
         (repaired ? "" : "\r");
}

TEST(DevicesEditTest, RepairsUntilNoRepairIsLeft) {
  // The first case needs three repairs, and the report lists them one to a line. The rows that
  // start from a repaired text expect unchanged, and no line of a repair: if a first run stopped
  // early, the second would still find something to do.
  check_cases(
      program,
      {
          {"a NUL byte, a carriage return and a long comment",
           {"--fix"},
           nul_return_comment(),
           {0,
            "{devices}:1: fixed: removed 1 NUL byte\n"
            "{devices}:1: fixed: removed 1 carriage return before the end of "
            "the line\n"
            "{devices}:1: fixed: moved the trailing comment onto 2 lines of "
            "its own above the entry\n"
            "{devices}: 1 entry, OK\n",
            ""},
           leaves(replaced(nul_return_comment_repaired()))},
          {"a byte-order mark that a carriage return kept, removed with it",
           {"--fix"},
           mark_kept_by_a_return(false),
           {0,
            "{devices}:1: fixed: removed the UTF-8 byte-order mark at the "
            "start of the file\n"
            "{devices}:1: fixed: removed 18 NUL bytes\n"
            "{devices}:1: fixed: removed the carriage return of a CRLF line "
            "end\n"
            "{devices}: 1 entry, OK\n",
            ""},
           leaves(replaced(mark_kept_by_a_return(true)))},
          {"a second --fix of it finds nothing to repair",
           {"--fix"},
           mark_kept_by_a_return(true),
           {0, "{devices}: 1 entry, OK\n{devices}: unchanged\n", ""},
           leaves(kept())},
          {"a second --fix finds nothing to repair",
           {"--fix"},
           nul_return_comment_repaired(),
           {0, "{devices}: 1 entry, OK\n{devices}: unchanged\n", ""},
           leaves(kept())},
      });
}

// A line whose entries past column 126 are all read from its comment, at
// columns 379 and 505, and whose NUL bytes, 6 in its first piece and one
// that starts its second, hide an entry before the comment: removing them
// would move that entry to column 127, the same entry as the comment's
// first, and leave it before the comment, which could then not move.
std::string comment_entry_before_the_comment() {
  // The first field group has 7 characters, and with 6 NUL bytes and 113 blanks makes 126, so the
  // lone NUL is column 127 and starts the second piece. The hidden entry follows at column 138.
  // The '#' is at column 253, where the third piece starts, and the entries in the comment stand
  // at 389, in the piece from 379, and at 505. The 7 NUL bytes would shift all of these, and so
  // they must stay.
  return std::string("d\ts\tp\t1") + std::string(6, '\0') +
         std::string(113, ' ') + '\0' + std::string(10, ' ') + "a b c 1" +
         std::string(108, ' ') + '#' + std::string(135, ' ') + "a b c 1" +
         std::string(109, ' ') + "a b c 1" + std::string(20, ' ') + "\n";
}

// A repair that would change what the lookup reads is not made: the line
// stays as it was, and the check reports it.
TEST(DevicesEditTest, LeavesWhatARepairWouldReadOtherwise) {
  // A NUL byte ends the text that the lookup reads from a piece, so removing one can bring up text
  // that was hidden: "1" and a NUL and "5" is speed 1 now, and would be 15. In those rows the
  // literal is split before the 5, because \05 would be read as a single escape. In the last row
  // the entry starts at column 126, so the second piece begins with ty2; without the NUL at column
  // 12 it would begin with y2, another device. Where the check passes the table is unchanged with
  // status 0, else status 1.
  check_cases(
      program,
      {
          {"NUL bytes whose removal would lose an entry to the comment",
           {"--fix"},
           read_again_from_its_comment(),
           {1,
            "{devices}:1: error: entry has no system field\n"
            "{devices}:1:127: warning: line longer than 126 characters: the "
            "lookup reads it as 2 entries, starting at columns 1 and 127\n"
            "{devices}: 2 entries, 1 error, 1 warning: every lookup fails\n",
            not_installed},
           leaves(kept())},
          {"NUL bytes whose removal would read an entry of the comment "
           "before it stay, and the comment moves",
           {"--fix"},
           comment_entry_before_the_comment(),
           {0,
            "{devices}:1: fixed: replaced 3 tabs by spaces\n"
            "{devices}:1: fixed: moved the trailing comment onto 3 lines of "
            "its own above the entry\n"
            "{devices}: 1 entry, OK\n",
            ""},
           leaves(replaced("#\n#" + std::string(10, ' ') +
                           "a b c 1\n# a b c 1\nd s p 1" +
                           std::string(6, '\0') + std::string(113, ' ') + '\0' +
                           std::string(10, ' ') + "a b c 1\n"))},
          {"a tab inside the device of an entry that loads",
           {"--fix"},
           "tt\ty1 a p 1\n",
           {0,
            "{devices}:1:1: warning: device 'tt\\ty1' holds a tab, which a "
            "lookup "
            "would have to type\n"
            "{devices}: 1 entry, 1 warning\n"
            "{devices}: unchanged\n",
            ""},
           leaves(kept())},
          {"a tab after the speed of an entry that loads",
           {"--fix"},
           "tty1 a p 1\t\n",
           {0,
            "{devices}:1:10: warning: speed '1\\t' is not a plain decimal "
            "integer: "
            "the lookup prints 1\n"
            "{devices}: 1 entry, 1 warning\n"
            "{devices}: unchanged\n",
            ""},
           leaves(kept())},
          {"a carriage return that the lookup reads as the speed",
           {"--fix"},
           "tty1 a p \r\n",
           {0,
            "{devices}:1:10: warning: speed '\\r' is not a plain decimal "
            "integer: "
            "the lookup prints 0\n"
            "{devices}: 1 entry, 1 warning\n"
            "{devices}: unchanged\n",
            ""},
           leaves(kept())},
          {"a NUL byte before a digit of the speed",
           {"--fix"},
           bytes("tty1 a p 1\0"
                 "5\n"),
           {0, "{devices}: 1 entry, OK\n{devices}: unchanged\n", ""},
           leaves(kept())},
          {"a NUL byte that hides the digit of a sign alone",
           {"--fix"},
           bytes("tty1 a p +\0"
                 "5\n"),
           {0,
            "{devices}:1:10: warning: speed '+' is not a plain decimal "
            "integer: "
            "the lookup prints 0\n"
            "{devices}: 1 entry, 1 warning\n"
            "{devices}: unchanged\n",
            ""},
           leaves(kept())},
          {"a line longer than 126 characters without a comment",
           {"--fix"},
           "tty1 a p 1" + std::string(120, ' ') + "tty2 b q 2\n",
           {0,
            "{devices}:1:127: warning: line longer than 126 characters: the "
            "lookup "
            "reads it as 2 entries, starting at columns 1 and 127\n"
            "{devices}: 2 entries, 1 warning\n"
            "{devices}: unchanged\n",
            ""},
           leaves(kept())},
          {"a NUL byte that hides the text of a line",
           {"--fix"},
           bytes("\0junk\ntty1 a p 1\n"),
           {0, "{devices}: 1 entry, OK\n{devices}: unchanged\n", ""},
           leaves(kept())},
          {"a NUL byte whose removal would cut an entry past column 126",
           {"--fix"},
           bytes("ttyS0 alpha\0 p1 9600") + std::string(105, ' ') +
               "tty2 b q 2\n",
           {1,
            "{devices}:1:12: error: entry has no port field: a NUL byte at "
            "column "
            "12 ends the line's text\n"
            "{devices}:1:127: warning: line longer than 126 characters: the "
            "lookup "
            "reads it as 2 entries, starting at columns 1 and 127\n"
            "{devices}: 2 entries, 1 error, 1 warning: every lookup fails\n",
            not_installed},
           leaves(kept())},
      });
}

// The words of a comment broken onto lines of 126 characters or fewer.
std::string long_comment() {
  // Starts with the '#' alone; the loop puts the blank before each word, so none is left at the
  // end.
  std::string comment = "#";
  // Eight times 42 characters and the '#' make 337, which needs three lines of at most 126. From
  // column 127 on the lookup would read the words as entries, since a new piece does not know that
  // it began in a comment.
  for (int i = 0; i < 8; ++i) {
    comment += " very long comment about the bench console";
  }
  return comment;
}

// A comment past column 126 is read as entries, so it is broken into lines that each start with
// their own '#', and put above the entry. Lines break between words where they can, and white
// space at a break is dropped. The entry keeps its own text, and what follows in the file is not
// touched.
TEST(DevicesEditTest, MovesALongCommentOntoLinesThatReadAsComments) {
  const std::string words = long_comment();
  // 19 characters, so that a comment after it reaches column 126 well before its own end.
  const std::string entry = "ttyS0 alpha p1 9600";
  // Broken between words, each line within 126 characters.
  const std::string wrapped =
      "# very long comment about the bench console very long comment about "
      "the bench console very long comment about the bench\n"
      "# console very long comment about the bench console very long comment "
      "about the bench console very long comment about the\n"
      "# bench console very long comment about the bench console very long "
      "comment about the bench console\n";
  const std::string fixed = "{devices}:1: fixed: ";
  // The report of a comment moved onto n lines, in a table that then
  // passes.
  const auto moved_onto = [&fixed](int n) {
    // The number is in the text, so this fits two lines or more. A comment that needs one line is
    // told in other words, "a line of its own".
    return fixed + "moved the trailing comment onto " + std::to_string(n) +
           " lines of its own above the entry\n{devices}: 1 entry, OK\n";
  };
  // After "# " 124 characters fit on a line, and after a bare "#" 125: the word of 300 x becomes
  // 124, 125 and 51. A comment of 130 blanks before its words loses the 125 that would fill the
  // first line, which leaves "#" alone, and the other 5 go before xy. In the row of the NUL byte,
  // x stands at column 127; once the NUL is gone the entry's line is 10 + 115 + 1 = 126 characters
  // and fits, so the comment can move.
  check_cases(
      program,
      {
          {"a comment of one long word, broken where it must be",
           {"--fix"},
           entry + " # " + std::string(150, 'x') + "\n",
           {0, moved_onto(2), ""},
           leaves(replaced("# " + std::string(124, 'x') + "\n#" +
                           std::string(26, 'x') + "\n" + entry + "\n"))},
          {"a word broken onto lines of 126 characters, its '#' and 125 more",
           {"--fix"},
           entry + " # " + std::string(300, 'x') + "\n",
           {0, moved_onto(3), ""},
           leaves(replaced("# " + std::string(124, 'x') + "\n#" +
                           std::string(125, 'x') + "\n#" +
                           std::string(51, 'x') + "\n" + entry + "\n"))},
          {"no line of a moved comment ends in white space",
           {"--fix"},
           entry + " # " + std::string(122, 'a') + "  tail \t  \r\n",
           {0,
            fixed + "removed the carriage return of a CRLF line end\n" +
                moved_onto(2),
            ""},
           leaves(replaced("# " + std::string(122, 'a') + "\n# tail\n" + entry +
                           "\n"))},
          {"white space before the break, returns among it, goes",
           {"--fix"},
           entry + " # " + std::string(119, 'a') + "\r\t\r tail\n",
           {0,
            fixed + "removed 1 carriage return before the end of the line\n" +
                moved_onto(2),
            ""},
           leaves(replaced("# " + std::string(119, 'a') + "\n# tail\n" + entry +
                           "\n"))},
          {"a comment of spaces before its words leaves its '#' alone",
           {"--fix"},
           entry + " #" + std::string(130, ' ') + "xy\n",
           {0, moved_onto(2), ""},
           leaves(replaced("#\n#     xy\n" + entry + "\n"))},
          {"a comment whose words the lookup read as entries",
           {"--fix"},
           entry + " " + words + "\n",
           {0, moved_onto(3), ""},
           leaves(replaced(wrapped + entry + "\n"))},
          {"the carriage return of the line end, with the comment's last line",
           {"--fix"},
           entry + " " + words + "\r\n",
           {0,
            fixed + "removed the carriage return of a CRLF line end\n" +
                moved_onto(3),
            ""},
           leaves(replaced(wrapped + entry + "\n"))},
          {"a comment line of its own, broken",
           {"--fix"},
           "# " + std::string(124, 'c') + " tail words\n" + entry + "\n",
           {0,
            fixed + "broke the comment onto 2 lines of its own\n"
                    "{devices}: 1 entry, OK\n",
            ""},
           leaves(replaced("# " + std::string(124, 'c') + "\n# tail words\n" +
                           entry + "\n"))},
          {"white space alone before a comment goes with it",
           {"--fix"},
           "\t \r" + std::string(130, ' ') + words + "\n" + entry + "\n",
           {0,
            fixed + "removed 1 carriage return before the end of the line\n" +
                fixed +
                "broke the comment onto 3 lines of its own\n"
                "{devices}: 1 entry, OK\n",
            ""},
           leaves(replaced(wrapped + entry + "\n"))},
          {"an entry of white space alone stays below its comment",
           {"--fix"},
           "\t \t \t \r" + std::string(130, ' ') + words + "\n",
           {0,
            fixed +
                "moved the trailing comment onto 3 lines of its own above the "
                "entry\n"
                "{devices}:4:1: warning: device '\\t' holds a tab, which a "
                "lookup "
                "would have to type\n"
                "{devices}:4:3: warning: system '\\t' holds a tab, which a "
                "lookup "
                "would have to type\n"
                "{devices}:4:5: warning: port '\\t' holds a tab, which a "
                "lookup "
                "would have to type\n"
                "{devices}:4:7: warning: speed '\\r' is not a plain decimal "
                "integer: the lookup prints 0\n"
                "{devices}: 1 entry, 4 warnings\n",
            ""},
           leaves(replaced(wrapped + "\t \t \t \r\n"))},
          {"a comment line broken at the end of a file without a newline",
           {"--fix"},
           entry + "\n# " + std::string(124, 'c') + " tail words",
           {0,
            "{devices}:2: fixed: broke the comment onto 2 lines of its own\n"
            "{devices}: 1 entry, OK\n",
            ""},
           leaves(replaced(entry + "\n# " + std::string(124, 'c') +
                           "\n# tail words"))},
          {"a long line of spaces and a comment that reads as nothing stays",
           {"--fix"},
           std::string(130, ' ') + "# c\n" + entry + "\n",
           {0, "{devices}: 1 entry, OK\n{devices}: unchanged\n", ""},
           leaves(kept())},
          {"what reads as nothing before a comment stays",
           {"--fix"},
           bytes("\0junk") + std::string(130, ' ') + words + "\n" + entry +
               "\n",
           {0, moved_onto(3), ""},
           leaves(replaced(wrapped + bytes("\0junk\n") + entry + "\n"))},
          {"a NUL byte whose removal lets what precedes the comment fit",
           {"--fix"},
           bytes("tty1 a p 1\0") + std::string(115, ' ') + "x #" +
               std::string(200, ' ') + "end\n" + entry + "\n",
           {0,
            fixed + "removed 1 NUL byte\n" + fixed +
                "moved the trailing comment onto 2 lines of its own above the "
                "entry\n"
                "{devices}: 2 entries, OK\n",
            ""},
           leaves(replaced("#\n#" + std::string(75, ' ') + "end\ntty1 a p 1" +
                           std::string(115, ' ') + "x\n" + entry + "\n"))},
          {"a carriage return before the comment, with the entry",
           {"--fix"},
           entry + "\r " + words + "\n",
           {0,
            fixed + "removed 1 carriage return before the end of the line\n" +
                moved_onto(3),
            ""},
           leaves(replaced(wrapped + entry + "\n"))},
      });
}

// The problems left after the repairs are told at the lines of the table
// as the user has it: the one on disk, unless the repaired one is
// installed. A line whose columns a repair moved is told without one.
TEST(DevicesEditTest, ReportsWhatIsLeftAtTheLinesOfTheTableTheUserHas) {
  // The one repair that adds a line in these cases. It shifts the lines below it by one, which is
  // why the numbers in the reports depend on whether the table is installed.
  const std::string moved =
      "{devices}:1: fixed: moved the trailing comment onto a line of its own "
      "above the entry\n";
  // The entry's 10 characters and 120 blanks put the '#' at column 131, past the 126 that the
  // lookup reads at a time, so the comment has to move.
  const std::string long_entry = "tty1 a p 1" + std::string(120, ' ') + "# c\n";
  // Kept without a place, so that a row can put the line alone or the line and column in front of
  // it.
  const std::string speed =
      "warning: speed '9k6' is not a plain decimal integer: the lookup prints "
      "9\n";
  check_cases(
      program,
      {
          {"a refused repair, at the lines of the table as it is",
           {"--fix"},
           long_entry + "tty2 b q\n",
           {1,
            moved + "{devices}:2: error: entry has no speed field\n"
                    "{devices}: 2 entries, 1 error: every lookup fails\n",
            not_installed},
           leaves(kept())},
          {"a dry run, at the lines of the table as it is",
           {"--fix", "-n"},
           long_entry + "tty2 b q 9k6\n",
           {0,
            moved + "{devices}:2:10: " + speed +
                "{devices}: 2 entries, 1 warning\n",
            ""},
           leaves(kept())},
          {"an installed repair, at the lines of the new table",
           {"--fix"},
           long_entry + "tty2 b q 9k6\n",
           {0,
            moved + "{devices}:3:10: " + speed +
                "{devices}: 2 entries, 1 warning\n",
            ""},
           leaves(replaced("# c\ntty1 a p 1\ntty2 b q 9k6\n"))},
          {"the line that a repeat names",
           {"--fix", "-n"},
           long_entry + "tty2 A P 2\n",
           {0,
            moved + "{devices}:2:6: warning: system 'A' and port 'P' repeat "
                    "line 1, "
                    "which the lookup finds first: this entry is never found\n"
                    "{devices}: 2 entries, 1 warning\n",
            ""},
           leaves(kept())},
          {"a NUL byte removed moves the columns after it",
           {"--fix", "-n"},
           bytes("tty1\0 a p 9k6\n"),
           {0,
            "{devices}:1: fixed: removed 1 NUL byte\n{devices}:1: " + speed +
                "{devices}: 1 entry, 1 warning\n",
            ""},
           leaves(kept())},
          {"so do tabs widened to their stops",
           {"--fix", "-n"},
           "tty1\ta\tp\t9k6\ntty2 b q 9k6\n",
           {0,
            "{devices}:1: fixed: replaced 3 tabs by spaces\n{devices}:1: " +
                speed + "{devices}:2:10: " + speed +
                "{devices}: 2 entries, 2 warnings\n",
            ""},
           leaves(kept())},
          {"and one space for a tab moves none",
           {"--fix", "-n"},
           "tty1\ta\tp\t9k6" + std::string(120, ' ') + "x\n",
           {1,
            "{devices}:1: fixed: replaced 3 tabs by spaces\n{devices}:1:10: " +
                speed +
                "{devices}:1:127: error: line longer than 126 characters: the "
                "lookup reads it as 2 entries, starting at columns 1 and 127, "
                "and "
                "1 past column 126 lacks fields\n"
                "{devices}: 2 entries, 1 error, 1 warning: every lookup "
                "fails\n",
            ""},
           leaves(kept())},
      });
}

// Tables that --fix repairs into ones that pass the check, with the rarer
// shapes of the repairs.
const std::vector<std::string> &repairable_tables() {
  // Built on the first call and kept until the program ends, so the reference that is returned
  // stays good, and both tests that walk the list see the same tables. A table belongs here if the
  // checker promises repairs for it and its repaired form passes. NUL bytes need bytes(), or the
  // text would end there.
  static const std::vector<std::string> tables = {
      "tty1 a p 1\r\r\ntty3 c r -5\r\ntty9 z z 9",
      "tty1 a p 1\n\r# note\n\r\r\n  \r \n",
      bytes("\xEF\xBB\xBF\r\n\ttty1\ta\tp\t1\r\ntty2\0 b\tq 2 # c\r\n"),
      "ttyS0 alpha p1 9600 " + long_comment() + "\r\n",
      "ttyS0 alpha p1 9600 # " + std::string(300, 'x') + "\n",
      "tty1\ta\tp\t1" + std::string(90, ' ') + "# the bench console\n",
      "\t" + std::string(130, ' ') + long_comment() + "\ntty9 z z 9\n",
      bytes("tty1 a\0 p 1\r\r") + std::string(110, ' ') + "# " +
          std::string(200, 'c') + "\r\n",
  };
  return tables;
}

// Runs the editor on the table of home with the arguments.
outcome run_in(const temp_dir &home, std::vector<std::string> args) {
  // The home is set and no file is named, so the program finds the table under the home by itself.
  invocation how;
  how.home = home.path;
  how.args = std::move(args);
  return run_program(program, how);
}

// A repair must not make work for the next run. The first run has to report at least one repair,
// which proves that the table needed it; the second may report none, and must leave the same
// bytes.
TEST(DevicesEditTest, RepairsOnceForGood) {
  for (const std::string &table : repairable_tables()) {
    // Names the table in a failure, as the loop would otherwise leave open which one it was.
    SCOPED_TRACE(table);
    // A new directory for each table, removed when the turn ends, so that no lock, backup or copy
    // of one run is seen by the next.
    const temp_dir home;
    write_devices(home.path, table);
    const outcome first = run_in(home, {"--fix"});
    EXPECT_NE(first.out.find(": fixed: "), std::string::npos) << first;
    // A missing file becomes an empty string here. The last comparison is made with the optional
    // itself, so a table that is gone does not pass for an empty one.
    const std::string after = read_file(devices_path(home.path)).value_or("");
    const outcome second = run_in(home, {"--fix"});
    EXPECT_EQ(second.out.find(": fixed: "), std::string::npos) << second;
    EXPECT_EQ(read_file(devices_path(home.path)), after);
  }
}

// The lines of report that end in the checker's promise of a repair.
std::vector<std::string> promises(const std::string &report) {
  std::vector<std::string> lines;
  for (const std::string &line : lines_of(report)) {
    // The end of the checker's message from its semicolon on. If the checker's wording changes,
    // this has to follow, or no line would match and the count at the end of the test below would
    // fail.
    const std::string promise = "; kova-devices-edit --fix repairs it";
    // The length is compared first, because the subtraction in the next line is unsigned and would
    // wrap around for a line shorter than the promise. A line that is the promise and nothing else
    // is left out too, as it would name no problem.
    if (line.size() > promise.size() &&
        line.compare(line.size() - promise.size(), promise.size(), promise) ==
            0) {
      lines.push_back(line);
    }
  }
  return lines;
}

// The checker and the editor must agree on what can be repaired. The checker runs before --fix and
// after it: each line it promised a repair for must appear among the repairs, and it may promise
// nothing more for the repaired table.
TEST(DevicesEditTest, RepairsEveryProblemTheCheckerSaysItRepairs) {
  // Counts the promises over all tables. Without it the test would pass if the checker promised
  // nothing at all.
  std::size_t promised = 0;
  for (const std::string &table : repairable_tables()) {
    SCOPED_TRACE(table);
    const temp_dir home;
    write_devices(home.path, table);
    // Used twice, before and after the repair, so that both reports are made under the same
    // conditions.
    invocation check;
    check.home = home.path;
    // Has to be taken before --fix runs, since that replaces the table the promises are about.
    const std::vector<std::string> before =
        promises(run_program(checker, check).out);
    promised += before.size();
    // Its output is kept to be searched below; the second run of the checker comes after it and
    // sees the new table.
    const outcome fixed = run_in(home, {"--fix"});
    const outcome after = run_program(checker, check);
    // Compared with an empty list and not by its size, so that a failure shows the lines that are
    // still promised a repair.
    EXPECT_EQ(promises(after.out), std::vector<std::string>{}) << after;
    // Each line promised a repair has one: "PATH:LINE: fixed: ".
    for (const std::string &promise : before) {
      // Cuts the line after its second colon: from "/h/etc/Devices:2:5: error" it keeps
      // "/h/etc/Devices:2:". The path must hold no colon itself. The column is dropped because the
      // report of a repair gives the line alone.
      const std::string line =
          promise.substr(0, promise.find(':', promise.find(':') + 1) + 1);
      // Looks for the line by its own number. A repair told for a range, as in 1-2, would not
      // match, so the tables in the list are ones whose promised lines are told singly.
      EXPECT_NE(fixed.out.find(line + " fixed: "), std::string::npos)
          << promise << "\n"
          << fixed;
    }
  }
  // At least as many promises as there are tables, which holds the list to what it is for.
  EXPECT_GE(promised, repairable_tables().size());
}

// The command line, which the usage message gives and --help starts with.
const std::string usage_text =
    "usage: {name} [-bdnqs] [-w seconds] [-f file] [-i source | --fix]\n";

// A wrong command line is told with its reason and the usage, status 2, and nothing on standard
// output. That the table is kept in these rows shows that the arguments are judged before any work
// starts.
TEST(DevicesEditTest, RefusesAWrongCommandLineBeforeItTouchesAnything) {
  // Builds the expected outcome from the reason alone, so that the usage text stands in one place
  // for all rows.
  const auto wrong = [](const std::string &message) {
    return outcome{2, "", "{name}: " + message + "\n" + usage_text};
  };
  // The bound is inclusive, so 1000000001 is the first number refused. The number of twenty nines
  // is past what 64 bits hold, and must be refused and not wrapped round to a small wait. A sign,
  // a unit, a hexadecimal number or a letter after the digits is refused as a whole, and no
  // leading part is used. An argument with a newline is shown with \012, so that "1\n2" comes out
  // as 1\0122 and the message keeps to its line. --file= with nothing after it is told under the
  // short name -f.
  check_cases(program, {
                           {"-n without -i or --fix",
                            {"-n"},
                            one,
                            wrong("-n goes with -i or --fix only"),
                            leaves(kept())},
                           {"-n with -d and neither -i nor --fix",
                            {"-n", "-d"},
                            one,
                            wrong("-n goes with -i or --fix only"),
                            leaves(kept())},
                           {"-w with a word",
                            {"-w", "soon", "-i", "-"},
                            one,
                            wrong("-w needs a number of seconds, from 0 to "
                                  "1000000000: soon"),
                            leaves(kept())},
                           {"-w with a sign",
                            {"-w", "-1", "-i", "-"},
                            one,
                            wrong("-w needs a number of seconds, from 0 to "
                                  "1000000000: -1"),
                            leaves(kept())},
                           {"-w past its bound",
                            {"--wait=1000000001", "-i", "-"},
                            one,
                            wrong("-w needs a number of seconds, from 0 to "
                                  "1000000000: 1000000001"),
                            leaves(kept())},
                           {"-w past what a number holds",
                            {"-w", "99999999999999999999", "-i", "-"},
                            one,
                            wrong("-w needs a number of seconds, from 0 to "
                                  "1000000000: 99999999999999999999"),
                            leaves(kept())},
                           {"-w with a number and more",
                            {"-w", "5s", "-i", "-"},
                            one,
                            wrong("-w needs a number of seconds, from 0 to "
                                  "1000000000: 5s"),
                            leaves(kept())},
                           {"-w with a digit of a larger base",
                            {"-w", "1a", "-i", "-"},
                            one,
                            wrong("-w needs a number of seconds, from 0 to "
                                  "1000000000: 1a"),
                            leaves(kept())},
                           {"-w with a number in hexadecimal",
                            {"-w", "0x10", "-i", "-"},
                            one,
                            wrong("-w needs a number of seconds, from 0 to "
                                  "1000000000: 0x10"),
                            leaves(kept())},
                           {"--wait without its argument",
                            {"-i", "-", "--wait"},
                            one,
                            wrong("option needs an argument: --wait"),
                            leaves(kept())},
                           {"-i with --fix",
                            {"--fix", "-i", "-"},
                            one,
                            wrong("-i and --fix exclude each other"),
                            leaves(kept())},
                           {"an operand",
                            {"{devices}"},
                            one,
                            wrong("unexpected argument: {devices}"),
                            leaves(kept())},
                           {"an operand that holds a newline",
                            {"new\nline"},
                            one,
                            wrong("unexpected argument: new\\012line"),
                            leaves(kept())},
                           {"-w with a newline",
                            {"-w", "1\n2", "-i", "-"},
                            one,
                            wrong("-w needs a number of seconds, from 0 to "
                                  "1000000000: 1\\0122"),
                            leaves(kept())},
                           {"-f without its argument",
                            {"-f"},
                            one,
                            wrong("option needs an argument: -f"),
                            leaves(kept())},
                           {"-i without its argument",
                            {"-i"},
                            one,
                            wrong("option needs an argument: -i"),
                            leaves(kept())},
                           {"--file without its argument",
                            {"--file"},
                            one,
                            wrong("option needs an argument: --file"),
                            leaves(kept())},
                           {"-f with an empty file name",
                            {"-f", ""},
                            one,
                            wrong("-f needs a file name, not an empty one"),
                            leaves(kept())},
                           {"--file with an empty file name",
                            {"--file=", "-i", "-"},
                            one,
                            wrong("-f needs a file name, not an empty one"),
                            leaves(kept())},
                           {"--install without its argument",
                            {"--install"},
                            one,
                            wrong("option needs an argument: --install"),
                            leaves(kept())},
                           {"an unknown short option",
                            {"-x"},
                            one,
                            wrong("invalid option: -x"),
                            leaves(kept())},
                           {"an unknown long option",
                            {"--bogus"},
                            one,
                            wrong("invalid option: --bogus"),
                            leaves(kept())},
                           {"an argument to an option that takes none",
                            {"--fix=yes"},
                            one,
                            wrong("invalid option: --fix=yes"),
                            leaves(kept())},
                           {"version",
                            {"--version"},
                            one,
                            {0, "kova-devices-edit " KOVA_VERSION "\n", ""},
                            leaves(kept())},
                           {"version, short",
                            {"-V"},
                            one,
                            {0, "kova-devices-edit " KOVA_VERSION "\n", ""},
                            leaves(kept())},
                       });
}

// Help that was asked for is a result, so it goes to standard output with status 0, where the same
// usage line after a mistake goes to standard error.
TEST(DevicesEditTest, HelpGoesToStandardOutput) {
  for (const char *option : {"--help", "-h"}) {
    SCOPED_TRACE(option);
    invocation how;
    // No home and no file are given, as help must not need a table.
    how.args = {option};
    const outcome o = run_program(program, how);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    // Searching backwards from position 0 can match at the start alone, so this asks whether the
    // text begins with the usage line. The name in braces is filled in first, as the program shows
    // the name it was called by.
    EXPECT_EQ(o.out.rfind(expand(usage_text, invoked_name(program), ""), 0), 0U)
        << o.out;
    // Long options and the variables that choose the table and the editor. A new option has to be
    // added here by hand for the test to ask for it.
    for (const char *documented :
         {"--file", "--install", "--fix", "--dry-run", "--diff", "--backup",
          "--wait", "--quiet", "--strict", "--help", "--version", "KOVA_HOME",
          "VISUAL", "EDITOR"}) {
      EXPECT_NE(o.out.find(documented), std::string::npos) << documented;
    }
  }
}

// Without -f the table is the one the checker finds. --fix -n writes
// nothing, so that a default home of this machine is never changed.
TEST(DevicesEditTest, FindsTheTableAsTheCheckerDoes) {
  // The array counts its final NUL, so one is taken off, which leaves 12. The home's length is
  // worked out from this, to give the full path the length a row needs.
  constexpr std::size_t suffix = sizeof "/etc/Devices" - 1;
  // Repairing without writing reads the table and reports on it, which is enough to show which
  // path was chosen. It also asks no question and calls no editor.
  const std::vector<std::string> look = {"--fix", "-n"};
  // A home of 4095 - 12 = 4083 characters gives a path of 4095, which with its NUL fills the 4096
  // that Linux allows: the program tries it and finds that the directory is missing. With 4097 the
  // path is refused as too long, and is not cut to some shorter path that might exist. An unset
  // home and an empty one are told apart, /usr/kova for the first and /etc/Devices for the second.
  check_cases(
      program,
      {
          {"home set", look, one, {0, "{devices}: 1 entry, OK\n", ""}},
          {"trailing slash",
           look,
           one,
           {0, "{devices}: 1 entry, OK\n", ""},
           home_with_suffix("/")},
          {"unset home means /usr/kova", look, "",
           trouble("/usr/kova/etc: No such file or directory"),
           home_is(home_kind::unset, "/usr/kova/etc")},
          {"empty home means /etc", look, "",
           trouble("/etc/Devices: No such file or directory"),
           home_is(home_kind::empty, "/etc/Devices")},
          {"a path that just fits is tried", look, "",
           trouble("{home}/etc: No such file or directory"),
           padded_home_of(4095 - suffix)},
          {"a path that does not fit is refused whole", look, "",
           trouble("{devices}: File name too long"),
           padded_home_of(4097 - suffix)},
          {"home of 5000 characters", look, "",
           trouble("{devices}: File name too long"), padded_home_of(5000)},
      });
}

// Goes through the ways a path given with -f can lead somewhere else than its text says, or
// nowhere. The blocks share one home and run in order: the first replaces etc/Devices by the
// source, and later ones make their own links and directories in etc under other names.
TEST(DevicesEditTest, FollowsThePathItIsGiven) {
  const std::string table = "ttyS0 alpha p1 9600\n";
  const std::string source = "ttyS1 beta p2 19200\n";
  // Removed with all it holds at the end of the test, the long paths made in the last block
  // included.
  temp_dir home;
  write_devices(home.path, table);
  write_file(home.path + "/source", source);
  const std::string etc = home.path + "/etc";
  // The name the messages start with when the program is run without a prefix. Runs under another
  // command work theirs out again.
  const std::string name = invoked_name(program);
  // No home is set in the invocation, since the cases name their table with -f. The prefix is a
  // command that ends by running the program, and is empty unless a case needs one.
  const auto run = [&](std::vector<std::string> args,
                       std::vector<std::string> prefix = {}) {
    invocation how;
    how.args = std::move(args);
    how.prefix = std::move(prefix);
    return run_program(program, how);
  };
  // A file that is not there reads as empty, which no comparison below takes for a good table.
  const auto read = [](const std::string &path) {
    return read_file(path).value_or("");
  };

  {
    SCOPED_TRACE("a path relative to the working directory");
    // The shell gets the directory as $0, changes to it and runs the rest. Both paths must then be
    // taken from there: Devices is the table in etc, and ../source the file beside etc.
    const outcome o = run({"-q", "-f", "Devices", "-i", "../source"},
                          {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", etc});
    // The extra parentheses keep the macro from taking the commas inside the braces as separate
    // arguments.
    EXPECT_EQ(o, (outcome{0, "", ""}));
    EXPECT_EQ(read(etc + "/Devices"), source);
  }
  {
    SCOPED_TRACE("a link to an absolute path, in another directory");
    const std::string data = home.path + "/data";
    ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
    write_file(data + "/Devices", table);
    // The target is an absolute path, which must be used as it is and not joined to the link's own
    // directory.
    ASSERT_EQ(symlink((data + "/Devices").c_str(), (etc + "/abs").c_str()), 0);
    EXPECT_EQ(run({"-q", "-f", etc + "/abs", "-i", home.path + "/source"}),
              (outcome{0, "", ""}));
    struct stat st {};
    // Looks at the link itself, where stat would follow it and find a regular file in either case.
    // If the rename had gone to the link's name, the link would be gone here.
    ASSERT_EQ(lstat((etc + "/abs").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // The file in the other directory has the new bytes, so the replacement was made where the
    // link points.
    EXPECT_EQ(read(data + "/Devices"), source);
  }
  {
    SCOPED_TRACE("a link to itself");
    // The target has no directory, so it is looked up beside the link and finds the link again.
    ASSERT_EQ(symlink("loop", (etc + "/loop").c_str()), 0);
    EXPECT_EQ(run({"-f", etc + "/loop", "-i", home.path + "/source"}),
              (outcome{2, "",
                       name + ": " + etc +
                           "/loop: Too many levels of symbolic links\n"}));
  }
  {
    SCOPED_TRACE("a pipe given as /dev/fd/N, as <(command) gives it");
    // The link is the system's own, and leads to no file that its text
    // names: the pipe it leads to is told as what it is, whether the
    // change would read it, repair it or replace it.
    if (access("/dev/fd/0", F_OK) != 0) {
      // Not a failure: without /dev/fd the path cannot be made, and the note says that the block
      // was left out.
      std::cout << "skipped: this machine has no /dev/fd\n";
    } else {
      // The redirections are made from left to right, so descriptor 3 takes the pipe before
      // standard input is turned to the null device. The pipe is then reached through /dev/fd/3
      // alone. The shell receives the backslashes of \r\n, and printf makes the bytes of them.
      const std::vector<std::string> piped = {
          "/bin/sh", "-c",
          "printf 'tty1 a p 1\\r\\n' | exec \"$@\" 3<&0 </dev/null", "sh"};
      // Holds the prefix alone, to work out the name that the program shows when the shell starts
      // it.
      invocation under;
      under.prefix = piped;
      // The same for all four uses. The path is told as the user gave it, and not as the text the
      // link would show.
      const outcome refused{
          2, "",
          invoked_name(program, under) + ": /dev/fd/3: not a regular file\n"};
      // Repairing, a dry run of that, a plan of a change and the change itself. The first list is
      // written with its type so that the compiler can tell what the loop runs over.
      for (const std::vector<std::string> &args :
           {std::vector<std::string>{"-f", "/dev/fd/3", "--fix"},
            {"-n", "--fix", "-f", "/dev/fd/3"},
            {"-n", "-d", "-i", home.path + "/source", "-f", "/dev/fd/3"},
            {"-f", "/dev/fd/3", "-i", home.path + "/source"}}) {
        SCOPED_TRACE(args.front() + " " + args.back());
        EXPECT_EQ(run(args, piped), refused);
      }
    }
  }
  {
    SCOPED_TRACE("a path that names a directory by its slash");
    // The slash at the end says that a directory is meant, so it is told as one, and no file name
    // is guessed.
    EXPECT_EQ(run({"-f", etc + "/", "-i", home.path + "/source"}),
              (outcome{2, "", name + ": " + etc + "/: Is a directory\n"}));
  }
  {
    SCOPED_TRACE("a path too long for the system");
    // One name of 5000 characters, longer than a path may be as a whole. The message still gives
    // it in full.
    const std::string long_path = etc + "/" + std::string(5000, 'x');
    EXPECT_EQ(
        run({"-f", long_path, "-i", home.path + "/source"}),
        (outcome{2, "", name + ": " + long_path + ": File name too long\n"}));
  }
  {
    SCOPED_TRACE("a link whose target makes the path too long");
    // The directory's name alone adds 201 characters to the path, which is still short enough to
    // make and to name.
    const std::string deep = etc + "/" + std::string(200, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    // The link's path is fine and so is its text of 4000 characters, but the two joined pass 4200
    // and cannot be opened. The program has to join them to find the directory of the file it
    // replaces, and must report the link and not a path cut short.
    ASSERT_EQ(symlink(std::string(4000, 'y').c_str(), (deep + "/near").c_str()),
              0);
    EXPECT_EQ(
        run({"-f", deep + "/near", "-i", home.path + "/source"}),
        (outcome{2, "", name + ": " + deep + "/near: File name too long\n"}));
  }
  {
    SCOPED_TRACE("a path that cannot be followed to its directory");
    // Each is told as the directory that cannot be opened, as for a table
    // that is no link.
    ASSERT_EQ(symlink("circle", (etc + "/circle").c_str()), 0);
    // 300 characters, more than the 255 that common file systems allow in one name, while the
    // whole path stays short.
    const std::string long_name = etc + "/" + std::string(300, 'n');
    // One row of the cases below: what stands in the way, and the text of the system's error for
    // it.
    struct unreachable_case {
      const char *name;
      std::string dir;  // the table is dir/Devices
      const char *text;
    };
    const unreachable_case cases[] = {
        {"a file on the way", home.path + "/source", "Not a directory"},
        {"a link to itself on the way", etc + "/circle",
         "Too many levels of symbolic links"},
        {"a name too long on the way", long_name, "File name too long"},
    };
    for (const unreachable_case &row : cases) {
      SCOPED_TRACE(row.name);
      // The message names the directory and not the table in it, since the directory is what could
      // not be opened.
      EXPECT_EQ(
          run({"-f", row.dir + "/Devices", "-i", home.path + "/source"}),
          (outcome{2, "", name + ": " + row.dir + ": " + row.text + "\n"}));
    }
    // A directory the caller may not search, as nobody where the test runs
    // as root, who may search any.
    const std::string locked = home.path + "/locked";
    // Mode 0 takes away the right to search, so that a name inside cannot be reached.
    ASSERT_EQ(mkdir(locked.c_str(), 0), 0);
    std::vector<std::string> prefix;
    const char *cannot =
        geteuid() == 0 ? cannot_run_as_nobody(program) : nullptr;
    // Root may search any directory, whatever its mode, and the case would prove nothing. The
    // program is then run as nobody, if that can be done here.
    if (geteuid() == 0) {
      prefix = as_nobody();
    }
    if (cannot == nullptr) {
      // The name is worked out for the same prefix that the run will use, as the name shown can
      // depend on how the program was started.
      const std::string shown = invoked_name(program, [&] {
        invocation how;
        how.prefix = prefix;
        return how;
      }());
      // The source is the null device, which any user may read, so the refusal can come from the
      // directory alone.
      EXPECT_EQ(
          run({"-f", locked + "/Devices", "-i", "/dev/null"}, prefix),
          (outcome{2, "", shown + ": " + locked + ": Permission denied\n"}));
    } else {
      std::cout << "skipped a directory that may not be searched: " << cannot
                << "\n";
    }
  }
  {
    SCOPED_TRACE("a table whose path fits, and a new file's beside it not");
    // A path of 4090 characters, in directories of 200 at most: the copy's
    // name and the new table's are 12 longer.
    constexpr std::size_t path_length = 4090;
    // With its slash, the last 8 characters of the path. The loop below leaves room for them.
    const std::string base = "/Devices";
    std::string dir = home.path + "/far";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    // Adds one directory at a time until the name fits exactly. From a directory of 100
    // characters, 4090 - 8 - 100 - 1 = 3981 are left after the slash, so 200 are used and the path
    // has 301. The last round takes what remains, and the directory ends at 4082. Each level is
    // made at once, as mkdir needs its parent.
    while (dir.size() + base.size() < path_length) {
      const std::size_t left = path_length - base.size() - dir.size() - 1;
      dir += "/" + std::string(std::min<std::size_t>(left, 200), 'f');
      ASSERT_EQ(mkdir(dir.c_str(), 0755), 0) << std::strerror(errno);
    }
    const std::string far = dir + base;
    // Confirms the sum before the cases rely on it: the table's own path fits, and one that is 12
    // longer, 4102, does not.
    ASSERT_EQ(far.size(), path_length);
    write_file(far, table);
    const std::string too_long = name + ": " + dir + ": File name too long\n";
    // The source is checked and reported before the new file is made, so the report stands on
    // standard output although the run then fails. The error names the directory, which is where
    // the file could not be made.
    EXPECT_EQ(run({"-f", far, "-i", home.path + "/source"}),
              (outcome{2, home.path + "/source: 1 entry, OK\n", too_long}));
    invocation edit;
    edit.args = {"-f", far};
    // An editor that does nothing and succeeds. If it were reached, the run would say that the
    // table is unchanged, with status 0.
    edit.env = {"VISUAL=/bin/true"};
    // Standard output is empty here: the copy cannot be made, so there is nothing to edit and
    // nothing to check.
    EXPECT_EQ(run_program(program, edit), (outcome{2, "", too_long}));
    // After both failures the table still has its first bytes, so neither the install nor the edit
    // came as far as replacing it.
    EXPECT_EQ(read(far), table);
    // The lock is made relative to the directory held, whose path is
    // not needed.
    EXPECT_EQ(dir_entries(dir),
              (std::vector<std::string>{".Devices.lock", "Devices"}));
  }
}

}  // namespace

// Black-box tests of kova-devices-check: each case runs the built checker in
// a fresh home whose etc/Devices holds the row's table, and compares its
// report, messages and exit status exactly.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "check_cases.h"
#include "program_case.h"

namespace {

using std::string_literals::operator""s;

// The build has to define KOVA_CHECK_PROGRAM as a string that tells which checker to run. The
// table tests hand this name to check_cases; the help test gives it to run_program itself, and
// also passes it to invoked_name to get the name that the usage line should carry.
const std::string program = KOVA_CHECK_PROGRAM;

// The checker's report on the table of the home: the problems, one per
// line, then the summary.
outcome report(const std::string &lines, int status) {
  // The members are the exit status, standard output and standard error, in that order. The empty
  // last member is a demand of its own: problems in a table belong on standard output, so a row
  // built with report fails if the checker also writes a message to standard error. Rows that
  // expect both streams to hold text spell out the three members instead.
  return {status, lines, ""};
}
// Takes the summary without its file name and verdict: "2 entries" becomes "{devices}: 2 entries,
// OK" and a newline, with status 0. It fits tables read through the {devices} path only; a clean
// result for another file or for standard input has to be written out. A table with so much as a
// warning has a summary without ", OK", so this also states that there were no problems.
outcome clean(const std::string &summary) {
  return report("{devices}: " + summary + ", OK\n", 0);
}
// Here error is an errno value, which strerror turns into the system's own text, so that ENOENT
// gives "No such file or directory". The default path suits rows whose table is looked for in the
// test's home. Rows where the checker looks elsewhere, such as /etc/Devices, or shows a file
// argument, such as -q, pass the path as the message should show it.
outcome cannot_open(int error, const std::string &path = "{devices}") {
  return trouble(path + ": " + std::strerror(error));
}
// Serves two purposes, so a change to it affects both: it is the second line of the message about
// an invalid option, and it is the text with which the help output has to begin. Rows that set
// argv[0] themselves write the line out, because there the name expected is part of what they
// test.
const std::string usage_line = "usage: {name} [-lqs] [file ...]\n";
// Ends the text of each problem that kova-devices-edit --fix repairs.
const std::string fixed = "; kova-devices-edit --fix repairs it";
// Ends the text of a problem whose repair leaves the entry lacking a field.
std::string still_lacks(const std::string &field) {
  // Takes the place of the fixed ending. The field named is the one missing after the repair,
  // which can differ from the one the same message reports as missing now: "ttyS0", a tab, then
  // "alpha p1" is two fields to the lookup and has no port, but with the tab turned into a space
  // it is three fields and has no speed.
  return "; after --fix the entry still has no " + field + " field";
}
// Follows the problems of a table whose entries the repairs all remove.
const std::string no_entries_left =
    "{devices}: note: after --fix the table has no entries\n";

// The two entries differ in system and in port, so neither hides the other and the table gives no
// problem at all. Rows about options, output failures and unreadable files use it for that reason:
// whatever they see in the output comes from the condition under test and not from the table.
const std::string two_entries = "ttyS0 alpha p1 9600\nttyS1 beta p2 19200\n";

// The table of home_through("new\nline"), as the report and the messages
// show it.
const std::string newline_table = "{home}/etc/new\\012line/../../etc/Devices";

// These rows guard against false alarms: each table uses some freedom of the format, and any
// problem reported for it would fail the exact comparison. Extra text after the fourth field,
// signs and leading zeros in a speed, and a missing final newline all have to pass without a word.
TEST(DevicesCheckTest, SaysACleanTableIsClean) {
  // In the CRLF row the lookup's text of each speed ends in a carriage return, "100\r", and one
  // such byte at the end of the line is accepted after digits. The row with shared systems and
  // ports shows that a repeat needs both to match: "a q" and "b p" each share one half of their
  // key with "a p". With -q a clean table leaves standard output empty, so the status alone
  // carries the result.
  check_cases(
      program,
      {
          {"two entries", {}, two_entries, clean("2 entries")},
          {"one entry", {}, "tty1 a p 1\n", clean("1 entry")},
          {"comments, blank lines, spaces and a fifth field",
           {},
           "# device system port speed\n\n   \n  tty1   a   p   1   spare\n"
           "tty2 a q 2 # main\n",
           clean("2 entries")},
          {"CRLF line ends without a blank line",
           {},
           "tty1 a p 100\r\ntty2 a q 200\r\n",
           clean("2 entries")},
          {"signed speeds and leading zeros",
           {},
           "t a p -5\nt a q +7\nt a r 007\n",
           clean("3 entries")},
          {"a last line without its newline",
           {},
           "tty1 a p 1\ntty2 a q 2",
           clean("2 entries")},
          {"same system, other ports; same port, other systems",
           {},
           "t a p 1\nt a q 2\nt b p 3\n",
           clean("3 entries")},
          {"file given", {"{devices}"}, two_entries, clean("2 entries")},
          {"quiet", {"-q"}, two_entries, report("", 0)},
      });
}

// An error names the first field that is missing, in the order device, system, port, speed.
// "ttyS0", "alpha", "p1" and "9600" joined by tabs are one field to the lookup, so the system is
// reported, though a reader sees four. A cause is added only where the line shows one, and its
// column counts bytes from 1: in "ttyS0 alpha p1" followed by a tab, the tab is byte 15. Errors
// give status 1, and the broken entry still counts in the summary.
TEST(DevicesCheckTest, NamesEachEntryThatFailsTheLoadAndItsCause) {
  // Ends the summary of any table with an error, since one entry that fails to load spoils every
  // lookup and not just its own. Rows with -q have no summary, so they leave this out too.
  const std::string fails = ": every lookup fails\n";
  // Rows with a NUL byte need the s suffix, because a string made from a plain literal would end
  // at the first NUL. "p\0" and "1 9600" are separate literals since "\01" would be read as a
  // single octal escape. The long rows are measured to the byte: a carriage return and 125 spaces
  // make 126, as do the 20 bytes up to "9600" and 106 spaces, so "tty2" starts at column 127.
  // There the cause is still named, but no repair is promised.
  check_cases(
      program,
      {
          {"no speed",
           {},
           "tty1 alpha p1\n",
           report("{devices}:1: error: entry has no speed field\n"
                  "{devices}: 1 entry, 1 error" +
                      fails,
                  1)},
          {"no port",
           {},
           "tty1 alpha\n",
           report("{devices}:1: error: entry has no port field\n"
                  "{devices}: 1 entry, 1 error" +
                      fails,
                  1)},
          {"tabs between fields",
           {},
           "ttyS0\talpha\tp1\t9600\n",
           report("{devices}:1:6: error: entry has no system field: fields "
                  "are separated by a tab, and only spaces separate fields" +
                      fixed + "\n" + "{devices}: 1 entry, 1 error" + fails,
                  1)},
          {"a tab after some spaces",
           {},
           "ttyS0 alpha p1\t9600\n",
           report("{devices}:1:15: error: entry has no speed field: fields "
                  "are separated by a tab, and only spaces separate fields" +
                      fixed + "\n" + "{devices}: 1 entry, 1 error" + fails,
                  1)},
          {"a blank line of a CRLF file",
           {},
           "tty1 a p 1\r\n\r\ntty2 a q 2\r\n",
           report("{devices}:2: error: entry has no system field: a carriage "
                  "return alone, a blank line of a file with CRLF line ends" +
                      fixed + "\n" + "{devices}: 3 entries, 1 error" + fails,
                  1)},
          {"a line of spaces and a carriage return, the table's only entry",
           {},
           "   \r\n",
           report("{devices}:1: error: entry has no system field: a carriage "
                  "return alone, a blank line of a file with CRLF line ends" +
                      fixed + "\n" + no_entries_left +
                      "{devices}: 1 entry, 1 error" + fails,
                  1)},
          {"a blank line of a file with two carriage returns at each end",
           {},
           "tty1 a p 1\r\r\n\r\r\n",
           report("{devices}:1:10: warning: speed '1\\r\\r' is not a plain "
                  "decimal integer: the lookup prints 1\n"
                  "{devices}:2: error: entry has no system field: a carriage "
                  "return in a blank line is text to the lookup" +
                      fixed + "\n" +
                      "{devices}: 2 entries, 1 error, 1 warning" + fails,
                  1)},
          {"a carriage return and spaces",
           {},
           "\r  \r \ntty1 a p 1\n",
           report("{devices}:1: error: entry has no port field: a carriage "
                  "return in a blank line is text to the lookup" +
                      fixed + "\n" + "{devices}: 2 entries, 1 error" + fails,
                  1)},
          {"a carriage return before a comment",
           {},
           "\r# note\ntty1 a p 1\n",
           report("{devices}:1: error: entry has no system field: a carriage "
                  "return before the comment is text to the lookup" +
                      fixed + "\n" + "{devices}: 2 entries, 1 error" + fails,
                  1)},
          {"a carriage return alone, on a line longer than 126 characters",
           {},
           "\r" + std::string(125, ' ') + "tty2 b q 2\n",
           report("{devices}:1: error: entry has no system field: a carriage "
                  "return alone, a blank line of a file with CRLF line ends\n"
                  "{devices}:1:127: warning: line longer than 126 characters: "
                  "the lookup reads it as 2 entries, starting at columns 1 "
                  "and 127\n"
                  "{devices}: 2 entries, 1 error, 1 warning" +
                      fails,
                  1)},
          {"a byte-order mark alone on the first line",
           {},
           "\xEF\xBB\xBF\ntty1 a p 1\n",
           report("{devices}:1: error: entry has no system field: the file "
                  "starts with a UTF-8 byte-order mark" +
                      fixed + "\n" + "{devices}: 2 entries, 1 error" + fails,
                  1)},
          {"a byte-order mark alone on the first line of a CRLF file",
           {},
           "\xEF\xBB\xBF\r\ntty1 a p 1\r\n",
           report("{devices}:1: error: entry has no system field: the file "
                  "starts with a UTF-8 byte-order mark" +
                      fixed + "\n" + "{devices}: 2 entries, 1 error" + fails,
                  1)},
          {"a single word",
           {},
           "ttyS0\n",
           report("{devices}:1: error: entry has no system field\n"
                  "{devices}: 1 entry, 1 error" +
                      fails,
                  1)},
          {"a byte-order mark glued to a lone word has no cause to name",
           {},
           "\xEF\xBB\xBFttyS0\n",
           report("{devices}:1: error: entry has no system field\n"
                  "{devices}: 1 entry, 1 error" +
                      fails,
                  1)},
          {"a byte-order mark before a comment of a CRLF file",
           {},
           "\xEF\xBB\xBF# devices\r\ntty1 a p 1\r\n",
           report("{devices}:1: error: entry has no system field: the file "
                  "starts with a UTF-8 byte-order mark" +
                      fixed + "\n" + "{devices}: 2 entries, 1 error" + fails,
                  1)},
          {"'#' inside a field",
           {},
           "tty#4 gamma p1 400\n",
           report("{devices}:1:4: error: entry has no system field: a '#' "
                  "inside a field starts a comment\n"
                  "{devices}: 1 entry, 1 error" +
                      fails,
                  1)},
          {"a comment in place of the speed has no cause to name",
           {},
           "tty4 gamma p1 # 400\n",
           report("{devices}:1: error: entry has no speed field\n"
                  "{devices}: 1 entry, 1 error" +
                      fails,
                  1)},
          {"a NUL byte that hides the rest of the entry",
           {},
           "ttyS0 alpha\0 p1 9600\n"s,
           report("{devices}:1:12: error: entry has no port field: a NUL byte "
                  "at column 12 ends the line's text" +
                      fixed + "\n" + "{devices}: 1 entry, 1 error" + fails,
                  1)},
          {"a NUL byte inside a field",
           {},
           "ttyS0 alpha p\0"
           "1 9600\n"s,
           report("{devices}:1:14: error: entry has no speed field: a NUL byte "
                  "at column 14 ends the line's text" +
                      fixed + "\n" + "{devices}: 1 entry, 1 error" + fails,
                  1)},
          {"a NUL byte on a line longer than 126 characters",
           {},
           "ttyS0 alpha\0 p1 9600"s + std::string(106, ' ') + "tty2 b q 2\n",
           report("{devices}:1:12: error: entry has no port field: a NUL byte "
                  "at column 12 ends the line's text\n"
                  "{devices}:1:127: warning: line longer than 126 characters: "
                  "the lookup reads it as 2 entries, starting at columns 1 "
                  "and 127\n"
                  "{devices}: 2 entries, 1 error, 1 warning" +
                      fails,
                  1)},
          {"a NUL byte that hides nothing but spaces and a comment is no cause",
           {},
           "ttyS0 alpha\0  # p1 9600\n"s,
           report("{devices}:1: error: entry has no port field\n"
                  "{devices}: 1 entry, 1 error" +
                      fails,
                  1)},
          {"a tab before a NUL byte is named first",
           {},
           "ttyS0\talpha\0 p1 9600\n"s,
           report("{devices}:1:6: error: entry has no system field: fields "
                  "are separated by a tab, and only spaces separate fields" +
                      fixed + "\n" + "{devices}: 1 entry, 1 error" + fails,
                  1)},
          {"a tab after a NUL byte is cut off with the rest",
           {},
           "ttyS0 al\0pha\tp1 9600\n"s,
           report("{devices}:1:9: error: entry has no port field: a NUL byte "
                  "at column 9 ends the line's text" +
                      fixed + "\n" + "{devices}: 1 entry, 1 error" + fails,
                  1)},
          {"empty file",
           {},
           "",
           report("{devices}: error: the table has no entries\n"
                  "{devices}: 0 entries, 1 error" +
                      fails,
                  1)},
          {"only comments and blank lines",
           {},
           "# a\n\n   # b\n",
           report("{devices}: error: the table has no entries\n"
                  "{devices}: 0 entries, 1 error" +
                      fails,
                  1)},
          {"quiet still names the problems",
           {"--quiet"},
           "tty1 alpha p1\n",
           report("{devices}:1: error: entry has no speed field\n", 1)},
      });
}

// The check says that --fix repairs a problem only where the repair leaves
// the line no error of its own, and otherwise what the repair leaves.
TEST(DevicesCheckTest, PromisesARepairOnlyWhereTheLineIsThenWhole) {
  // Completes the summary of each row with an error. The mark before a long line that holds two
  // whole entries ends without it and expects status 0, because that table gives warnings alone.
  const std::string fails = ": every lookup fails\n";
  // The cause shared by most rows, without an ending, so that each row shows which promise follows
  // it. The same tab may be followed by the fixed text, by what is still lacking after the repair,
  // or by nothing, when the repair would not make the line whole and no remaining field can be
  // named.
  const std::string tab =
      "fields are separated by a tab, and only spaces separate fields";
  // Adds 153 characters before the newline, enough to carry any entry put in front of it past
  // column 126. After the 7 characters of "d", "s", "p" and "1" with their tabs, the line has 160,
  // so the second piece is 34 letters c. That piece holds no '#', hence the lookup takes it for a
  // device with no other field.
  const std::string comment = " # " + std::string(150, 'c') + "\n";
  // Expected from both rows that use the long comment. The repair is promised here even in the row
  // where the byte-order mark before the same entry is promised nothing: each problem of a line is
  // judged by itself. The column given is the one where the second piece starts.
  const std::string long_comment =
      "{devices}:1:127: error: line longer than 126 characters: the lookup "
      "reads it as 2 entries, starting at columns 1 and 127, and 1 past "
      "column 126 lacks fields" +
      fixed + "\n";
  // Two rows turn on what a removal does to the text. Without its NUL byte, "p1\0009600" becomes
  // the single field "p19600" and the speed is still missing; the escape has three octal digits,
  // so the 9600 after it stays text. In the row with the mark, 3 bytes of mark, 19 of entry and
  // 104 spaces make 126, and "a beta p2 5" starts at column 127. Taking the mark away would move
  // it to column 124 and cut it in two, so no repair is promised.
  check_cases(
      program,
      {
          {"a sheet's export, whose last cell is empty",
           {},
           "ttyS0\talpha\tp1\t9600\nttyS1\talpha\tp2\t\n",
           report("{devices}:1:6: error: entry has no system field: " + tab +
                      fixed +
                      "\n"
                      "{devices}:2:6: error: entry has no system field: " +
                      tab + still_lacks("speed") + "\n" +
                      "{devices}: 2 entries, 2 errors" + fails,
                  1)},
          {"a tab in a last line without its newline",
           {},
           "ttyS0\talpha\tp1\t9600",
           report("{devices}:1:6: error: entry has no system field: " + tab +
                      fixed + "\n" + "{devices}: 1 entry, 1 error" + fails,
                  1)},
          {"a tab that ends the line",
           {},
           "ttyS0 alpha p1\t\n",
           report("{devices}:1:15: error: entry has no speed field: " + tab +
                      still_lacks("speed") + "\n" +
                      "{devices}: 1 entry, 1 error" + fails,
                  1)},
          {"a tab between two fields of three",
           {},
           "ttyS0\talpha p1\n",
           report("{devices}:1:6: error: entry has no port field: " + tab +
                      still_lacks("speed") + "\n" +
                      "{devices}: 1 entry, 1 error" + fails,
                  1)},
          {"a NUL byte that glues the speed to the port",
           {},
           "ttyS0 alpha p1\0009600\n"s,
           report("{devices}:1:15: error: entry has no speed field: a NUL "
                  "byte at column 15 ends the line's text" +
                      still_lacks("speed") + "\n" +
                      "{devices}: 1 entry, 1 error" + fails,
                  1)},
          {"a NUL byte before the last of three fields",
           {},
           "ttyS0 alpha\0 p1\n"s,
           report("{devices}:1:12: error: entry has no port field: a NUL byte "
                  "at column 12 ends the line's text" +
                      still_lacks("speed") + "\n" +
                      "{devices}: 1 entry, 1 error" + fails,
                  1)},
          {"tabs before a comment that carries the line past 126 characters",
           {},
           "d\ts\tp\t1" + comment,
           report("{devices}:1:2: error: entry has no system field: " + tab +
                      fixed + "\n" + long_comment +
                      "{devices}: 2 entries, 2 errors" + fails,
                  1)},
          {"tabs of a line past 126 characters, told from its first 126",
           {},
           "d\ts\tp" + std::string(130, ' ') + "x y z 1\n",
           report("{devices}:1:2: error: entry has no system field: " + tab +
                      still_lacks("speed") + "\n" +
                      "{devices}:1:127: warning: line longer than 126 "
                      "characters: the lookup reads it as 2 entries, starting "
                      "at columns 1 and 127\n"
                      "{devices}: 2 entries, 1 error, 1 warning" +
                      fails,
                  1)},
          {"a NUL byte in the first 126 characters of a longer line, whose "
           "removal moves what follows",
           {},
           "d\ts\tp 1\0"s + std::string(130, ' ') + "x\n",
           report("{devices}:1:2: error: entry has no port field: " + tab +
                      "\n"
                      "{devices}:1:127: error: line longer than 126 "
                      "characters: the lookup reads it as 2 entries, starting "
                      "at columns 1 and 127, and 1 past column 126 lacks "
                      "fields\n"
                      "{devices}: 2 entries, 2 errors" +
                      fails,
                  1)},
          {"a byte-order mark before a line past 126 characters, whose "
           "removal would move an entry there",
           {},
           "\xEF\xBB\xBFttyS0 alpha p1 9600" + std::string(104, ' ') +
               "a beta p2 5\n",
           report("{devices}:1: warning: the file starts with a UTF-8 "
                  "byte-order mark, which the lookup keeps at the start of the "
                  "device 'ttyS0'\n"
                  "{devices}:1:127: warning: line longer than 126 characters: "
                  "the lookup reads it as 2 entries, starting at columns 1 and "
                  "127\n"
                  "{devices}: 2 entries, 2 warnings\n",
                  0)},
          // Whether the mark goes is judged by all of the line, which the
          // check does not hold.
          {"a byte-order mark before an entry whose long comment moves, "
           "promised nothing",
           {},
           "\xEF\xBB\xBFttyS0 alpha p1 9600" + comment,
           report("{devices}:1: warning: the file starts with a UTF-8 "
                  "byte-order mark, which the lookup keeps at the start of the "
                  "device 'ttyS0'\n" +
                      long_comment +
                      "{devices}: 2 entries, 1 error, 1 warning" + fails,
                  1)},
          {"a byte-order mark alone, the table's only entry",
           {},
           "\xEF\xBB\xBF\n",
           report("{devices}:1: error: entry has no system field: the file "
                  "starts with a UTF-8 byte-order mark" +
                      fixed + "\n" + no_entries_left +
                      "{devices}: 1 entry, 1 error" + fails,
                  1)},
      });
}

// Warnings leave the status at 0, and the summary then ends after the counts, with neither "OK"
// nor "every lookup fails". With -s the same problem is still worded as a warning, but the summary
// adds ", taken as errors" and the status is 1. A strict run on a clean table changes nothing.
TEST(DevicesCheckTest, WarnsOfWhatTheLookupReadsOtherwiseThanMeant) {
  const std::string head = "tty1 a p1 1\n";
  // After "tty2 a p2 " the speed starts at column 11. The number in each message is what atol
  // makes of the text: 9 from "9k6", 0 from "fast", 5 from a tab and "5", and the nearest limit of
  // a 64-bit long for values out of range. A mark followed by a space is a field of its own: with
  // four fields after it, its removal leaves a whole entry and is promised, but with three after
  // it, the mark fills the device's place and no repair is promised.
  check_cases(
      program,
      {
          {"a speed with letters",
           {},
           head + "tty2 a p2 9k6\n",
           report("{devices}:2:11: warning: speed '9k6' is not a plain "
                  "decimal integer: the lookup prints 9\n"
                  "{devices}: 2 entries, 1 warning\n",
                  0)},
          {"a speed in words",
           {},
           head + "tty2 a p2 fast\n",
           report("{devices}:2:11: warning: speed 'fast' is not a plain "
                  "decimal integer: the lookup prints 0\n"
                  "{devices}: 2 entries, 1 warning\n",
                  0)},
          {"a speed beyond a long",
           {},
           head + "tty2 a p2 99999999999999999999\n",
           report("{devices}:2:11: warning: speed '99999999999999999999' is "
                  "beyond the range of a long: the lookup prints "
                  "9223372036854775807\n"
                  "{devices}: 2 entries, 1 warning\n",
                  0)},
          {"a negative speed beyond a long",
           {},
           head + "tty2 a p2 -99999999999999999999\n",
           report("{devices}:2:11: warning: speed '-99999999999999999999' is "
                  "beyond the range of a long: the lookup prints "
                  "-9223372036854775808\n"
                  "{devices}: 2 entries, 1 warning\n",
                  0)},
          {"a speed of a carriage return alone",
           {},
           head + "tty2 a p2 \r\n",
           report("{devices}:2:11: warning: speed '\\r' is not a plain "
                  "decimal integer: the lookup prints 0\n"
                  "{devices}: 2 entries, 1 warning\n",
                  0)},
          {"a tab before the digits",
           {},
           head + "tty2 a p2 \t5\n",
           report("{devices}:2:11: warning: speed '\\t5' is not a plain "
                  "decimal integer: the lookup prints 5\n"
                  "{devices}: 2 entries, 1 warning\n",
                  0)},
          {"a sign alone",
           {},
           head + "tty2 a p2 -\n",
           report("{devices}:2:11: warning: speed '-' is not a plain decimal "
                  "integer: the lookup prints 0\n"
                  "{devices}: 2 entries, 1 warning\n",
                  0)},
          {"a carriage return before a fifth field",
           {},
           head + "tty2 a p2 5\r x\n",
           report("{devices}:2:11: warning: speed '5\\r' is not a plain "
                  "decimal integer: the lookup prints 5\n"
                  "{devices}: 2 entries, 1 warning\n",
                  0)},
          {"a tab inside a system, which has no repair",
           {},
           head + "tty2 a\tb p2 2\n",
           report("{devices}:2:6: warning: system 'a\\tb' holds a tab, which "
                  "a lookup would have to type\n"
                  "{devices}: 2 entries, 1 warning\n",
                  0)},
          {"a carriage return inside a port",
           {},
           head + "tty2 a p\r2 2\n",
           report("{devices}:2:8: warning: port 'p\\r2' holds a carriage "
                  "return, which a lookup would have to type\n"
                  "{devices}: 2 entries, 1 warning\n",
                  0)},
          {"a tab and a carriage return inside a device",
           {},
           head + "t\tt\ry a p2 2\n",
           report("{devices}:2:1: warning: device 't\\tt\\ry' holds a tab and "
                  "a carriage return, which a lookup would have to type\n"
                  "{devices}: 2 entries, 1 warning\n",
                  0)},
          {"a repeated system and port, in other case",
           {},
           "# header\ntty1 Alpha P1 1\n\ntty2 alpha p2 2\ntty3 ALPHA p1 3\n",
           report("{devices}:5:6: warning: system 'ALPHA' and port 'p1' repeat "
                  "line 2, which the lookup finds first: this entry is never "
                  "found\n"
                  "{devices}: 3 entries, 1 warning\n",
                  0)},
          {"a byte-order mark as a device of its own",
           {},
           "\xEF\xBB\xBF tty0 a 1 9600\n",
           report("{devices}:1: warning: the file starts with a UTF-8 "
                  "byte-order mark, which the lookup reads as a device of its "
                  "own" +
                      fixed + "\n" + "{devices}: 1 entry, 1 warning\n",
                  0)},
          {"a byte-order mark as a device whose removal would leave the entry "
           "a field short",
           {},
           "\xEF\xBB\xBF ttyS0 alpha 9600\n",
           report("{devices}:1: warning: the file starts with a UTF-8 "
                  "byte-order mark, which the lookup reads as a device of its "
                  "own\n"
                  "{devices}: 1 entry, 1 warning\n",
                  0)},
          {"a repeat found after the table of keys has grown",
           {"-q"},
           [] {
             // Built by a lambda called on the spot, because the row needs a table as a value in
             // the middle of an initializer list.
             std::string table;
             for (int i = 0; i < 3000; ++i) {
               table += "t s" + std::to_string(i) + " p 1\n";
             }
             return table + "t S0 P 2\nt s2999 p 3\n";
           }(),
           report("{devices}:3001:3: warning: system 'S0' and port 'P' repeat "
                  "line 1, which the lookup finds first: this entry is never "
                  "found\n"
                  "{devices}:3002:3: warning: system 's2999' and port 'p' "
                  "repeat line 3000, which the lookup finds first: this "
                  "entry is never found\n",
                  0)},
          {"a byte-order mark glued to the first device",
           {},
           "\xEF\xBB\xBFttyS0 alpha p1 9600\n",
           report("{devices}:1: warning: the file starts with a UTF-8 "
                  "byte-order mark, which the lookup keeps at the start of "
                  "the device 'ttyS0'" +
                      fixed + "\n" + "{devices}: 1 entry, 1 warning\n",
                  0)},
          {"a byte-order mark after spaces is the device's own",
           {},
           "  \xEF\xBB\xBFttyS0 alpha p1 9600\n",
           clean("1 entry")},
          {"a long line read as two entries",
           {},
           "tty1 a p1 1" + std::string(120, ' ') + "tty2 a p2 2\n",
           report("{devices}:1:127: warning: line longer than 126 "
                  "characters: the lookup reads it as 2 entries, starting at "
                  "columns 1 and 127\n"
                  "{devices}: 2 entries, 1 warning\n",
                  0)},
          {"a long line whose tail is only spaces and a comment",
           {},
           "tty1 a p1 1" + std::string(120, ' ') + "   # note\n",
           clean("1 entry")},
          {"a line read as six entries",
           {},
           [] {
             // The line is put together from six blocks of 126 characters, one for each piece that
             // the lookup reads.
             std::string line;
             for (int i = 0; i < 6; ++i) {
               // The digit gives each entry a port of its own; with one port for all, the later
               // entries could count as repeats of the first.
               std::string entry = "t s p" + std::to_string(i) + " 1";
               // Fills the entry up to exactly 126 characters: "t s p0 1" has 8 and gets 118
               // spaces. The entries therefore start at columns 1, 127, 253, 379, 505 and 631. The
               // message lists the first four and sums up the other two as "2 more". Padding of
               // any other length would let the text drift across the cuts.
               line += entry + std::string(126 - entry.size(), ' ');
             }
             return line + "\n";
           }(),
           report("{devices}:1:127: warning: line longer than 126 "
                  "characters: the lookup reads it as 6 entries, starting at "
                  "columns 1, 127, 253, 379 and 2 more\n"
                  "{devices}: 6 entries, 1 warning\n",
                  0)},
          {"strict counts warnings as errors",
           {"-s"},
           head + "tty2 a p2 9k6\n",
           report("{devices}:2:11: warning: speed '9k6' is not a plain "
                  "decimal integer: the lookup prints 9\n"
                  "{devices}: 2 entries, 1 warning, taken as errors\n",
                  1)},
          {"strict on a clean table", {"--strict"}, head, clean("1 entry")},
      });
}

// A line longer than a piece gives an entry for each tail piece that holds
// text; the line gets one problem for all of them.
TEST(DevicesCheckTest, TellsOfALongLineOnce) {
  // Follows the counts wherever a tail piece lacks a field. Tails with four fields or more are
  // entries that load, so those rows expect a warning and status 0 instead.
  const std::string fails = ": every lookup fails\n";
  // Eleven characters long, a length the rows below build on: 120 spaces after it put the next
  // text at column 132, inside the second piece, which itself starts at column 127.
  const std::string entry = "tty1 a p1 1";
  // The 10,000 characters include the newline: 11 for the entry, 3 for " # ", 9985 letters and the
  // newline. The 9999 before it make 79 full pieces and one of 45, so 80 entries, 79 of them a
  // lone word. A comment counts as such only in the piece that holds its '#'; in the row of spaces
  // that is the second piece, which gives no entry, and the letters in the third are read as text
  // from column 253.
  check_cases(
      program,
      {
          {"a line of 10,000 characters whose comment moves off it",
           {},
           entry + " # " + std::string(10000 - 15, 'c') + "\n",
           report("{devices}:1:127: error: line longer than 126 characters: "
                  "the lookup reads it as 80 entries, starting at columns 1, "
                  "127, 253, 379 and 76 more, and 79 past column 126 lack "
                  "fields" +
                      fixed + "\n" + "{devices}: 80 entries, 1 error" + fails,
                  1)},
          {"tails with all four fields are told of with their line only",
           {},
           entry + " # " +
               [] {
                 // Thirty times 20 characters after the 14 of the entry and " # " make 614, which
                 // is five pieces. Every tail piece has more than four words, so all of them load
                 // as entries.
                 std::string words;
                 for (int i = 0; i < 30; ++i) {
                   words += "see the manual page ";
                 }
                 // Words stand where these entries have their speed, which on a line of its own
                 // would draw a warning for each. The one warning expected shows that the tail's
                 // own faults are left out in favour of the long line's.
                 return words;
               }() +
               "\n",
           report("{devices}:1:127: warning: line longer than 126 characters: "
                  "the lookup reads it as 5 entries, starting at columns 1, "
                  "127, 253, 379 and 1 more" +
                      fixed + "\n" + "{devices}: 5 entries, 1 warning\n",
                  0)},
          {"a comment that starts in a piece of spaces still moves",
           {},
           entry + std::string(118, ' ') + "# " + std::string(150, 'c') + "\n",
           report("{devices}:1:253: error: line longer than 126 characters: "
                  "the lookup reads it as 2 entries, starting at columns 1 "
                  "and 253, and 1 past column 126 lacks fields" +
                      fixed + "\n" + "{devices}: 2 entries, 1 error" + fails,
                  1)},
          {"text past column 126 before the comment stays too long",
           {},
           entry + std::string(120, ' ') + "tty2 b q 2 # " +
               std::string(130, 'c') + "\n",
           report("{devices}:1:127: error: line longer than 126 characters: "
                  "the lookup reads it as 3 entries, starting at columns 1, "
                  "127 and 253, and 1 past column 126 lacks fields\n"
                  "{devices}: 3 entries, 1 error" +
                      fails,
                  1)},
          {"a long comment line is broken onto lines of its own",
           {},
           "# " + std::string(124, 'c') + " tail words\n" + entry + "\n",
           report("{devices}:1:127: error: line longer than 126 characters: "
                  "the lookup reads it as 1 entry, starting at column 127, "
                  "and 1 past column 126 lacks fields" +
                      fixed + "\n" + "{devices}: 2 entries, 1 error" + fails,
                  1)},
          {"a long comment line whose pieces are the table's only entries",
           {},
           "# " + std::string(124, 'c') + " tty2 b q 2\n",
           report("{devices}:1:127: warning: line longer than 126 characters: "
                  "the lookup reads it as 1 entry, starting at column 127" +
                      fixed + "\n" + no_entries_left +
                      "{devices}: 1 entry, 1 warning\n",
                  0)},
          {"a comment after a NUL byte is the line's comment",
           {},
           "\0\0 #"s + std::string(130, 'c') + "\n" + entry + "\n",
           report("{devices}:1:127: error: line longer than 126 characters: "
                  "the lookup reads it as 1 entry, starting at column 127, "
                  "and 1 past column 126 lacks fields" +
                      fixed + "\n" + "{devices}: 2 entries, 1 error" + fails,
                  1)},
          {"a line cut right before its carriage return",
           {},
           "tty1 a p 1" + std::string(116, ' ') + "\r\n",
           report("{devices}:1:127: error: line longer than 126 characters: "
                  "the lookup reads it as 2 entries, starting at columns 1 "
                  "and 127, and 1 past column 126 lacks fields\n"
                  "{devices}: 2 entries, 1 error" +
                      fails,
                  1)},
          {"a tail still hides a later entry of its system and port",
           {},
           entry + std::string(120, ' ') + "tty2 b q 2\ntty3 B Q 3\n",
           report("{devices}:1:127: warning: line longer than 126 characters: "
                  "the lookup reads it as 2 entries, starting at columns 1 "
                  "and 127\n"
                  "{devices}:2:6: warning: system 'B' and port 'Q' repeat "
                  "line 1, which the lookup finds first: this entry is never "
                  "found\n"
                  "{devices}: 3 entries, 2 warnings\n",
                  0)},
      });
}

// Tabs are warnings here and not errors, since every line still has four fields separated by
// spaces and the tab is merely part of a name. All lines carry more than one problem except the
// second half of the pair they may repeat, which makes the order of the report visible.
TEST(DevicesCheckTest, ReportsTheProblemsOfALineInTheOrderOfTheirColumns) {
  check_cases(
      program,
      {
          {"tabs, a repeat, a speed and a long line",
           {},
           "\xEF\xBB\xBFt\tx a p 1\n"
           "tty2 a\tb p\tq 2\n"
           "tty3 A\tB P\tQ 9k6\n"
           "tty4 z z 9k6" +
               std::string(120, ' ') + "tail\n",
           report(
               "{devices}:1: warning: the file starts with a UTF-8 "
               "byte-order mark, which the lookup keeps at the start of "
               "the device 't\\tx'" +
                   fixed + "\n" +
                   "{devices}:1:1: warning: device '\\357\\273\\277t\\tx' "
                   "holds "
                   "a tab, which a lookup would have to type\n"
                   "{devices}:2:6: warning: system 'a\\tb' holds a tab, which "
                   "a lookup would have to type\n"
                   "{devices}:2:10: warning: port 'p\\tq' holds a tab, which a "
                   "lookup would have to type\n"
                   "{devices}:3:6: warning: system 'A\\tB' holds a tab, which "
                   "a lookup would have to type\n"
                   "{devices}:3:6: warning: system 'A\\tB' and port 'P\\tQ' "
                   "repeat line 2, which the lookup finds first: this entry is "
                   "never found\n"
                   "{devices}:3:10: warning: port 'P\\tQ' holds a tab, which a "
                   "lookup would have to type\n"
                   "{devices}:3:14: warning: speed '9k6' is not a plain "
                   "decimal "
                   "integer: the lookup prints 9\n"
                   "{devices}:4:10: warning: speed '9k6' is not a plain "
                   "decimal "
                   "integer: the lookup prints 9\n"
                   "{devices}:4:127: error: line longer than 126 characters: "
                   "the lookup reads it as 2 entries, starting at columns 1 "
                   "and 127, and 1 past column 126 lacks fields\n"
                   "{devices}: 5 entries, 1 error, 9 warnings: every lookup "
                   "fails\n",
               1)},
      });
}

// The lookup counts entries and pieces, while an editor counts newlines. The table mixes what
// could pull the two apart: lines without an entry, and one line that is read as two.
TEST(DevicesCheckTest, NumbersEveryProblemByTheLineAnEditorShows) {
  const std::string table =
      "# Devices\n"                            // 1
      "\n"                                     // 2
      "ttyS0 alpha p1 9600   # the console\n"  // 3
      "tty1 a p 1" +
      std::string(120, ' ') + "tty2 b q\n" +  // 4
      "   \n"                                 // 5
      "ttyS1\tbeta p2 100\n"                  // 6
      "ttyS2 Alpha P1 fast\n";                // 7
  check_cases(
      program,
      {
          {"several problems",
           {},
           table,
           report(
               "{devices}:4:127: error: line longer than 126 "
               "characters: the lookup reads it as 2 entries, starting at "
               "columns 1 and 127, and 1 past column 126 lacks fields\n"
               "{devices}:6:6: error: entry has no speed field: fields are "
               "separated by a tab, and only spaces separate fields" +
                   fixed + "\n" +
                   "{devices}:7:7: warning: system 'Alpha' and port 'P1' "
                   "repeat "
                   "line 3, which the lookup finds first: this entry is never "
                   "found\n"
                   "{devices}:7:16: warning: speed 'fast' is not a plain "
                   "decimal integer: the lookup prints 0\n"
                   "{devices}: 5 entries, 2 errors, 2 warnings: every lookup "
                   "fails\n",
               1)},
      });
}

// A listing replaces the report: neither problems nor a summary are printed, and what was found
// shows in the status alone. A reader of the output can count on five fields to a line, separated
// by tabs: line number, device, system, port and speed.
TEST(DevicesCheckTest, ListsTheEntriesAsTheLookupStoresThem) {
  // Names appear in lower case and the speed as the number converted, so "9k6" is listed as 9. A
  // tab, carriage return, backslash or other control byte inside a name is escaped, as it would
  // otherwise break the five fields; other bytes beyond ASCII, such as \xC3\xA9, pass unchanged. A
  // whole byte-order mark is escaped, but its first two bytes alone are not. Entries lacking a
  // field are left out while the ones after them are still listed, and the status is 1.
  check_cases(
      program,
      {
          {"lower-cased, in file order, with their line numbers",
           {"--list"},
           "# header\nttyS0 Alpha P1 9600 spare\n\nttyUSB0 BETA console 9k6\n",
           report("2\tttys0\talpha\tp1\t9600\n4\tttyusb0\tbeta\tconsole\t9\n",
                  0)},
          {"escaped so that each line has five fields",
           {"-l"},
           "t\tx a\\b p\x01\x7f\r 1\nt y \xC3\xA9 2\n",
           report("1\tt\\tx\ta\\\\b\tp\\001\\177\\r\t1\n"
                  "2\tt\ty\t\xC3\xA9\t2\n",
                  0)},
          {"a byte-order mark, which does not show, escaped wherever it is",
           {"-l"},
           "\xEF\xBB\xBFttyS0 a p 1\nt \xEF\xBB\xBF p\xEF\xBB\xBF\xEF\xBB 2\n"
           "\xEF\xBB\xBF\xEF\xBB\xBF b q 3\n",
           report("1\t\\357\\273\\277ttys0\ta\tp\t1\n"
                  "2\tt\t\\357\\273\\277\tp\\357\\273\\277\xEF\xBB\t2\n"
                  "3\t\\357\\273\\277\\357\\273\\277\tb\tq\t3\n",
                  0)},
          {"a character of three bytes that starts as a mark does, shown "
           "as it is",
           {"-l"},
           "t q\xEF\xA3\xBFx r 4\n",
           report("1\tt\tq\xEF\xA3\xBFx\tr\t4\n", 0)},
          {"the pieces of a long line share its number",
           {"-l"},
           "t1 a p1 1" + std::string(122, ' ') + "t2 a p2 2\n",
           report("1\tt1\ta\tp1\t1\n1\tt2\ta\tp2\t2\n", 0)},
          {"repeated entries are listed too",
           {"-l"},
           "t1 a p 1\nt2 A P 2\n",
           report("1\tt1\ta\tp\t1\n2\tt2\ta\tp\t2\n", 0)},
          {"a broken table lists its whole entries and fails",
           {"-l"},
           "t1 a p 1\nt2 a\nt3 b q 3\n",
           report("1\tt1\ta\tp\t1\n3\tt3\tb\tq\t3\n", 1)},
          {"an empty table lists nothing and fails", {"-l"}, "", report("", 1)},
          {"strict fails on a warning",
           {"-ls"},
           "t1 a p fast\n",
           report("1\tt1\ta\tp\t0\n", 1)},
      });
}

// A table of count entries, each of its own system, on lines as short as
// they come.
std::string many_short(int count) {
  std::string table;
  for (int i = 0; i < count; ++i) {
    // A line takes from 9 bytes, with s0, to 13, with s79999. That is far below the 32 bytes the
    // guess allows for an entry, so the rate of entries in the part read so far promises more of
    // them than the guess grants, and the checker has to get by with less room than it would need.
    table += "t s" + std::to_string(i) + " p 1\n";
  }
  return table;
}

// A table of count entries, each of its own system, on lines longer than
// the 32 bytes an entry's line is guessed to take at least, after which the
// first entry's system and port come again, in other case.
std::string many_then_first_again(int count) {
  std::string table;
  for (int i = 0; i < count; ++i) {
    // The number makes each system unique, so the closing line is the single repeat in the table.
    // With five digits a line has 36 bytes, which keeps the number of entries foretold from the
    // size within what the guess allows.
    table += "ttyUSB0 system-" + std::to_string(i) + " console 115200\n";
  }
  // The table has count + 1 entries, and the repeat is on line count + 1 with its system at column
  // 3. Its key is the very first one stored, the one that has been carried through every
  // enlargement of the table of keys.
  return table + "t SYSTEM-0 Console 2\n";
}

// Past 65536 entries the check makes room for the keys of the whole file at
// once, as the share of the file read so far foretells, and keeps the keys
// it holds: the repeat of the first entry's key at the end is still found,
// where a guess is made, where the whole file was read before it, and where
// no guess can be made on a pipe.
TEST(DevicesCheckTest, FindsARepeatOfTheFirstKeyInATableOfManyEntries) {
  const std::string repeat =
      ": warning: system 'SYSTEM-0' and port 'Console' repeat line 1, which "
      "the lookup finds first: this entry is never found\n";
  // 65535 entries and the repeat make 65536, which puts the end of the file right where the guess
  // is due, with nothing left to foretell. The rows of 80000 go well past that point. The row of
  // short lines has no repeat and has to come out clean, which shows that distinct keys are not
  // taken for equal when there is less room. The pipe expects the same warning as the file, under
  // the name <stdin>.
  check_cases(program, {
                           {"a file the check sizes its keys for",
                            {},
                            many_then_first_again(80000),
                            report("{devices}:80001:3" + repeat +
                                       "{devices}: 80001 entries, 1 warning\n",
                                   0)},
                           {"a file of lines too short for all the room "
                            "their rate foretells",
                            {},
                            many_short(80000),
                            clean("80000 entries")},
                           {"a file read whole by the time of the guess",
                            {},
                            many_then_first_again(65535),
                            report("{devices}:65536:3" + repeat +
                                       "{devices}: 65536 entries, 1 warning\n",
                                   0)},
                           {"a pipe, whose size is unknown",
                            {"-"},
                            many_then_first_again(80000),
                            report("<stdin>:80001:3" + repeat +
                                       "<stdin>: 80001 entries, 1 warning\n",
                                   0),
                            stdin_is(devices_file::pipe)},
                       });
}

// Without a file the checker reads the table the lookup would read.
TEST(DevicesCheckTest, FindsTheTableAsTheLookupDoes) {
  // The length without the terminating NUL that sizeof counts, 12 characters. Homes of 4095 - 12
  // and 4097 - 12 characters thus give paths of 4095 and 4097, on either side of the 4096 bytes,
  // NUL included, that Linux takes for a path. The first has to reach the open and fail with
  // ENOENT; the second has to be refused with ENAMETOOLONG and not cut short, which could open a
  // different file.
  constexpr std::size_t suffix = sizeof "/etc/Devices" - 1;
  // Each line of the report stays one line.
  const outcome newline_report =
      report(newline_table + ":1: error: entry has no port field\n" +
                 newline_table + ": 1 entry, 1 error: every lookup fails\n",
             1);
  // An empty home is not the same as an unset one: it is put before /etc/Devices as it is and
  // gives that path, while an unset one falls back to /usr/kova. Both rows expect ENOENT for a
  // path outside the test's own home, so they hold where no such file exists. The newline in the
  // last row is shown as \012 in the problem line and again in the summary.
  check_cases(program, {
                           {"trailing slash",
                            {},
                            two_entries,
                            clean("2 entries"),
                            home_with_suffix("/")},
                           {"unset home means /usr/kova",
                            {},
                            "",
                            cannot_open(ENOENT, "/usr/kova/etc/Devices"),
                            home_is(home_kind::unset, "/usr/kova/etc/Devices")},
                           {"empty home means /etc",
                            {},
                            "",
                            cannot_open(ENOENT, "/etc/Devices"),
                            home_is(home_kind::empty, "/etc/Devices")},
                           {"a path that just fits is tried",
                            {},
                            "",
                            cannot_open(ENOENT),
                            padded_home_of(4095 - suffix)},
                           {"a path that does not fit is refused whole",
                            {},
                            "",
                            cannot_open(ENAMETOOLONG),
                            padded_home_of(4097 - suffix)},
                           {"home of 5000 characters",
                            {},
                            "",
                            cannot_open(ENAMETOOLONG),
                            padded_home_of(5000)},
                           {"no etc directory",
                            {},
                            "",
                            cannot_open(ENOENT),
                            file_is(devices_file::none)},
                           {"a home whose path holds a newline",
                            {},
                            "tty1 a\n",
                            newline_report,
                            home_through("new\nline")},
                       });
}

// Status 2 means that the check could not be carried out in full, as opposed to 1 for errors found
// in a table. It wins when both occur: with a broken table and a missing file, the report on the
// table still goes to standard output, the message to standard error, and the status is 2.
TEST(DevicesCheckTest, SaysWhenTheCheckCannotBeDone) {
  // The same pipe is judged in two ways. As the table of the home it is an error, because the
  // lookup has to rewind it, but the entry in it is still read and counted. As "-" it stands for a
  // table yet to be installed, and only its content matters. In the rows with a full output and a
  // missing file, the order of the messages shows when the write failed: a short report fails at
  // the end, after the missing file was named, a long one before that file is tried.
  check_cases(
      program,
      {
          {"a directory in place of the table",
           {},
           "",
           cannot_open(EISDIR),
           file_is(devices_file::directory)},
          {"unreadable table",
           {},
           two_entries,
           cannot_open(EACCES),
           file_is(devices_file::unreadable)},
          {"a symbolic link loop",
           {},
           "",
           cannot_open(ELOOP),
           file_is(devices_file::link_to_itself)},
          {"a missing file among others is reported, the others checked",
           {"{home}/nowhere", "{devices}"},
           "tty1 a\n",
           {2,
            "{devices}:1: error: entry has no port field\n"
            "{devices}: 1 entry, 1 error: every lookup fails\n",
            "{name}: {home}/nowhere: No such file or directory\n"}},
          {"control bytes and backslashes in the paths given are shown "
           "escaped",
           {"{home}/no\nwhere", "{home}/etc/a\tb\\c/in"},
           "",
           {2,
            "{home}/etc/a\\tb\\\\c/in:1: error: entry has no system field\n"
            "{home}/etc/a\\tb\\\\c/in: 1 entry, 1 error: every lookup "
            "fails\n",
            "{name}: {home}/no\\012where: No such file or directory\n"},
           with_files_beside({"a\tb\\c/"})},
          // The lookup counts the entries, then rewinds to read them.
          {"a pipe in place of the table",
           {},
           "tty1 alpha p1 9600\n",
           report("{devices}: error: the lookup reads the table twice, and "
                  "this file cannot be rewound: Illegal seek\n"
                  "{devices}: 1 entry, 1 error: every lookup fails\n",
                  1),
           file_is(devices_file::pipe)},
          // What kova-devices-edit -i - would install from the same pipe is
          // a regular file, which the lookup can rewind.
          {"- checks a pipe on standard input as the table it installs",
           {"-"},
           "tty1 alpha p1 9600\ntty2 alpha p1 1\n",
           report("<stdin>:2:6: warning: system 'alpha' and port 'p1' repeat "
                  "line 1, which the lookup finds first: this entry is never "
                  "found\n"
                  "<stdin>: 2 entries, 1 warning\n",
                  0),
           stdin_is(devices_file::pipe)},
          {"- among other files, and its table's errors",
           {"{devices}", "-", "{home}/nowhere"},
           "tty1 alpha\n",
           {2,
            "{devices}:1: error: entry has no port field\n"
            "{devices}: 1 entry, 1 error: every lookup fails\n"
            "<stdin>:1: error: entry has no port field\n"
            "<stdin>: 1 entry, 1 error: every lookup fails\n",
            "{name}: {home}/nowhere: No such file or directory\n"},
           stdin_is(devices_file::content)},
          {"- on an empty standard input",
           {"-q", "-"},
           "",
           report("<stdin>: error: the table has no entries\n", 1)},
          {"stdout full",
           {},
           two_entries,
           trouble("stdout: No space left on device"),
           stdout_to(child_output::full)},
          {"stdout closed",
           {},
           two_entries,
           trouble("stdout: Bad file descriptor"),
           stdout_to(child_output::closed)},
          {"help to a full stdout",
           {"--help"},
           "",
           trouble("stdout: No space left on device"),
           stdout_to(child_output::full)},
          {"version to a full stdout",
           {"--version"},
           "",
           trouble("stdout: No space left on device"),
           stdout_to(child_output::full)},
          {"a full stdout met before a message",
           {"{devices}", "{home}/nowhere"},
           "tty1 a\n",
           {2, "",
            "{name}: {home}/nowhere: No such file or directory\n"
            "{name}: stdout: No space left on device\n"},
           stdout_to(child_output::full)},
          {"a full stdout stops the check before the next file",
           {"{devices}", "{home}/nowhere"},
           std::string(5000, 'x') + "\n" +
               [] {
                 // Makes the report of the first file long, to fill the checker's output before
                 // the next file is reached.
                 std::string lines;
                 for (int i = 0; i < 200; ++i) {
                   // Each line lacks a port and so adds an error of at least 35 bytes, even
                   // without the path: 200 of them give 7,000 bytes or more. The write then fails
                   // during the first file, and the message about {home}/nowhere is expected to be
                   // absent. A much shorter table would behave as in the row before, where that
                   // message does appear.
                   lines += "tty" + std::to_string(i) + " a\n";
                 }
                 return lines;
               }(),
           trouble("stdout: No space left on device"),
           stdout_to(child_output::full)},
          // Most of the report is the text of its problems, past their
          // heads, where the first write to fail then falls.
          {"a full stdout met in the text of a problem",
           {},
           [] {
             // Both names consist of control bytes, which are shown as an octal escape of four
             // characters each. The 50 bytes of the system and the 50 of the port therefore take
             // 400 characters in one warning, against a short head of file, line and column.
             const std::string entry = "t " + std::string(50, '\x01') + " " +
                                       std::string(50, '\x02') + " 1\n";
             std::string table;
             // The lines are all the same, so the first is a sound entry and the 19 after it
             // repeat its system and port. With 400 characters or more in each of those warnings,
             // the report passes 7,600 characters.
             for (int i = 0; i < 20; ++i) {
               table += entry;
             }
             return table;
           }(),
           trouble("stdout: No space left on device"),
           stdout_to(child_output::full)},
          {"a listing to a full stdout",
           {"--list"},
           two_entries,
           trouble("stdout: No space left on device"),
           stdout_to(child_output::full)},
      });
}

// The most bytes a table may hold, as the pages say: 1 GiB.
constexpr std::size_t table_limit = std::size_t{1} << 30;

// A table longer than a table may hold ends the check with status 2, in
// bounded memory and time: a regular file unread, any other stream once it
// has given a byte more, its report on what came before. The files are
// sparse, and the pipes carry NUL bytes, which hold no entry.
TEST(DevicesCheckTest, EndsATableLongerThanATableMayHold) {
  const std::string short_entry = "tty1 a\n";
  // The problem line without a summary. When the stream is found too long, the problems met so far
  // have been reported, but the counts would describe a table that was not read to its end, so no
  // summary is expected, just the message and status 2.
  const std::string short_report =
      "<stdin>:1: error: entry has no port field\n";
  // The first row puts the broken entry into the file as well, yet expects nothing about it, which
  // proves that the size alone refused the file. The next row shows that this ends the check of
  // that file and not of the others. On the pipe, the NUL bytes after the entry form one enormous
  // line; as each piece of it is empty to the lookup, neither an entry nor a problem about its
  // length is expected.
  check_cases(
      program,
      {
          {"a file a byte longer is refused unread",
           {"{home}/source"},
           "",
           trouble("{home}/source: File too large"),
           with_source_size(table_limit + 1, with_source(short_entry))},
          {"a file a byte longer, among others, which are checked",
           {"{home}/source", "{devices}"},
           two_entries,
           {2, "{devices}: 2 entries, OK\n",
            "{name}: {home}/source: File too large\n"},
           with_source_size(table_limit + 1)},
          {"standard input as long as a table may hold",
           {"-"},
           "",
           report(
               short_report + "<stdin>: 1 entry, 1 error: every lookup fails\n",
               1),
           piping_nuls(table_limit - short_entry.size(), piping(short_entry))},
          {"standard input a byte longer, reported as far as it was read",
           {"-"},
           "",
           {2, short_report, "{name}: <stdin>: File too large\n"},
           piping_nuls(table_limit + 1 - short_entry.size(),
                       piping(short_entry))},
      });
}

// An invalid option ends the run before any table is checked: standard output stays empty, though
// the home holds a clean table, and the message and the usage line go to standard error with
// status 2.
TEST(DevicesCheckTest, TakesTheUsualOptions) {
  // An option applies to the whole run wherever it stands: -q between two files also silences the
  // summary of the one before it. After "--", and after the first file when POSIXLY_CORRECT is
  // set, the same text is taken as a file name, hence the message that -q does not exist.
  // KOVA_VERSION has to be a string literal, as it is joined to its neighbours when compiled. The
  // last row starts the program with no argv[0] at all, and it still has to check the home's
  // table.
  check_cases(program,
              {
                  {"unknown short option",
                   {"-x"},
                   two_entries,
                   {2, "", "{name}: invalid option: -x\n" + usage_line}},
                  {"unknown long option",
                   {"--bogus"},
                   two_entries,
                   {2, "", "{name}: invalid option: --bogus\n" + usage_line}},
                  {"an argument to an option that takes none",
                   {"--list=3"},
                   two_entries,
                   {2, "", "{name}: invalid option: --list=3\n" + usage_line}},
                  {"options after a file",
                   {"{devices}", "-q"},
                   two_entries,
                   report("", 0)},
                  {"-- ends the options",
                   {"--", "-q"},
                   two_entries,
                   cannot_open(ENOENT, "-q")},
                  {"--why after -- is a file",
                   {"--", "--why", "a", "p"},
                   two_entries,
                   {2, "",
                    "{name}: --why: No such file or directory\n"
                    "{name}: a: No such file or directory\n"
                    "{name}: p: No such file or directory\n"}},
                  {"options among files, which keep their order",
                   {"{home}/source", "-q", "{devices}"},
                   "t a\n",
                   report("{home}/source:1: error: entry has no port field\n"
                          "{devices}:1: error: entry has no port field\n",
                          1),
                   with_source("t b\n")},
                  {"with POSIXLY_CORRECT, the options end at the first file",
                   {"{devices}", "-q"},
                   two_entries,
                   {2, "{devices}: 2 entries, OK\n",
                    "{name}: -q: No such file or directory\n"},
                   with_env({"POSIXLY_CORRECT=1"})},
                  {"version",
                   {"--version"},
                   "",
                   {0, "kova-devices-check " KOVA_VERSION "\n", ""}},
                  {"version, short",
                   {"-V"},
                   "",
                   {0, "kova-devices-check " KOVA_VERSION "\n", ""}},
                  {"empty argv[0] names the program itself",
                   {"-x"},
                   "",
                   {2, "",
                    "kova-devices-check: invalid option: -x\n"
                    "usage: kova-devices-check [-lqs] [file ...]\n"},
                   argv0_is("")},
                  {"a newline in argv[0] and in an option is shown escaped",
                   {"--li\nst"},
                   "",
                   {2, "",
                    "kd\\012check: invalid option: --li\\012st\n"
                    "usage: kd\\012check [-lqs] [file ...]\n"},
                   argv0_is("kd\ncheck")},
                  {"a control byte as a short option is shown escaped",
                   {"-\n"},
                   two_entries,
                   {2, "", "{name}: invalid option: -\\012\n" + usage_line}},
                  {"an empty argument vector checks the home",
                   {},
                   two_entries,
                   clean("2 entries"),
                   without_argv()},
              });
}

// Runs the program directly and not through check_cases, which compares the whole output: the
// wording of the help may change freely as long as it opens with the usage line and mentions each
// option and the variable.
TEST(DevicesCheckTest, HelpGoesToStandardOutput) {
  for (const char *option : {"--help", "-h"}) {
    // Adds the option to any failure below; without it a failed expectation would not tell which
    // of the two spellings was running.
    SCOPED_TRACE(option);
    invocation how;
    // The rest of the invocation keeps its defaults, as the help does not depend on a table.
    how.args = {option};
    const outcome o = run_program(program, how);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    // Searching backwards from position 0 can match at the very start only, so the result is 0
    // exactly when the output begins with the usage line, and npos otherwise. The name is filled
    // in by expand; the last argument can be empty because the line has no placeholder besides
    // {name}.
    EXPECT_EQ(o.out.rfind(expand(usage_line, invoked_name(program), ""), 0), 0U)
        << o.out;
    for (const char *documented : {"--list", "--quiet", "--strict", "--help",
                                   "--version", "KOVA_HOME"}) {
      // A plain search anywhere in the text, so it asks for a mention and not for a place or a
      // description. EXPECT lets the loop go on after a miss, and one run names all the words that
      // are absent.
      EXPECT_NE(o.out.find(documented), std::string::npos) << documented;
    }
  }
}

}  // namespace

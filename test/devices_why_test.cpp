// Black-box tests of kova-devices-check --why: each case runs the built
// checker in a fresh home whose etc/Devices holds the row's table, and
// compares what it says of one lookup exactly; the answers are then held
// against the lookup's own.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "check_cases.h"
#include "program_case.h"
#include "run_program.h"

namespace {

using std::string_literals::operator""s;

// Pins what the checker says of a single lookup and how it ends: status 0 with the entry that
// answers, 1 with the reason that none does, 2 when it cannot tell. Most tests build rows with the
// small helpers below and hand them to check_cases, with {name}, {home} and {devices} standing for
// values known only at the run. The last two go further: one runs the lookup and the checker on
// the same table and compares their lines, the other makes the checker's library calls fail one by
// one. Line numbers in expected text count from 1 in the row's table.
const std::string checker = KOVA_CHECK_PROGRAM;
// The lookup itself, run only by the test that holds the checker's answers against it.
const std::string lookup = KOVA_DEVICES_PROGRAM;
// A build of the checker in which a chosen library call can be made to fail, steered by the
// KOVA_FAULT_ variables. Only the last test runs it.
const std::string faulty_checker = KOVA_CHECK_FAULT_PROGRAM;

// Gives no file after the two names, so the checker reads the table of the home. Rows about the
// place of "--", of a file or of other options spell out their arguments instead.
std::vector<std::string> why(const std::string &system,
                             const std::string &port) {
  return {"--why", system, port};
}

// Status 0 says that an entry answers; standard error must then be empty.
outcome answers(const std::string &lines) { return {0, lines, ""}; }
// Status 1 says that the lookup fails. The explanation is what was asked for, so it is expected on
// standard output, unlike the messages of cannot.
outcome explained(const std::string &lines) { return {1, lines, ""}; }
// Expects an empty standard output with status 2, so a row passes only if no part of an answer was
// printed before the checker gave up.
outcome cannot(const std::string &message) {
  return {2, "", "{name}: " + message + "\n"};
}
// The usage of --why alone. An option refused before --why is read brings the general usage
// instead, which the one row that needs it spells out.
const std::string why_usage = "usage: {name} --why system port [file]\n";
// Misuse shares status 2 with the other failures, and differs by the usage that follows its
// message.
outcome misused(const std::string &message) {
  return {2, "", "{name}: " + message + "\n" + why_usage};
}

// Ends the summary line after the counts, as in "{devices}: 3 entries, 1 error, 2 warnings: every
// lookup fails". It holds for the table as a whole, whatever names were asked for.
const std::string fails = ": every lookup fails\n";

// The table of home_through("new\nline"), as the report shows it.
const std::string newline_table = "{home}/etc/new\\012line/../../etc/Devices";

TEST(DevicesWhyTest, TellsTheEntryThatAnswersAndThoseItShadows) {
  const std::string repeated =
      "# devices\n"
      "ttyS0 alpha p1 9600\n"
      "\n"
      "ttyS1 ALPHA P1 19200   # the spare\n"
      "tty2  Alpha p1 9k6\n"
      "ttyS3 beta  p1 1\n";
  // Device and speed are shown as the lookup prints them, not as the table spells them: ttyS0
  // becomes ttys0, and 9k6 becomes 9.
  const std::string shadowed =
      "{devices}:2: answers: ttys0 9600\n"
      "{devices}:4: shadowed: ttys1 19200\n"
      "{devices}:5: shadowed: tty2 9\n";
  // The first entry takes 11 characters and the spaces 120, so tty2 starts at column 132, in the
  // second piece of the line. The report gives the column where that piece starts, 127, and not
  // the column of the device.
  const std::string long_line =
      "tty1 a p1 1" + std::string(120, ' ') + "tty2 b q 2\ntty3 B Q 3\n";
  // One line of 40 entries, one in each piece of 126 characters, as a line
  // of megabytes would hold thousands.
  std::string pieces;
  for (int i = 0; i < 40; ++i) {
    // The 7 characters of the entry and 119 spaces make 126, so each entry fills one piece
    // exactly, and the pieces start at columns 1, 127, 253 and so on.
    pieces += "x b q 1" + std::string(119, ' ');
  }
  pieces += "\n";
  // A column is given only for an entry past the first piece, so a plain "1:" means the start of
  // the line. A speed too large for a long becomes the largest one, 9223372036854775807, and "-5x"
  // becomes -5. Literals are split between "\xBF" and "1" because a hex escape takes in all the
  // hex digits that follow it.
  check_cases(
      checker,
      {
          {"the first entry, then the later ones of its system and port",
           why("alpha", "p1"), repeated, answers(shadowed)},
          {"in any case of the ASCII letters", why("ALPHA", "P1"), repeated,
           answers(shadowed)},
          {"an entry that nothing shadows", why("Beta", "P1"), repeated,
           answers("{devices}:6: answers: ttys3 1\n")},
          {"the device as the lookup prints it, byte for byte", why("a", "p"),
           "T\tT\x01\xC3\x89 A p 5\n",
           answers("{devices}:1: answers: t\tt\x01\xC3\x89 5\n")},
          {"speeds as the lookup converts them", why("a", "p"),
           "t1 a p 99999999999999999999\nt2 a p -5x\n",
           answers("{devices}:1: answers: t1 9223372036854775807\n"
                   "{devices}:2: shadowed: t2 -5\n")},
          {"a CRLF table without a blank line", why("a", "p"),
           "tty1 a p 100\r\ntty2 b q 2\r\n",
           answers("{devices}:1: answers: tty1 100\n")},
          {"an entry read from past column 126 answers at its column",
           why("b", "q"), long_line,
           answers("{devices}:1:127: answers: tty2 2\n"
                   "{devices}:2: shadowed: tty3 3\n")},
          {"and is shadowed at its column", why("b", "q"),
           "tty0 b q 0\n" + long_line,
           answers("{devices}:1: answers: tty0 0\n"
                   "{devices}:2:127: shadowed: tty2 2\n"
                   "{devices}:3: shadowed: tty3 3\n")},
          {"five entries shadowed are shown, and the others counted",
           why("B", "q"), pieces,
           answers("{devices}:1: answers: x 1\n"
                   "{devices}:1:127: shadowed: x 1\n"
                   "{devices}:1:253: shadowed: x 1\n"
                   "{devices}:1:379: shadowed: x 1\n"
                   "{devices}:1:505: shadowed: x 1\n"
                   "{devices}:1:631: shadowed: x 1\n"
                   "{devices}: note: and 34 more entries of system 'B' port "
                   "'q', shadowed\n")},
          {"one more is one entry", why("b", "q"),
           "t1 b q 1\nt2 b q 2\nt3 b q 3\nt4 b q 4\nt5 b q 5\nt6 b q 6\n"
           "t7 b q 7\n",
           answers("{devices}:1: answers: t1 1\n"
                   "{devices}:2: shadowed: t2 2\n"
                   "{devices}:3: shadowed: t3 3\n"
                   "{devices}:4: shadowed: t4 4\n"
                   "{devices}:5: shadowed: t5 5\n"
                   "{devices}:6: shadowed: t6 6\n"
                   "{devices}: note: and 1 more entry of system 'b' port "
                   "'q', shadowed\n")},
          {"a byte-order mark in a device, which does not show, is shown "
           "escaped in a note",
           why("alpha", "p1"),
           "\xEF\xBB\xBFttyS0 alpha p1 9600\ntty\xEF\xBB\xBF"
           "1 alpha p1 1\n",
           answers("{devices}:1: answers: \xEF\xBB\xBFttys0 9600\n"
                   "{devices}:1: note: the device '\\357\\273\\277ttys0' "
                   "holds a UTF-8 byte-order mark, which the lookup prints but "
                   "no terminal shows\n"
                   "{devices}:2: shadowed: tty\xEF\xBB\xBF"
                   "1 1\n"
                   "{devices}:2: note: the device 'tty\\357\\273\\2771' "
                   "holds a UTF-8 byte-order mark, which the lookup prints but "
                   "no terminal shows\n")},
          {"a system of the longest a field can be",
           why(std::string(120, 's'), "p"),
           "d " + std::string(120, 'S') + " p 1\n",
           answers("{devices}:1: answers: d 1\n")},
          {"warnings of the table are not the lookup's concern", why("a", "p"),
           "t a p fast\nt a\tb p 1\n", answers("{devices}:1: answers: t 0\n")},
          {"a file given that is missing",
           {"--why", "a", "p", "{home}/other"},
           "",
           cannot("{home}/other: No such file or directory")},
          {"a file given, as --why=",
           {"--why=a", "p", "{devices}"},
           "t a p 1\n",
           answers("{devices}:1: answers: t 1\n")},
          {"- reads a pipe on standard input as the table it installs",
           {"--why", "a", "p", "-"},
           "t1 a p 1\nt2 a p 2\n",
           answers("<stdin>:1: answers: t1 1\n<stdin>:2: shadowed: t2 2\n"),
           stdin_is(devices_file::pipe)},
          {"- reads a file on standard input",
           {"--why", "a", "p", "-"},
           "t1 a p 1\n",
           answers("<stdin>:1: answers: t1 1\n"),
           stdin_is(devices_file::content)},
          {"a newline in the table's path is shown escaped", why("a", "p"),
           "t1 a p 1\nt2 a p 2\n",
           answers(newline_table + ":1: answers: t1 1\n" + newline_table +
                   ":2: shadowed: t2 2\n"),
           home_through("new\nline")},
      });
}

// The two words after --why are its names whatever they start with, as the
// lookup takes its two arguments; a "--" before either ends the options.
// The file and the options may come before --why or after its names.
TEST(DevicesWhyTest, TakesItsNamesAsTheLookupTakesThem) {
  // Each speed equals the number of its line, so an answer shows which line was matched. The names
  // are words that a parser of options could take for its own.
  const std::string table =
      "t1 alpha -p 1\n"
      "t2 -a -p 2\n"
      "t3 -- -p 3\n"
      "t4 a -- 4\n"
      "t5 -q --help 5\n"
      "t6 -l -q 6\n";
  // Only one "--" ends the options. In {"--why", "--", "--", "-p"} the first does so and the
  // second is the system, answered by t3; in {"--why", "a", "--", "--"} the second is the port,
  // answered by t4. The rows that name {home}/source run without a table in the home, so their
  // answer can come only from the named file.
  check_cases(checker,
              {
                  {"a port that starts with -", why("alpha", "-p"), table,
                   answers("{devices}:1: answers: t1 1\n")},
                  {"names that are options of the checker", why("-q", "--help"),
                   table, answers("{devices}:5: answers: t5 5\n")},
                  {"names that are options --why excludes", why("-l", "-q"),
                   table, answers("{devices}:6: answers: t6 6\n")},
                  {"a -- before the system ends the options",
                   {"--why", "--", "-a", "-p"},
                   table,
                   answers("{devices}:2: answers: t2 2\n")},
                  {"a -- before the port ends the options",
                   {"--why", "-a", "--", "-p"},
                   table,
                   answers("{devices}:2: answers: t2 2\n")},
                  {"a system -- after the -- that ends the options",
                   {"--why", "--", "--", "-p"},
                   table,
                   answers("{devices}:3: answers: t3 3\n")},
                  {"a port -- after the -- that ends the options",
                   {"--why", "a", "--", "--"},
                   table,
                   answers("{devices}:4: answers: t4 4\n")},
                  {"a system -- given as --why=--",
                   {"--why=--", "-p"},
                   table,
                   answers("{devices}:3: answers: t3 3\n")},
                  {"an abbreviation of --why, and a -- after it",
                   {"--wh", "--", "-a", "-p"},
                   table,
                   answers("{devices}:2: answers: t2 2\n")},
                  {"the file after the names",
                   {"--why", "alpha", "-p", "{home}/source"},
                   "",
                   answers("{home}/source:1: answers: t1 1\n"),
                   with_source(table, file_is(devices_file::none))},
                  {"the file before --why",
                   {"{home}/source", "--why", "alpha", "-p"},
                   "",
                   answers("{home}/source:1: answers: t1 1\n"),
                   with_source(table, file_is(devices_file::none))},
                  {"a file after the -- that ends the options",
                   {"--why", "--", "-a", "-p", "-q"},
                   table,
                   cannot("-q: No such file or directory")},
                  {"a file after the names and a --",
                   {"--why", "-a", "-p", "--", "-q"},
                   table,
                   cannot("-q: No such file or directory")},
              });
}

// An error in the table outranks the names asked for: the errors and a summary are expected in the
// place of an answer, even where the entry asked for is complete and comes first.
TEST(DevicesWhyTest, ReportsTheErrorsThatFailEveryLookup) {
  // Warnings are counted in the summary but get no line, since they stop no lookup. A line with
  // only a carriage return counts as an entry without fields, which makes three entries in the
  // second table. A pipe in the place of the home's table adds an error because the lookup must
  // rewind its file; a pipe given as "-" only carries the text of a table, and adds none.
  check_cases(
      checker,
      {
          {"an entry that lacks fields fails even the lookups before it",
           why("alpha", "p1"),
           "tty1 alpha p1 9600\ntty2 alpha p1 9k6\ntty3 beta\n",
           explained("{devices}:3: error: entry has no port field\n"
                     "{devices}: 3 entries, 1 error, 2 warnings" +
                     fails)},
          {"each error, in the order of the lines", why("a", "p"),
           "t\ta\tp\t1\nt a p 1\n\r\n",
           explained("{devices}:1:2: error: entry has no system field: "
                     "fields are separated by a tab, and only spaces "
                     "separate fields; kova-devices-edit --fix repairs it\n"
                     "{devices}:3: error: entry has no system field: a "
                     "carriage return alone, a blank line of a file with "
                     "CRLF line ends; kova-devices-edit --fix repairs it\n"
                     "{devices}: 3 entries, 2 errors" +
                     fails)},
          {"a table without entries", why("a", "p"), "# nothing yet\n",
           explained("{devices}: error: the table has no entries\n"
                     "{devices}: 0 entries, 1 error" +
                     fails)},
          {"an empty file", why("a", "p"), "",
           explained("{devices}: error: the table has no entries\n"
                     "{devices}: 0 entries, 1 error" +
                     fails)},
          {"a pipe, which the lookup cannot read twice", why("a", "p"),
           "t a p 1\nt b\n",
           explained("{devices}:2: error: entry has no port field\n"
                     "{devices}: error: the lookup reads the table twice, "
                     "and this file cannot be rewound: Illegal seek\n"
                     "{devices}: 2 entries, 2 errors" +
                     fails),
           file_is(devices_file::pipe)},
          {"a pipe on standard input, read as the table it installs",
           {"--why", "a", "p", "-"},
           "t a\n",
           explained("<stdin>:1: error: entry has no port field\n"
                     "<stdin>: 1 entry, 1 error" +
                     fails),
           stdin_is(devices_file::pipe)},
      });
}

TEST(DevicesWhyTest, SaysWhichEntriesComeClosestWhenNoneAnswers) {
  const std::string table =
      "ttyS0 alpha p1 9600\nttyS1 Alpha p2 19200\nttyS2 beta p3 1\n"
      "ttyS3 gamma P3 2\n";
  std::string many;
  for (int i = 1; i <= 7; ++i) {
    many += "t s p" + std::to_string(i) + " 1\n";
  }
  many += "t x q 1\n";
  // The notes quote names from the table, such as 's', while the count of the others quotes the
  // name as it was asked for, 'S'.
  check_cases(
      checker,
      {
          {"the entries of the system, then those of the port",
           why("alpha", "p3"), table,
           explained("{devices}: no entry answers system 'alpha' port 'p3'\n"
                     "{devices}:1: note: system 'alpha' has port 'p1'\n"
                     "{devices}:2: note: system 'Alpha' has port 'p2'\n"
                     "{devices}:3: note: port 'p3' is on system 'beta'\n"
                     "{devices}:4: note: port 'P3' is on system 'gamma'\n")},
          {"nothing close", why("delta", "p9"), table,
           explained("{devices}: no entry answers system 'delta' port "
                     "'p9'\n")},
          {"five of a kind, and a count of the others", why("S", "q"), many,
           explained("{devices}: no entry answers system 'S' port 'q'\n"
                     "{devices}:1: note: system 's' has port 'p1'\n"
                     "{devices}:2: note: system 's' has port 'p2'\n"
                     "{devices}:3: note: system 's' has port 'p3'\n"
                     "{devices}:4: note: system 's' has port 'p4'\n"
                     "{devices}:5: note: system 's' has port 'p5'\n"
                     "{devices}: note: and 2 more entries of system 'S'\n"
                     "{devices}:8: note: port 'q' is on system 'x'\n")},
      });
}

// The arguments no field can be, each told once, by its first reason.
TEST(DevicesWhyTest, SaysWhichArgumentsNoFieldCanBe) {
  const std::string table = "t a p 1\n";
  // Each row completes this line with the two names as they were given, escaped and, past 128
  // bytes, cut.
  const std::string head = "{devices}: no entry answers system ";
  // The system "a\nb #" holds a newline, a space and a '#', and only the newline is told. The port
  // "p\t" gets no note, as a tab can be part of a field. The limit of 120 fits pieces of 126:
  // three other fields of one byte and three spaces take 6. A name that no field can be does not
  // stop the notes on the other name, so the port 'p' is still found on system 'a'.
  check_cases(
      checker,
      {
          {"empty arguments", why("", ""), table,
           explained(head + "'' port ''\n" +
                     "{devices}: note: the system given is empty, and no "
                     "field is\n"
                     "{devices}: note: the port given is empty, and no field "
                     "is\n")},
          {"a space and a '#'", why("a b", "p#1"), table,
           explained(head + "'a b' port 'p#1'\n" +
                     "{devices}: note: the system given holds a space, and "
                     "spaces separate fields\n"
                     "{devices}: note: the port given holds a '#', which "
                     "starts a comment\n")},
          {"a newline, escaped as the report escapes", why("a\nb #", "p\t"),
           table,
           explained(head + "'a\\012b #' port 'p\\t'\n" +
                     "{devices}: note: the system given holds a newline, "
                     "which ends a line\n")},
          {"longer than a field can be", why(std::string(121, 's'), "p"), table,
           explained(head + "'" + std::string(121, 's') + "' port 'p'\n" +
                     "{devices}: note: the system given is 121 bytes long, "
                     "and a field of an entry holds at most 120\n" +
                     "{devices}:1: note: port 'p' is on system 'a'\n")},
          {"shown cut after 128 bytes", why("a", std::string(5000, 'p')), table,
           explained(head + "'a' port '" + std::string(128, 'p') + "'...\n" +
                     "{devices}: note: the port given is 5000 bytes long, and "
                     "a field of an entry holds at most 120\n" +
                     "{devices}:1: note: system 'a' has port 'p'\n")},
      });
}

// A line that its author most likely meant as an entry that answers, and
// what makes the lookup read it otherwise.
TEST(DevicesWhyTest, NamesTheLinesThatNearlyAnswerAndWhy) {
  const std::string head = "{devices}: no entry answers system ";
  // The first line expected by the rows that ask for beta and aux. Rows with other names build
  // theirs from head.
  const std::string beta_aux = head + "'beta' port 'aux'\n";
  // Starts at "note:" because a row puts the place before it and the cause after it, as in
  // "{devices}:2: " and "a NUL byte at column 1".
  const std::string near_beta_aux =
      "note: system 'beta' and port 'aux' would answer but for ";
  // One complete entry for the table. The lookup reads the lines added below as empty, and a table
  // of such lines alone would be reported as having no entries, before any near line is told.
  std::string nul_lines = "t alpha p1 1\n";
  for (int i = 0; i < 7; ++i) {
    // The s suffix keeps the length of the text. As a plain literal it would end at its first
    // byte, the NUL, and nothing would be appended.
    nul_lines += "\0t beta aux 1\n"s;
  }
  std::string nul_notes;
  for (int i = 2; i <= 6; ++i) {
    nul_notes += "{devices}:" + std::to_string(i) + ": " + near_beta_aux +
                 "a NUL byte at column 1\n";
  }
  // Columns count bytes: in "tty1 beta aux\t9600 spare" the tab is byte 14, and the three bytes of
  // a byte-order mark move it to 17. The word spare, like the x after 9600, is a fourth field,
  // without which the table would have an error and no near line would be told. In the long line
  // the NUL, 120 spaces, tty2 and a space make 126 bytes, so the cut falls just before beta.
  // Several equal bytes in a row are told once, by the column of the first.
  check_cases(
      checker,
      {
          {"the case of a letter beyond ASCII", why("b\xC3\xA9ta", "aux"),
           "ttyS0 alpha p1 9600\nttyB B\xC3\x89TA aux 1\n",
           explained(head + "'b\xC3\xA9ta' port 'aux'\n" +
                     "{devices}:2: note: port 'aux' is on system "
                     "'B\xC3\x89TA'\n"
                     "{devices}:2: note: system 'B\xC3\x89TA' and port 'aux' "
                     "would answer but for the case of letters beyond "
                     "ASCII\n")},
          {"a tab that joins the port and the speed", why("beta", "aux"),
           "tty1 beta aux\t9600 spare\n",
           explained(beta_aux +
                     "{devices}:1: note: system 'beta' has port "
                     "'aux\\t9600'\n"
                     "{devices}:1: " +
                     near_beta_aux + "a tab at column 14\n")},
          {"a carriage return after the port", why("beta", "aux"),
           "tty3 beta aux\r 5\n",
           explained(beta_aux +
                     "{devices}:1: note: system 'beta' has port 'aux\\r'\n"
                     "{devices}:1: " +
                     near_beta_aux + "a carriage return at column 14\n")},
          {"a NUL byte that empties the line", why("beta", "aux"),
           "t alpha p1 1\n\0tty2 beta aux 5\n"s,
           explained(beta_aux + "{devices}:2: " + near_beta_aux +
                     "a NUL byte at column 1\n")},
          {"a byte-order mark that the lookup reads as a device",
           why("beta", "aux"), "\xEF\xBB\xBF tty1 beta aux 9600\n",
           explained(beta_aux + "{devices}:1: " + near_beta_aux +
                     "the byte-order mark that starts the file\n")},
          {"a byte-order mark glued to the device is no cause",
           why("beta", "aux"), "\xEF\xBB\xBFtty1 beta aux\t9600 x\n",
           explained(beta_aux +
                     "{devices}:1: note: system 'beta' has port "
                     "'aux\\t9600'\n"
                     "{devices}:1: " +
                     near_beta_aux + "a tab at column 17\n")},
          {"the cut of a long line", why("beta", "aux"),
           "tty0 a b 1\n\0"s + std::string(120, ' ') + "tty2 beta aux 9600 x\n",
           explained(beta_aux + "{devices}:2: " + near_beta_aux +
                     "a NUL byte at column 1 and the cut of the line after "
                     "column 126\n")},
          {"several reasons, and a '#' after the entry",
           why("b\xC3\xA9ta", "aux"),
           "t alpha p1 1\n\0\0tty1 B\xC3\x89TA aux\t\t1 x # note\n"s,
           explained(head + "'b\xC3\xA9ta' port 'aux'\n" +
                     "{devices}:2: note: system 'B\xC3\x89TA' and port 'aux' "
                     "would answer but for a NUL byte at column 1, a tab at "
                     "column 17 and the case of letters beyond ASCII\n")},
          {"a '#' before the speed leaves no entry meant", why("beta", "aux"),
           "t alpha p1 1\n\0t beta aux #1\n"s, explained(beta_aux)},
          {"a comment, a blank line and a field longer than a piece",
           why("s", "p"),
           "#\n\n\0t "s + std::string(200, 's') + " p 1 x\nt a p 1\n",
           explained("{devices}: no entry answers system 's' port 'p'\n"
                     "{devices}:4: note: port 'p' is on system 'a'\n")},
          {"five lines, and a count of the others", why("beta", "aux"),
           nul_lines,
           explained(beta_aux + nul_notes +
                     "{devices}: note: and 2 more lines that nearly "
                     "answer\n")},
      });
}

// A script that reads a file with CRLF line ends passes on the carriage
// returns.
TEST(DevicesWhyTest, NamesTheCarriageReturnThatEndsAnArgument) {
  const std::string table = "ttyS0 alpha p1 9600\n";
  // Stops before the name of the argument, so that each row adds which one ends in the carriage
  // return: the port, the system or both.
  const std::string would =
      "{devices}:1: note: system 'alpha' and port 'p1' would answer but for "
      "the carriage return that ends the ";
  // When both arguments end in carriage returns, neither name matches by itself, so the plain
  // notes on system and port fall away and only the near one is left. The ending may hold several,
  // as "alpha\r\r" shows. A match with the bytes as given comes first: a field "p1\r" answers the
  // port "p1\r".
  check_cases(
      checker,
      {
          {"the port's", why("alpha", "p1\r"), table,
           explained("{devices}: no entry answers system 'alpha' port "
                     "'p1\\r'\n"
                     "{devices}:1: note: system 'alpha' has port 'p1'\n" +
                     would + "port given\n")},
          {"the system's", why("alpha\r", "p1"), table,
           explained("{devices}: no entry answers system 'alpha\\r' port "
                     "'p1'\n"
                     "{devices}:1: note: port 'p1' is on system 'alpha'\n" +
                     would + "system given\n")},
          {"both", why("alpha\r\r", "p1\r"), table,
           explained("{devices}: no entry answers system 'alpha\\r\\r' port "
                     "'p1\\r'\n" +
                     would + "system and the port given\n")},
          {"a carriage return that the field holds too answers",
           why("alpha", "p1\r"), "ttyS0 alpha p1\r 9600\n",
           answers("{devices}:1: answers: ttys0 9600\n")},
      });
}

// Whatever keeps the checker from reading its arguments or the table, or from writing its report,
// must end in status 2. Status 1 would say that the lookup fails, which is not known here.
TEST(DevicesWhyTest, SaysWhenItCannotExplain) {
  const std::string table = "t a p 1\n";
  // The 12 bytes that the table's path adds to the home, so 4097 - suffix is a home of 4085
  // characters.
  constexpr std::size_t suffix = sizeof "/etc/Devices" - 1;
  // The most bytes a table may hold, as the pages say: 1 GiB.
  constexpr std::size_t table_limit = std::size_t{1} << 30;
  // Arguments are read in order, and that decides the usage shown: -x before --why brings the
  // general one, -x after the names that of --why. The two names are taken first, so in "--why -a
  // -p -l" only -l is an option. A conflict is told by the short letter even when --quiet was
  // given. With a full standard output, a lookup that no entry answers ends in 2 just as one with
  // an answer does.
  check_cases(checker,
              {
                  {"no system",
                   {"--why"},
                   table,
                   misused("option needs an argument: --why")},
                  {"no port",
                   {"--why", "a"},
                   table,
                   misused("--why needs a port after the system")},
                  {"nothing after the -- that ends the options",
                   {"--wh", "--"},
                   table,
                   misused("option needs an argument: --wh")},
                  {"no port after the -- that ends the options",
                   {"--why", "a", "--"},
                   table,
                   misused("--why needs a port after the system")},
                  {"an unknown option after the names",
                   {"--why", "-a", "-p", "-x"},
                   table,
                   misused("invalid option: -x")},
                  {"an unknown option before --why, known as yet to be none",
                   {"-x", "--why", "a", "p"},
                   table,
                   {2, "",
                    "{name}: invalid option: -x\n"
                    "usage: {name} [-lqs] [file ...]\n"}},
                  {"a second --why",
                   {"--why", "a", "p", "--why", "b", "q"},
                   table,
                   misused("unexpected argument: --why")},
                  {"a second --why, as --why=",
                   {"--why=a", "p", "--why=b", "q"},
                   table,
                   misused("unexpected argument: --why=b")},
                  {"an option that --why excludes after names like options",
                   {"--why", "-a", "-p", "-l"},
                   table,
                   misused("--why and -l exclude each other")},
                  {"two files",
                   {"--why", "a", "p", "{devices}", "{devices}"},
                   table,
                   misused("unexpected argument: {devices}")},
                  {"two files, the second with a newline",
                   {"--why", "a", "p", "{devices}", "new\nline"},
                   table,
                   misused("unexpected argument: new\\012line")},
                  {"with --list",
                   {"-l", "--why", "a", "p"},
                   table,
                   misused("--why and -l exclude each other")},
                  {"with --quiet",
                   {"--why", "a", "p", "--quiet"},
                   table,
                   misused("--why and -q exclude each other")},
                  {"with --strict",
                   {"-s", "--why", "a", "p"},
                   table,
                   misused("--why and -s exclude each other")},
                  {"no table", why("a", "p"), "",
                   cannot("{devices}: No such file or directory"),
                   file_is(devices_file::none)},
                  {"a directory", why("a", "p"), "",
                   cannot("{devices}: Is a directory"),
                   file_is(devices_file::directory)},
                  {"an unreadable table", why("a", "p"), table,
                   cannot("{devices}: Permission denied"),
                   file_is(devices_file::unreadable)},
                  {"unset home means /usr/kova", why("a", "p"), "",
                   cannot("/usr/kova/etc/Devices: No such file or directory"),
                   home_is(home_kind::unset, "/usr/kova/etc/Devices")},
                  {"a home too long for its table's path", why("a", "p"), "",
                   cannot("{devices}: File name too long"),
                   padded_home_of(4097 - suffix)},
                  // The file is sparse.
                  {"a table longer than a table may hold, unread",
                   {"--why", "a", "p", "{home}/source"},
                   "",
                   cannot("{home}/source: File too large"),
                   with_source_size(table_limit + 1, with_source(table))},
                  {"an answer to a full stdout", why("a", "p"), table,
                   cannot("stdout: No space left on device"),
                   stdout_to(child_output::full)},
                  {"no answer to a full stdout", why("b", "q"), table,
                   cannot("stdout: No space left on device"),
                   stdout_to(child_output::full)},
                  {"an answer to a closed stdout", why("a", "p"), table,
                   cannot("stdout: Bad file descriptor"),
                   stdout_to(child_output::closed)},
              });
}

TEST(DevicesWhyTest, TheHelpTellsOfIt) {
  // Run directly and not through check_cases, because only parts of the help are compared, so its
  // other text can change without breaking this test.
  invocation how;
  how.args = {"--help"};
  const outcome o = run_program(checker, how);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  const std::string name = invoked_name(checker);
  // The seven spaces are as wide as "usage: ", so this looks for a further usage line set under
  // the first, with the name by which the program was run.
  EXPECT_NE(o.out.find("\n       " + name + " --why system port [file]\n"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("--why SYSTEM PORT [FILE]"), std::string::npos);
}

// The answer is the lookup's own line, on tables whose bytes it prints as
// they are, and a lookup that fails is explained with status 1.
TEST(DevicesWhyTest, AnswersWithTheLookupsOwnLine) {
  // A table and the lookups to make in it. No expected text is written down: the lookup's own
  // output is the measure, so a change in what the lookup prints fails this test until the checker
  // follows.
  struct lookup_case {
    const char *name;
    std::string table;
    // Each query holds two words, the system and then the port. The loop below reads q[0] and q[1]
    // without checking the size.
    std::vector<std::vector<std::string>> queries;
  };
  // Each row has at least one query that fails, so status 1 is compared as well as the answers. In
  // the second row the bytes C3 89 answer and C3 A9, the same letter in lower case, do not, since
  // only ASCII letters are folded.
  const std::vector<lookup_case> cases = {
      {"control bytes, a tab and bytes beyond ASCII in a device",
       "T\tT\x01\x1b[1m\xC3\x89 A p 5\nt2 a p 6\n",
       {{"a", "p"}, {"A", "P"}, {"a", "q"}}},
      {"fields that are hard to type",
       "t1 a\tb p 1\nt2 a p\r 2\nt3 \xC3\x89 p 3\n",
       {{"a\tb", "p"}, {"a", "p\r"}, {"\xC3\x89", "p"}, {"\xC3\xA9", "p"}}},
      {"pieces of a long line",
       "tty1 a p1 1" + std::string(120, ' ') + "tty2 b q 2\n",
       {{"b", "q"}, {"a", "p1"}, {"a", "q"}}},
      {"a table that fails every lookup", "t a p 1\nt b\n", {{"a", "p"}}},
      {"names that start with -",
       "t1 alpha -p 1\nt2 -a -P 2\nt3 - -l 3\nt4 --why --help 4\n",
       {{"alpha", "-p"},
        {"-A", "-p"},
        {"-", "-l"},
        {"--why", "--help"},
        {"-a", "-q"}}},
  };
  for (const lookup_case &row : cases) {
    SCOPED_TRACE(row.name);
    const temp_dir home;
    // One home for each table, read by both programs, so a difference between them cannot come
    // from the table.
    write_devices(home.path, row.table);
    for (const std::vector<std::string> &q : row.queries) {
      SCOPED_TRACE(q[0] + " " + q[1]);
      invocation how;
      how.home = home.path;
      // The words go to the lookup as they are, without a "--", even where they start with "-",
      // because it takes its two arguments as names.
      how.args = q;
      const outcome looked_up = run_program(lookup, how);
      // Only the arguments change. The home stays as set above, so the checker reads the same
      // file.
      how.args = why(q[0], q[1]);
      const outcome explained = run_program(checker, how);
      // With another status the lookup did not run its normal course, for instance because it
      // could not be started, and there would be nothing to hold the checker against.
      ASSERT_TRUE(looked_up.status == 0 || looked_up.status == 1);
      // 0 and 1 mean the same in both programs. For a lookup that fails, this is the whole
      // comparison.
      EXPECT_EQ(explained.status, looked_up.status) << explained;
      if (looked_up.status != 0) {
        continue;
      }
      // Takes the first line with its newline, leaving out the shadowed entries. If there is no
      // newline, npos + 1 wraps to 0 and first is empty, which the check of head then catches.
      const std::string first =
          explained.out.substr(0, explained.out.find('\n') + 1);
      const std::string head = devices_path(home.path) + ":";
      // Ends the test on a line that does not start with the table's path, since cutting such a
      // line at the label would compare the wrong text.
      ASSERT_EQ(first.compare(0, head.size(), head), 0) << first;
      // The label ": answers: " has 11 characters, so what follows it starts at the device.
      // Searching for the label skips a place such as ":1" as well as ":1:127". The newline is
      // part of the comparison on both sides.
      EXPECT_EQ(first.substr(first.find(": answers: ") + 11), looked_up.out);
    }
  }
}

// The calls that can fail, failed by the checker's fault build one after
// another, then each with all after it: a failure ends the run with status
// 2 and a message, after no more than a part of what it would print, never
// with an answer or an explanation that passes for whole.
TEST(DevicesWhyTest, NeverPassesOffAFailureAsAnExplanation) {
  // One library call to fail, the run in which it fails and what must come of it. The same call
  // may have several rows, as the code reaches it by different paths.
  struct why_fault {
    // Passed on as KOVA_FAULT_CALL. If the run never reaches a call of this name, the test fails
    // and does not pass idly.
    const char *call;
    program_case run;  // with its outcome when no call fails
    // When a call fails: its message, with status 2 and no more than a part
    // of the output; or, when whole, the exact outcome.
    outcome faulted;
    // True where the run goes on to a complete result or, for fprintf, ends without its message.
    // The outcome is then compared in full and the rules for partial output do not apply.
    bool whole = false;
  };
  // The second entry matches too, so the run also has to keep and print a shadowed one. The
  // repeated names are the one warning that the lseek row counts.
  const std::string answered = "t1 a p 1\nt2 A P 2\n";
  const outcome answer =
      answers("{devices}:1: answers: t1 1\n{devices}:2: shadowed: t2 2\n");
  const std::string unanswered = "t a p 1\n";
  const outcome no_answer = explained(
      "{devices}: no entry answers system 'a' port 'q'\n"
      "{devices}:1: note: system 'a' has port 'p'\n");
  // The second entry has no port, which sends the run into the check of the table and its report
  // of errors. The rows named after the check need that path.
  const std::string broken = "t a p 1\nt b\n";
  const outcome errors = explained(
      "{devices}:2: error: entry has no port field\n"
      "{devices}: 2 entries, 1 error" +
      fails);
  // The message names the table and the system's reason, not the call, so the rows for realloc and
  // fmemopen share it.
  const outcome no_memory = cannot("{devices}: Cannot allocate memory");
  const outcome read_error = cannot("{devices}: Input/output error");
  // Of the failed calls, lseek leads to status 1 and not 2: a table that cannot be rewound is
  // something to report about the lookup, so a complete explanation is expected. The row for close
  // expects the plain answer, as the table has been read by then.
  const std::vector<why_fault> cases = {
      {"open",
       {"open", why("a", "p"), answered, answer},
       cannot("{devices}: Permission denied")},
      {"read", {"read", why("a", "p"), answered, answer}, read_error},
      // A file whose kind and size are unknown may be longer than a table.
      {"fstat", {"fstat", why("a", "p"), answered, answer}, read_error},
      {"read",
       {"read of standard input",
        {"--why", "a", "p", "-"},
        "t a p 1\n",
        answers("<stdin>:1: answers: t 1\n"),
        stdin_is(devices_file::content)},
       cannot("<stdin>: Input/output error")},
      // The table's bytes, then those of the shadowed entries.
      {"realloc", {"realloc", why("a", "p"), answered, answer}, no_memory},
      {"fmemopen", {"fmemopen", why("a", "p"), answered, answer}, no_memory},
      {"fmemopen",
       {"fmemopen of the table to check", why("a", "p"), broken, errors},
       no_memory},
      {"fgets_unlocked",
       {"fgets_unlocked", why("a", "p"), answered, answer},
       read_error},
      {"fgets_unlocked",
       {"fgets_unlocked in the check", why("a", "p"), broken, errors},
       read_error},
      // A table that cannot be rewound fails every lookup.
      {"lseek",
       {"lseek", why("a", "p"), answered, answer},
       explained("{devices}: error: the lookup reads the table twice, and "
                 "this file cannot be rewound: Input/output error\n"
                 "{devices}: 2 entries, 1 error, 1 warning" +
                 fails),
       true},
      // The checker cannot act on a failed close of a file it has read.
      {"close", {"close", why("a", "p"), answered, answer}, answer, true},
      {"printf",
       {"printf", why("a", "p"), answered, answer},
       cannot("stdout: Input/output error")},
      {"printf",
       {"printf of no answer", why("a", "q"), unanswered, no_answer},
       cannot("stdout: Input/output error")},
      {"printf",
       {"printf of the errors", why("a", "p"), broken, errors},
       cannot("stdout: Input/output error")},
      {"fflush",
       {"fflush", why("a", "p"), answered, answer},
       cannot("stdout: No space left on device")},
      // A message that cannot be written still ends the run with 2.
      {"fprintf",
       {"fprintf", why("a", "p"), "",
        cannot("{devices}: No such file or directory"),
        file_is(devices_file::none)},
       {2, "", ""},
       true},
  };
  // Bounds the loop over n, so that it ends even if every run goes on to report a fault.
  constexpr int max_calls = 100;
  for (const why_fault &row : cases) {
    SCOPED_TRACE(row.run.name);
    // First only the nth call fails, so the code after it meets calls that work again. Then the
    // later ones fail too, so that the way out of the first failure is tried under the same fault.
    for (const bool persistent : {false, true}) {
      // Declared before the loop because the checks after it need the value at which it stopped.
      int n = 1;
      // Moves the fault one call further each time, until a run makes fewer than n calls. With
      // three calls, n of 1, 2 and 3 give faults, and n of 4 gives none and ends the loop.
      for (; n <= max_calls; ++n) {
        SCOPED_TRACE("call " + std::to_string(n) +
                     (persistent ? " and later" : " only"));
        // Staged anew for each n, so that the input is unread and the log, which lies in the run's
        // home, holds the events of this run alone.
        staged_case run = stage(faulty_checker, row.run);
        // A row that cannot be set up on this machine fails the test here, so its faults are not
        // passed over in silence.
        ASSERT_FALSE(run.skip.has_value()) << run.skip.value_or("");
        const std::string log = run.home.path + "/fault.log";
        // Added to the environment that the row already has and not put in its place, as staging a
        // row may set variables of its own.
        run.how.env.insert(
            run.how.env.end(),
            {std::string("KOVA_FAULT_CALL=") + row.call,
             "KOVA_FAULT_N=" + std::to_string(n),
             std::string("KOVA_FAULT_PERSISTENT=") + (persistent ? "1" : "0"),
             "KOVA_FAULT_LOG=" + log});
        const outcome result = run_program(faulty_checker, run.how);
        // A log that was never written is read as an empty one, which means that no fault took
        // place.
        const std::vector<std::string> events =
            lines_of(read_file(log).value_or(""));
        int faults = 0;
        for (const std::string &event : events) {
          // Searching backwards from position 0 can match only at the start of the event, so log
          // lines of other kinds are not counted.
          faults += event.rfind("fault ", 0) == 0 ? 1 : 0;
        }
        // The nth call was not made, so all the calls have been tried. This last run must give the
        // normal outcome, which also shows that the fault build behaves as expected when nothing
        // fails.
        if (faults == 0) {
          EXPECT_EQ(result, run.expected);
          break;
        }
        const std::string name = invoked_name(faulty_checker);
        const std::string home = run.how.home.value_or("");
        // Works on a copy, because each run has a home of its own and the row must keep its
        // placeholders for the next one.
        outcome faulted = row.faulted;
        faulted.out = expand(faulted.out, name, home);
        faulted.err = expand(faulted.err, name, home);
        // Skips the checks below, which ask for status 2 and an output cut short. Neither need
        // hold in these rows.
        if (row.whole) {
          EXPECT_EQ(result, faulted);
          continue;
        }
        EXPECT_EQ(result.status, 2) << result;
        // The message is compared in full: a failure may shorten the output, but not what is said
        // of it.
        EXPECT_EQ(result.err, faulted.err);
        // Strictly shorter, because a complete output next to an error could still be taken for a
        // good answer by a reader of standard output alone.
        EXPECT_LT(result.out.size(), run.expected.out.size());
        // What did get printed must be the start of the normal output. A failure may cut the text
        // at any byte but must not change it.
        EXPECT_EQ(run.expected.out.compare(0, result.out.size(), result.out), 0)
            << result;
      }
      // n is still 1 only if the very first run met no fault, which would mean that the row tested
      // nothing.
      EXPECT_GT(n, 1) << "no call of " << row.call << " reached the shim";
      // n is max_calls + 1, here 101, if the loop ran out without meeting a run free of faults.
      EXPECT_LE(n, max_calls) << row.call << " never stopped failing";
    }
  }
}

}  // namespace

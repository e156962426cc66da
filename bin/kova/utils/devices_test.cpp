// Black-box tests: each case runs the built kova-devices in a fresh home and
// compares its standard output, standard error and exit status exactly.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "lookup_cases.h"
#include "run_program.h"

namespace {

// Most tests are tables of rows, one run of the program per row. Rows that vary only the table and
// the two arguments go to check_lookups. Tests that vary the home, argv[0], standard output or the
// path build an invocation themselves and compare the outcome run_program returns. Expected
// messages hold a {name} placeholder, which named() must fill in before such a direct comparison.
const std::string program = KOVA_DEVICES_PROGRAM;

// The members are exit status, standard output and standard error. This is the outcome for a table
// that loads but lacks the pair; a table that fails to load is expected as silent instead.
const outcome not_found{1, "", "{name}: failed\n"};
const outcome usage{1, "", "usage: {name} system port\n"};

// The expected outcome with "{name}" replaced by the name the program was
// run under.
outcome named(outcome expected, const std::string &name) {
  // The outcome is taken by value, so the shared constants keep their placeholder for the next
  // row. A message without {name} passes through unchanged.
  expected.err = replace_all(expected.err, "{name}", name);
  return expected;
}

// Unlike the other failures, an open error starts with the path and carries no program name, so it
// needs no named(). The text comes from strerror in the test's own process.
std::string open_error(const std::string &path, int error) {
  return path + ": " + std::strerror(error) + "\n";
}

// F_OK asks only whether the path can be reached, not whether it can be read. A path below a
// directory that cannot be searched counts as missing too.
bool exists(const char *path) { return access(path, F_OK) == 0; }

// With case ignored, both lines match alpha p1 and differ in device and speed. The answer "tty1
// 100" therefore shows that the first entry wins, and that the device is printed in lower case.
const std::string two_entries = "TTY1 Alpha P1 100\ntty2 alpha p1 200\n";

TEST(DevicesTest, ArgumentsOtherThanSystemAndPortGiveUsage) {
  // The home has no Devices file: a program that opened it before checking
  // its arguments would print the open error instead.
  struct usage_case {
    const char *name;
    std::vector<std::string> args;
  };
  // The counts sit on both sides of the two arguments that are accepted: none, one and three.
  const std::vector<usage_case> cases = {
      {"no arguments", {}},
      {"one argument", {"alpha"}},
      {"three arguments", {"alpha", "p1", "extra"}},
  };
  for (const usage_case &row : cases) {
    SCOPED_TRACE(row.name);
    const temp_dir home;
    invocation how;
    how.args = row.args;
    how.home = home.path;
    // The usage line repeats argv[0], so the expected name is the one the program was invoked
    // under.
    EXPECT_EQ(run_program(program, how), named(usage, invoked_name(program)));
  }
}

TEST(DevicesTest, FindsTheFirstEntryIgnoringCase) {
  // The rows with swapped arguments and with a device given as the system show that each argument
  // is matched against its own field only, not against any field of the line.
  check_lookups(
      program,
      {
          {"lower-case arguments", two_entries, "alpha", "p1",
           answer("tty1 100")},
          {"upper-case arguments", two_entries, "ALPHA", "P1",
           answer("tty1 100")},
          {"mixed-case arguments", two_entries, "Alpha", "p1",
           answer("tty1 100")},
          {"no such port", two_entries, "alpha", "p2", not_found},
          {"no such system", two_entries, "beta", "p1", not_found},
          {"system and port swapped", two_entries, "p1", "alpha", not_found},
          {"device is not a system", two_entries, "tty1", "alpha", not_found},
          {"empty arguments", two_entries, "", "", not_found},
          {"a later entry", "tty1 alpha p1 100\ntty2 beta p2 200\n", "beta",
           "p2", answer("tty2 200")},
          // Only ASCII letters fold: 0xC3 0x84 ("A" with diaeresis) is not the
          // lower-case 0xC3 0xA4, and high bytes print unchanged.
          {"high bytes kept", "TTY\xC9 \xC3\x84LPHA p1 1\n", "\xC3\x84lpha",
           "P1", answer("tty\xC9 1")},
          {"high bytes do not fold", "tty1 \xC3\x84lpha p1 1\n", "\xC3\xA4lpha",
           "p1", not_found},
      });
}

TEST(DevicesTest, ReadsTheDevicesFormat) {
  // A device of 113 characters makes the line below exactly 126 characters
  // long up to "100"; the "0" of "1000" and what follows are the next piece.
  const std::string long_device(113, 'd');
  // " alpha p1 100" adds 13 characters to the 113 of the device, which makes 126. The first piece
  // is thus an entry of speed 100, and the rest, "0 beta p9 9", is an entry of its own whose
  // device is "0".
  const std::string split_line = long_device + " alpha p1 1000 beta p9 9\n";
  // Only spaces separate fields. A line with tabs alone between its words is therefore one field,
  // a short entry that fails the load, and so is a line holding just a carriage return. In the
  // last row the second piece is a lone "0", which is short in the same way.
  check_lookups(
      program,
      {
          {"comment lines and a trailing comment",
           "# device system port speed\n\n   \n  # indented comment\n"
           "tty1 alpha p1 100 # main line\n",
           "alpha", "p1", answer("tty1 100")},
          {"comment cuts the speed", "tty4 gamma p1 # 400\n", "gamma", "p1",
           silent},
          {"'#' inside a field cuts the line", "tty#4 gamma p1 400\n", "gamma",
           "p1", silent},
          {"trailing spaces", "tty1 alpha p1 100    \n", "alpha", "p1",
           answer("tty1 100")},
          {"leading spaces, runs of spaces, fifth field",
           "   tty3   beta   p9   300   spare\n", "beta", "p9",
           answer("tty3 300")},
          {"tabs do not separate fields", "tty1\talpha\tp1\t100\n", "alpha",
           "p1", silent},
          {"a leading tab is part of the device", "\ttty1 alpha p1 100\n",
           "alpha", "p1", answer("\ttty1 100")},
          {"a tab is part of a field", "tty1 al\tpha p1 100\n", "al\tpha", "p1",
           answer("tty1 100")},
          {"a trailing tab stays on the port", "tty1 alpha p1\t 100\n", "alpha",
           "p1", not_found},
          {"the port with its tab", "tty1 alpha p1\t 100\n", "alpha", "p1\t",
           answer("tty1 100")},
          {"carriage returns end the speed",
           "tty1 alpha p1 100\r\ntty2 b p 2\r\n", "b", "p", answer("tty2 2")},
          {"a carriage return stays in a field", "tty1\r alpha p1 100\r\n",
           "alpha", "p1", answer("tty1\r 100")},
          {"a blank line of a carriage return", "tty1 alpha p1 100\r\n\r\n",
           "alpha", "p1", silent},
          {"a line without a newline", "tty1 alpha p1 100", "alpha", "p1",
           answer("tty1 100")},
          {"a line of 126 characters", long_device + " alpha p1 100\n", "alpha",
           "p1", answer(long_device + " 100")},
          {"a long line, first piece", split_line, "alpha", "p1",
           answer(long_device + " 100")},
          {"a long line, second piece", split_line, "beta", "p9",
           answer("0 9")},
          {"a short piece of a long line fails the load",
           long_device + " alpha p1 1000\n", "alpha", "p1", silent},
      });
}

TEST(DevicesTest, AnyShortEntryFailsTheWholeLoad) {
  // Every line that holds text must hold all four fields, wherever it is.
  const std::string good = "tty1 alpha p1 100\n";
  // The good entry would answer alpha p1 by itself, so silence even when it comes first shows that
  // a match does not hide a short entry further down. A table without any entry fails the load as
  // well.
  check_lookups(
      program,
      {
          {"device only", good + "tty2\n", "alpha", "p1", silent},
          {"no port", good + "tty2 beta\n", "alpha", "p1", silent},
          {"no speed", good + "tty2 beta p2\n", "alpha", "p1", silent},
          {"short entry first", "tty2 beta p2\n" + good, "alpha", "p1", silent},
          {"empty file", "", "alpha", "p1", silent},
          {"only comments and blank lines", "# one\n\n    \n# two", "alpha",
           "p1", silent},
      });
}

// The C standard leaves atol undefined when the value does not fit, so the rows beyond the limits
// pin down the result expected here: the nearest end of the 64-bit range. Text without leading
// digits gives 0 and is no error.
TEST(DevicesTest, ConvertsTheSpeedAsAtolDoes) {
  struct speed_case {
    const char *field;
    const char *printed;
  };
  const std::vector<speed_case> speeds = {
      {"100x", "100"},
      {"fast", "0"},
      {"-5", "-5"},
      {"+7", "7"},
      {"010", "10"},  // decimal, not octal
      {"0x1A", "0"},  // decimal, not hexadecimal
      {"-0", "0"},
      {"\t42", "42"},  // leading white space
      {"9223372036854775807", "9223372036854775807"},
      {"9223372036854775808", "9223372036854775807"},
      {"123456789012345678901234567890", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-9223372036854775809", "-9223372036854775808"},
      {"-123456789012345678901234567890", "-9223372036854775808"},
  };
  std::vector<lookup_case> cases;
  for (const speed_case &s : speeds) {
    // The field text serves as the row's name too. For "100x" the table is "tty1 alpha p1 100x"
    // and the expected answer "tty1 100". The tab of "\t42" stays in the field, since only spaces
    // separate, and the conversion skips it.
    cases.push_back({s.field, std::string("tty1 alpha p1 ") + s.field + "\n",
                     "alpha", "p1", answer(std::string("tty1 ") + s.printed)});
  }
  check_lookups(program, cases);
}

// The Devices file is found under KOVA_HOME exactly as "%s/etc/Devices"
// composes it, a doubled slash included.
TEST(DevicesTest, FindsTheDevicesFileThroughKovaHome) {
  struct home_case {
    const char *name;
    const char *suffix;  // appended to the temporary home
    bool with_devices;
  };
  const std::vector<home_case> cases = {
      {"home set", "", true},
      {"trailing slash", "/", true},
      {"missing file", "", false},
      {"trailing slash, missing file", "/", false},
  };
  for (const home_case &row : cases) {
    SCOPED_TRACE(row.name);
    const temp_dir home;
    if (row.with_devices) {
      // The table is written under the plain temporary home; the suffix only changes how KOVA_HOME
      // spells that directory.
      write_devices(home.path, "tty1 alpha p1 100\n");
    }
    invocation how;
    how.args = {"alpha", "p1"};
    how.home = home.path + row.suffix;
    // The expected path is built from the home as passed, so it must follow the assignment above.
    // With the suffix "/" the message has to show "//etc/Devices", and a program that tidied the
    // path would fail the row.
    const outcome expected =
        row.with_devices
            ? answer("tty1 100")
            : outcome{1, "", open_error(*how.home + "/etc/Devices", ENOENT)};
    EXPECT_EQ(run_program(program, how), expected);
  }
}

// With KOVA_HOME unset or empty, the message names the path that was tried;
// a machine that has that file cannot show it.
void check_default_path(const std::optional<std::string> &home,
                        const char *path) {
  // The skip returns from this helper only, so a caller must not go on to do more after it.
  if (exists(path)) {
    GTEST_SKIP() << path << " exists on this machine";
  }
  invocation how;
  how.args = {"alpha", "p1"};
  how.home = home;
  EXPECT_EQ(run_program(program, how),
            (outcome{1, "", open_error(path, ENOENT)}));
}

TEST(DevicesTest, UnsetHomeMeansUsrKova) {
  check_default_path(std::nullopt, "/usr/kova/etc/Devices");
}

// A home that is set but empty does not fall back to /usr/kova: it is put before "/etc/Devices" as
// it is.
TEST(DevicesTest, EmptyHomeMeansEtc) {
  check_default_path(std::string(), "/etc/Devices");
}

TEST(DevicesTest, ReportsADevicesPathThatCannotBeOpened) {
  struct open_case {
    const char *name;
    // Prepares the fresh home so that opening its table fails with the row's error; it has to run
    // before the program does.
    void (*make)(const std::string &home);
    int error;
  };
  const std::vector<open_case> cases = {
      {"no etc directory", [](const std::string &) {}, ENOENT},
      {"etc is a file",
       [](const std::string &home) { write_file(home + "/etc", "x\n"); },
       ENOTDIR},
      {"unreadable file",
       [](const std::string &home) {
         write_devices(home, "tty1 alpha p1 100\n");
         // A failed ASSERT returns from this lambda only, so the program would still be run for
         // the row.
         ASSERT_EQ(chmod((home + "/etc/Devices").c_str(), 0), 0);
       },
       EACCES},
  };
  for (const open_case &row : cases) {
    SCOPED_TRACE(row.name);
    if (row.error == EACCES && geteuid() == 0) {
      continue;  // root may read any file, so this row cannot fail the open
    }
    const temp_dir home;
    row.make(home.path);
    invocation how;
    how.args = {"alpha", "p1"};
    how.home = home.path;
    EXPECT_EQ(
        run_program(program, how),
        (outcome{1, "", open_error(home.path + "/etc/Devices", row.error)}));
  }
}

// A home of the given length that names no existing directory, built from
// components short enough for the system to take each one.
std::string long_home(std::size_t length) {
  std::string home = "/kova-test-no-such-dir";
  // Each turn adds a slash and at most 200 letters, counted after the slash, so the size ends
  // exactly at length. For 4083, the 22 starting characters are followed by 20 turns of 201 and
  // one of 41. A length below 22 would return the starting text unshortened.
  while (home.size() < length) {
    home += '/';
    home += std::string(std::min<std::size_t>(200, length - home.size()), 'h');
  }
  return home;
}

TEST(DevicesTest, ReportsTheWholePathOfAVeryLongHome) {
  // sizeof counts the terminating null, hence the 1 taken off: 12 characters.
  constexpr std::size_t suffix = sizeof "/etc/Devices" - 1;
  struct long_case {
    const char *name;
    std::size_t path_length;
    int error;
  };
  // Linux counts the terminating null in its limit of 4096, so 4095 characters is the longest path
  // it looks up. ENOENT there and ENAMETOOLONG one character later mark that edge.
  const std::vector<long_case> cases = {
      {"path of 4095 characters is tried", 4095, ENOENT},
      {"path of 4096 characters is refused by the system", 4096, ENAMETOOLONG},
      {"path of 4097 characters does not fit", 4097, ENAMETOOLONG},
      {"path of 8192 characters", 8192, ENAMETOOLONG},
  };
  for (const long_case &row : cases) {
    SCOPED_TRACE(row.name);
    invocation how;
    how.args = {"alpha", "p1"};
    how.home = long_home(row.path_length - suffix);
    const std::string path = *how.home + "/etc/Devices";
    // Neighbouring rows differ by a single character, so a home of the wrong length would test
    // another case than the one named.
    ASSERT_EQ(path.size(), row.path_length);
    EXPECT_EQ(run_program(program, how),
              (outcome{1, "", open_error(path, row.error)}));
  }
}

TEST(DevicesTest, NamesItselfWhenInvokedWithoutAName) {
  if (!test_launcher().empty()) {
    GTEST_SKIP() << "a launcher chooses the program's argv[0]";
  }
  struct name_case {
    const char *name;
    invocation how;
    outcome expected;
  };
  invocation no_argv;
  // This passes no argv[0] at all, whereas the invocations below pass one that is an empty string.
  // Without arguments the only possible result is the usage message.
  no_argv.empty_argv = true;
  invocation empty_name_usage;
  empty_name_usage.argv0 = "";
  empty_name_usage.args = {"alpha"};
  invocation empty_name_failed;
  empty_name_failed.argv0 = "";
  empty_name_failed.args = {"alpha", "p2"};
  invocation empty_name_answer;
  empty_name_answer.argv0 = "";
  empty_name_answer.args = {"alpha", "p1"};
  invocation path_name;
  path_name.argv0 = "/opt/kova/bin/kd";
  path_name.args = {"alpha", "p2"};
  // Without a usable argv[0] the messages take the executable's own name.
  const outcome fixed_usage{1, "", "usage: kova-devices system port\n"};
  const outcome fixed_failed{1, "", "kova-devices: failed\n"};
  // These expectations spell the name out, so the comparison below does without named(). The last
  // row shows that argv[0] is printed with its directories and is not checked against the file
  // that runs.
  const std::vector<name_case> cases = {
      {"empty argument vector", no_argv, fixed_usage},
      {"empty argv[0], usage", empty_name_usage, fixed_usage},
      {"empty argv[0], not found", empty_name_failed, fixed_failed},
      {"empty argv[0], answer", empty_name_answer, answer("tty1 100")},
      {"argv[0] is used as given",
       path_name,
       {1, "", "/opt/kova/bin/kd: failed\n"}},
  };
  for (const name_case &row : cases) {
    SCOPED_TRACE(row.name);
    const temp_dir home;
    write_devices(home.path, "tty1 alpha p1 100\n");
    invocation how = row.how;
    how.home = home.path;
    EXPECT_EQ(run_program(program, how), row.expected);
  }
}

TEST(DevicesTest, AnAnswerThatCannotBeWrittenIsAFailure) {
  struct write_case {
    const char *name;
    child_stdout out;
    const char *port;
    outcome expected;
  };
  const auto write_error = [](int error) {
    return outcome{
        1, "", std::string("{name}: stdout: ") + std::strerror(error) + "\n"};
  };
  // The last row has nothing to write on standard output, so the closed descriptor goes unnoticed
  // and the ordinary message for a missing entry stands.
  const std::vector<write_case> cases = {
      {"stdout closed", child_stdout::closed, "p1", write_error(EBADF)},
      {"stdout full", child_stdout::full, "p1", write_error(ENOSPC)},
      {"stdout closed, not found", child_stdout::closed, "p2", not_found},
  };
  for (const write_case &row : cases) {
    SCOPED_TRACE(row.name);
    const temp_dir home;
    write_devices(home.path, "tty1 alpha p1 100\n");
    invocation how;
    how.args = {"alpha", row.port};
    how.home = home.path;
    how.out = row.out;
    // Both kinds of expected message hold the placeholder, so each row passes through named().
    EXPECT_EQ(run_program(program, how),
              named(row.expected, invoked_name(program)));
  }
}

}  // namespace

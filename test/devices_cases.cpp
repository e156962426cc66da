/*
 * Builds the expected outcomes of a lookup and the rows that pair arguments and a Devices table
 * with one of them. The row builders return their rows by value, so different test programs can
 * run the same lookups. Outcomes hold placeholders such as {name} and {devices} where the text
 * depends on the run. The constant outcomes and the shared table are initialised at run time, so
 * the builders must not be called from another file's static initialisation.
 */
#include "devices_cases.h"

#include <cstring>

// Adds the newline itself, so callers pass the bare text: answer("tty1 100") expects status 0 and
// "tty1 100\n".
outcome answer(const std::string &line) { return {0, line + "\n", ""}; }
// Shares status 1 with not_found, so the empty standard error alone tells a table that did not
// load from one without the entry.
const outcome silent{1, "", ""};
const outcome not_found{1, "", "{name}: failed\n"};
const outcome usage{1, "", "usage: {name} system port\n"};

// The message starts with the path, not with {name}: open_error(ENOENT) expects "{devices}: No
// such file or directory\n".
outcome open_error(int error, const std::string &path) {
  return {1, "", path + ": " + std::strerror(error) + "\n"};
}

outcome write_error(int error) {
  return {1, "", std::string("{name}: stdout: ") + std::strerror(error) + "\n"};
}

namespace {

// Both lines fold to system alpha and port p1 but differ in device and speed, so "tty1 100" shows
// that the first match wins and that TTY1 prints in lower case.
const std::string two_entries = "TTY1 Alpha P1 100\ntty2 alpha p1 200\n";

}  // namespace

std::vector<program_case> finding_cases() {
  return {
      {"lower-case arguments",
       {"alpha", "p1"},
       two_entries,
       answer("tty1 100")},
      {"upper-case arguments",
       {"ALPHA", "P1"},
       two_entries,
       answer("tty1 100")},
      {"mixed-case arguments",
       {"Alpha", "p1"},
       two_entries,
       answer("tty1 100")},
      {"no such port", {"alpha", "p2"}, two_entries, not_found},
      {"no such system", {"beta", "p1"}, two_entries, not_found},
      {"system and port swapped", {"p1", "alpha"}, two_entries, not_found},
      {"device is not a system", {"tty1", "alpha"}, two_entries, not_found},
      {"empty arguments", {"", ""}, two_entries, not_found},
      {"a later entry",
       {"beta", "p2"},
       "tty1 alpha p1 100\ntty2 beta p2 200\n",
       answer("tty2 200")},
      // Only ASCII letters fold: 0xC3 0x84 ("A" with diaeresis) is not the
      // lower-case 0xC3 0xA4, and high bytes print unchanged.
      {"high bytes kept",
       {"\xC3\x84lpha", "P1"},
       "TTY\xC9 \xC3\x84LPHA p1 1\n",
       answer("tty\xC9 1")},
      {"high bytes do not fold",
       {"\xC3\xA4lpha", "p1"},
       "tty1 \xC3\x84lpha p1 1\n",
       not_found},
  };
}

std::vector<program_case> format_cases() {
  // A device of 113 characters makes the line below exactly 126 characters
  // long up to "100"; the "0" of "1000" and what follows are the next piece.
  const std::string long_device(113, 'd');
  // 113 + 6 + 3 + 4 characters end the first piece at "100". The second piece is "0 beta p9 9", a
  // whole entry of its own whose device is "0", which is why looking up beta p9 answers "0 9".
  const std::string split_line = long_device + " alpha p1 1000 beta p9 9\n";
  return {
      {"comment lines and a trailing comment",
       {"alpha", "p1"},
       "# device system port speed\n\n   \n  # indented comment\n"
       "tty1 alpha p1 100 # main line\n",
       answer("tty1 100")},
      {"comment cuts the speed",
       {"gamma", "p1"},
       "tty4 gamma p1 # 400\n",
       silent},
      {"'#' inside a field cuts the line",
       {"gamma", "p1"},
       "tty#4 gamma p1 400\n",
       silent},
      {"trailing spaces",
       {"alpha", "p1"},
       "tty1 alpha p1 100    \n",
       answer("tty1 100")},
      {"leading spaces, runs of spaces, fifth field",
       {"beta", "p9"},
       "   tty3   beta   p9   300   spare\n",
       answer("tty3 300")},
      {"tabs do not separate fields",
       {"alpha", "p1"},
       "tty1\talpha\tp1\t100\n",
       silent},
      {"a leading tab is part of the device",
       {"alpha", "p1"},
       "\ttty1 alpha p1 100\n",
       answer("\ttty1 100")},
      {"a tab is part of a field",
       {"al\tpha", "p1"},
       "tty1 al\tpha p1 100\n",
       answer("tty1 100")},
      {"a trailing tab stays on the port",
       {"alpha", "p1"},
       "tty1 alpha p1\t 100\n",
       not_found},
      {"the port with its tab",
       {"alpha", "p1\t"},
       "tty1 alpha p1\t 100\n",
       answer("tty1 100")},
      {"carriage returns end the speed",
       {"b", "p"},
       "tty1 alpha p1 100\r\ntty2 b p 2\r\n",
       answer("tty2 2")},
      {"a carriage return stays in a field",
       {"alpha", "p1"},
       "tty1\r alpha p1 100\r\n",
       answer("tty1\r 100")},
      {"a blank line of a carriage return",
       {"alpha", "p1"},
       "tty1 alpha p1 100\r\n\r\n",
       silent},
      {"a line without a newline",
       {"alpha", "p1"},
       "tty1 alpha p1 100",
       answer("tty1 100")},
      {"a line of 126 characters",
       {"alpha", "p1"},
       long_device + " alpha p1 100\n",
       answer(long_device + " 100")},
      {"a long line, first piece",
       {"alpha", "p1"},
       split_line,
       answer(long_device + " 100")},
      {"a long line, second piece", {"beta", "p9"}, split_line, answer("0 9")},
      {"a short piece of a long line fails the load",
       {"alpha", "p1"},
       long_device + " alpha p1 1000\n",
       silent},
  };
}

// The good entry matches the arguments in the first four rows, yet they expect silence: one short
// entry anywhere fails the whole load, even when the match comes before it.
std::vector<program_case> short_entry_cases() {
  // Every line that holds text must hold all four fields, wherever it is.
  const std::string good = "tty1 alpha p1 100\n";
  return {
      {"device only", {"alpha", "p1"}, good + "tty2\n", silent},
      {"no port", {"alpha", "p1"}, good + "tty2 beta\n", silent},
      {"no speed", {"alpha", "p1"}, good + "tty2 beta p2\n", silent},
      {"short entry first", {"alpha", "p1"}, "tty2 beta p2\n" + good, silent},
      {"empty file", {"alpha", "p1"}, "", silent},
      {"only comments and blank lines",
       {"alpha", "p1"},
       "# one\n\n    \n# two",
       silent},
  };
}

std::vector<program_case> speed_cases() {
  struct speed {
    const char *field;
    const char *printed;
  };
  // The last six rows straddle the bounds of a 64-bit long: 9223372036854775807 prints unchanged,
  // and one more is held at that same value.
  const speed speeds[] = {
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
  std::vector<program_case> cases;
  for (const speed &s : speeds) {
    // The field doubles as the row's name, so a failure shows the text that was converted.
    cases.push_back({s.field,
                     {"alpha", "p1"},
                     std::string("tty1 alpha p1 ") + s.field + "\n",
                     answer(std::string("tty1 ") + s.printed)});
  }
  return cases;
}

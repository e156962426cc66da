// Black-box tests: each case runs the built kova-devices in a fresh home and
// compares its standard output, standard error and exit status exactly.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "check_cases.h"
#include "devices_cases.h"

namespace {

// Checks one lookup per row, from the count of its arguments to a standard output that cannot take
// the answer. Each row gives a name, the arguments, the table, the expected outcome and, where
// needed, a setting that changes the home, the file, argv[0] or standard output; check_cases runs
// the rows against the program. The rows on finding, format, short entries and speeds come from
// functions of devices_cases.h, the others are written out here. The tests share only constants,
// so their order does not matter.
const std::string program = KOVA_DEVICES_PROGRAM;

// The usual table of the rows below: alpha with p1 answers "tty1 100", while p2 is absent, so rows
// that ask for p2 reach the not-found path.
const std::string one_entry = "tty1 alpha p1 100\n";

// The length of "/etc/Devices", which the program appends to the home.
constexpr std::size_t suffix = sizeof "/etc/Devices" - 1;

// The table of home_through("new\nline"), as the messages show it.
const std::string newline_table = "{home}/etc/new\\012line/../../etc/Devices";

TEST(DevicesTest, ArgumentsOtherThanSystemAndPortGiveUsage) {
  // The home has no Devices file: a program that opened it before checking
  // its arguments would print the open error instead.
  const setting no_file = file_is(devices_file::none);
  // The counts 0, 1 and 3 stand around the two arguments that the program takes, so both too few
  // and too many are covered.
  check_cases(
      program,
      {
          {"no arguments", {}, "", usage, no_file},
          {"one argument", {"alpha"}, "", usage, no_file},
          {"three arguments", {"alpha", "p1", "extra"}, "", usage, no_file},
      });
}

// Where entries share a system and a port, the order of the lines decides, so sorting a table can
// change its answers.
TEST(DevicesTest, FindsTheFirstEntryIgnoringCase) {
  check_cases(program, finding_cases());
}

TEST(DevicesTest, ReadsTheDevicesFormat) {
  check_cases(program, format_cases());
}

// Short means lacking a field: such an entry spoils the lookups of complete entries too, not just
// its own.
TEST(DevicesTest, AnyShortEntryFailsTheWholeLoad) {
  check_cases(program, short_entry_cases());
}

// atol takes the leading digits, ignores what follows and gives 0 where there are none: "9k6" is 9
// and "fast" is 0, and neither is an error.
TEST(DevicesTest, ConvertsTheSpeedAsAtolDoes) {
  check_cases(program, speed_cases());
}

// The Devices file is found under KOVA_HOME exactly as "%s/etc/Devices"
// composes it, a doubled slash included; unset, the home is /usr/kova, and
// empty, the file is /etc/Devices. A machine that has the default file
// cannot show what happens without it.
TEST(DevicesTest, FindsTheDevicesFileThroughKovaHome) {
  // The rows with escaped paths pass through a directory inside {home}/etc, whereas none is the
  // setting that the next test names "no etc directory".
  const setting no_table = file_is(devices_file::missing);
  // In {home}/etc/new\nline/../../etc/Devices the two ".." lead back to {home}, so the odd home
  // reaches the same table as the plain one and only the text of the path differs. Shown, a
  // newline becomes \012, a tab \t and a backslash two backslashes.
  check_cases(program,
              {
                  {"home set", {"alpha", "p1"}, one_entry, answer("tty1 100")},
                  {"trailing slash",
                   {"alpha", "p1"},
                   one_entry,
                   answer("tty1 100"),
                   home_with_suffix("/")},
                  {"missing file",
                   {"alpha", "p1"},
                   "",
                   open_error(ENOENT),
                   file_is(devices_file::none)},
                  {"trailing slash, missing file",
                   {"alpha", "p1"},
                   "",
                   open_error(ENOENT),
                   home_with_suffix("/", devices_file::none)},
                  {"unset home means /usr/kova",
                   {"alpha", "p1"},
                   "",
                   open_error(ENOENT, "/usr/kova/etc/Devices"),
                   home_is(home_kind::unset, "/usr/kova/etc/Devices")},
                  {"empty home means /etc",
                   {"alpha", "p1"},
                   "",
                   open_error(ENOENT, "/etc/Devices"),
                   home_is(home_kind::empty, "/etc/Devices")},
                  // A newline in the path, written as it is, would end the
                  // message and begin another.
                  {"a home whose path holds a newline",
                   {"alpha", "p1"},
                   one_entry,
                   answer("tty1 100"),
                   home_through("new\nline")},
                  {"a newline in the path is shown escaped",
                   {"alpha", "p1"},
                   "",
                   open_error(ENOENT, newline_table),
                   home_through("new\nline", no_table)},
                  {"a tab and a backslash in the path are shown escaped",
                   {"alpha", "p1"},
                   "",
                   open_error(ENOENT, "{home}/etc/a\\tb\\\\/../../etc/Devices"),
                   home_through("a\tb\\", no_table)},
              });
}

TEST(DevicesTest, ReportsADevicesPathThatCannotBeOpened) {
  // Each row expects the system's own reason. With a regular file in the place of the directory
  // etc, Devices cannot be looked up in it at all, which gives ENOTDIR and not ENOENT.
  check_cases(program, {
                           {"no etc directory",
                            {"alpha", "p1"},
                            "",
                            open_error(ENOENT),
                            file_is(devices_file::none)},
                           {"etc is a file",
                            {"alpha", "p1"},
                            "x\n",
                            open_error(ENOTDIR),
                            file_is(devices_file::etc_is_file)},
                           {"unreadable file",
                            {"alpha", "p1"},
                            one_entry,
                            open_error(EACCES),
                            file_is(devices_file::unreadable)},
                       });
}

TEST(DevicesTest, ReportsTheWholePathOfAVeryLongHome) {
  // A home too long for its table's path, with a newline.
  const std::string home = "/new\nline/" + std::string(4080, 'h');
  // The newline becomes the four characters \012, so the 10 characters of "/new\nline/" become 13
  // and the home is shown in 4093. That is below the cut at 4096, so the message holds it whole.
  const std::string shown = "/new\\012line/" + std::string(4080, 'h');
  // The home is given only as text in the environment, and no such directory has to exist: 4090
  // characters and the suffix of 12 make a path of 4102, more than the system accepts.
  const setting newline_home =
      with_env({"KOVA_HOME=" + home}, file_is(devices_file::none));
  // As suffix is 12, homes of 4083, 4084 and 4085 characters give paths of 4095, 4096 and 4097. On
  // Linux the limit of 4096 counts the terminating NUL, so 4095 is the longest path that can be
  // tried, and past it the error turns from ENOENT to ENAMETOOLONG.
  check_cases(program,
              {
                  {"path of 4095 characters is tried",
                   {"alpha", "p1"},
                   "",
                   open_error(ENOENT),
                   padded_home_of(4095 - suffix)},
                  {"path of 4096 characters is refused by the system",
                   {"alpha", "p1"},
                   "",
                   open_error(ENAMETOOLONG),
                   padded_home_of(4096 - suffix)},
                  {"path of 4097 characters does not fit",
                   {"alpha", "p1"},
                   "",
                   open_error(ENAMETOOLONG),
                   padded_home_of(4097 - suffix)},
                  {"home of 5000 characters",
                   {"alpha", "p1"},
                   "",
                   open_error(ENAMETOOLONG),
                   padded_home_of(5000)},
                  {"path of 8192 characters",
                   {"alpha", "p1"},
                   "",
                   open_error(ENAMETOOLONG),
                   padded_home_of(8192 - suffix)},
                  {"a newline in the home is shown escaped",
                   {"alpha", "p1"},
                   "",
                   open_error(ENAMETOOLONG, shown + "/etc/Devices"),
                   newline_home},
                  // Escaped, a home is shown to the length of the
                  // longest path, and cut there.
                  {"a home longer than a path, with a newline past "
                   "that length",
                   {"alpha", "p1"},
                   "",
                   open_error(ENAMETOOLONG,
                              "/" + std::string(4095, 'h') + "/etc/Devices"),
                   with_env({"KOVA_HOME=/" + std::string(4999, 'h') + "\n"},
                            file_is(devices_file::none))},
              });
}

TEST(DevicesTest, NamesItselfWhenInvokedWithoutAName) {
  // Without a usable argv[0] the messages take the executable's own name.
  const outcome fixed_usage{1, "", "usage: kova-devices system port\n"};
  const outcome fixed_failed{1, "", "kova-devices: failed\n"};
  // An answer carries no program name, so the row with alpha and p1 expects the usual line even
  // with an empty argv[0]. A name that is given keeps its directories, and a newline in it is
  // escaped so that the message stays one line.
  check_cases(
      program,
      {
          {"empty argument vector", {}, one_entry, fixed_usage, without_argv()},
          {"empty argv[0], usage",
           {"alpha"},
           one_entry,
           fixed_usage,
           argv0_is("")},
          {"empty argv[0], not found",
           {"alpha", "p2"},
           one_entry,
           fixed_failed,
           argv0_is("")},
          {"empty argv[0], answer",
           {"alpha", "p1"},
           one_entry,
           answer("tty1 100"),
           argv0_is("")},
          {"argv[0] is used as given",
           {"alpha", "p2"},
           one_entry,
           {1, "", "/opt/kova/bin/kd: failed\n"},
           argv0_is("/opt/kova/bin/kd")},
          {"a newline in argv[0] is shown escaped",
           {"alpha", "p2"},
           one_entry,
           {1, "", "kd\\012x: failed\n"},
           argv0_is("kd\nx")},
          {"a newline in argv[0] is shown escaped in the usage",
           {"alpha"},
           one_entry,
           {1, "", "usage: kd\\012x system port\n"},
           argv0_is("kd\nx")},
      });
}

TEST(DevicesTest, AnAnswerThatCannotBeWrittenIsAFailure) {
  // A lookup that finds nothing has nothing to write to standard output, so closing it leaves the
  // not-found outcome as it was. The other two rows have an answer to write, and must report the
  // error even if it first shows when buffered output is flushed.
  check_cases(program, {
                           {"stdout closed",
                            {"alpha", "p1"},
                            one_entry,
                            write_error(EBADF),
                            stdout_to(child_output::closed)},
                           {"stdout full",
                            {"alpha", "p1"},
                            one_entry,
                            write_error(ENOSPC),
                            stdout_to(child_output::full)},
                           {"stdout closed, not found",
                            {"alpha", "p2"},
                            one_entry,
                            not_found,
                            stdout_to(child_output::closed)},
                       });
}

}  // namespace

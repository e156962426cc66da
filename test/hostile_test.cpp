// Hostile Devices files and paths: each must end in its exact outcome, with
// no crash and no hang (ctest gives these tests a time limit).

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "check_cases.h"
#include "devices_cases.h"

namespace {

const std::string program = KOVA_DEVICES_PROGRAM;

std::string million_entries() {
  std::string content;
  content.reserve(40u << 20);
  char line[96];
  for (int i = 0; i < 1000000; ++i) {
    const int n = std::snprintf(line, sizeof line, "tty%d System%d Port%d %d\n",
                                i, i, i, i);
    content.append(line, static_cast<std::size_t>(n));
  }
  return content;
}

// One line of at least ten megabytes and no newline, made of the unit
// repeated so that every 126-character piece holds whole fields.
std::string ten_megabyte_line(const std::string &unit) {
  std::string content;
  while (content.size() < (10u << 20)) {
    content += unit;
  }
  return content;
}

TEST(HostileTest, HostileDevicesFiles) {
  // "tty alpha p1 100 " is 17 characters; 126 of them are 17 pieces of 126.
  std::string entries_line;
  for (int i = 0; i < 126; ++i) {
    entries_line += "tty alpha p1 100 ";
  }
  check_cases(program, {
                           {"a million entries, the last one",
                            {"system999999", "PORT999999"},
                            million_entries(),
                            answer("tty999999 999999")},
                           {"ten megabytes of one field, no newline",
                            {"alpha", "p1"},
                            ten_megabyte_line(std::string(126, 'x')),
                            silent},
                           {"ten megabytes of entries, no newline",
                            {"alpha", "p1"},
                            ten_megabyte_line(entries_line),
                            answer("tty 100")},
                           {"only NUL bytes",
                            {"alpha", "p1"},
                            std::string(1u << 20, '\0'),
                            silent},
                           {"NUL bytes before an entry",
                            {"alpha", "p1"},
                            std::string(300, '\0') + "\ntty1 alpha p1 100\n",
                            answer("tty1 100")},
                           {"a NUL byte ends the line's text",
                            {"alpha", "p1"},
                            std::string("tty1 alpha p1 100\0junk\n", 23),
                            answer("tty1 100")},
                           {"a NUL byte within the fields",
                            {"alpha", "p1"},
                            std::string("tty1 alpha\0 p1 100\n", 19),
                            silent},
                       });
}

TEST(HostileTest, HostileDevicesPaths) {
  check_cases(program,
              {
                  // Opening a directory for reading succeeds; reading it
                  // fails, and a table that cannot be read fails silently.
                  {"a directory in place of the file",
                   {"alpha", "p1"},
                   "",
                   silent,
                   file_is(devices_file::directory)},
                  {"the file links to itself",
                   {"alpha", "p1"},
                   "",
                   open_error(ELOOP),
                   file_is(devices_file::link_to_itself)},
                  {"two links to each other",
                   {"alpha", "p1"},
                   "",
                   open_error(ELOOP),
                   file_is(devices_file::links_to_each_other)},
                  {"etc is a loop",
                   {"alpha", "p1"},
                   "",
                   open_error(ELOOP),
                   file_is(devices_file::etc_links_to_itself)},
                  // A pipe is read once: the entries counted cannot be
                  // read again, so the table fails silently.
                  {"a pipe in place of the file",
                   {"alpha", "p1"},
                   "tty1 alpha p1 100\n",
                   silent,
                   file_is(devices_file::pipe)},
              });
}

}  // namespace

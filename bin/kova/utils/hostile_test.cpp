// Hostile Devices files and homes: each must end in its exact outcome, with
// no crash and no hang (ctest gives these tests a time limit).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lookup_cases.h"
#include "run_program.h"

namespace {

const std::string program = KOVA_DEVICES_PROGRAM;

outcome run_lookup(const std::string &home, const std::string &system,
                   const std::string &port) {
  invocation how;
  how.args = {system, port};
  how.home = home;
  return run_program(program, how);
}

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
  const std::vector<lookup_case> cases = {
      {"a million entries, the last one", million_entries(), "system999999",
       "PORT999999", answer("tty999999 999999")},
      {"ten megabytes of one field, no newline",
       ten_megabyte_line(std::string(126, 'x')), "alpha", "p1", silent},
      {"ten megabytes of entries, no newline", ten_megabyte_line(entries_line),
       "alpha", "p1", answer("tty 100")},
      {"only NUL bytes", std::string(1u << 20, '\0'), "alpha", "p1", silent},
      {"NUL bytes before an entry",
       std::string(300, '\0') + "\ntty1 alpha p1 100\n", "alpha", "p1",
       answer("tty1 100")},
      {"a NUL byte ends the line's text",
       std::string("tty1 alpha p1 100\0junk\n", 23), "alpha", "p1",
       answer("tty1 100")},
      {"a NUL byte within the fields", std::string("tty1 alpha\0 p1 100\n", 19),
       "alpha", "p1", silent},
  };
  check_lookups(program, cases);
}

TEST(HostileTest, DirectoryInPlaceOfTheDevicesFile) {
  // Opening a directory for reading succeeds; reading it fails, and a table
  // that cannot be read fails silently.
  const temp_dir home;
  const std::string devices = home.path + "/etc/Devices";
  ASSERT_EQ(mkdir((home.path + "/etc").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(devices.c_str(), 0755), 0);
  EXPECT_EQ(run_lookup(home.path, "alpha", "p1"), silent);
}

TEST(HostileTest, DevicesPathThroughASymbolicLinkLoop) {
  struct loop_case {
    const char *name;
    std::vector<std::pair<const char *, const char *>> links;  // target, link
  };
  const std::vector<loop_case> cases = {
      {"the file links to itself", {{"Devices", "etc/Devices"}}},
      {"two links to each other",
       {{"Devices.old", "etc/Devices"}, {"Devices", "etc/Devices.old"}}},
      {"etc is a loop", {{"etc", "etc"}}},
  };
  for (const loop_case &row : cases) {
    SCOPED_TRACE(row.name);
    const temp_dir home;
    if (row.links.front().second != std::string("etc")) {
      ASSERT_EQ(mkdir((home.path + "/etc").c_str(), 0755), 0);
    }
    for (const auto &[target, link] : row.links) {
      ASSERT_EQ(symlink(target, (home.path + "/" + link).c_str()), 0);
    }
    EXPECT_EQ(
        run_lookup(home.path, "alpha", "p1"),
        (outcome{1, "",
                 home.path + "/etc/Devices: " + std::strerror(ELOOP) + "\n"}));
  }
}

TEST(HostileTest, HomeOfFiveThousandCharacters) {
  std::string home = "/kova-test-no-such-dir";
  while (home.size() < 5000) {
    home += "/" + std::string(99, 'h');
  }
  home.resize(5000);
  EXPECT_EQ(
      run_lookup(home, "alpha", "p1"),
      (outcome{1, "",
               home + "/etc/Devices: " + std::strerror(ENAMETOOLONG) + "\n"}));
}

}  // namespace

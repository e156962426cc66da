#ifndef KOVA_BIN_KOVA_UTILS_LOOKUP_CASES_H
#define KOVA_BIN_KOVA_UTILS_LOOKUP_CASES_H

// Test-only: tables of lookups, each run in a fresh home whose Devices file
// holds the row's content.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_program.h"

struct lookup_case {
  const char *name;
  std::string content;
  const char *system;
  const char *port;
  outcome expected;  // "{name}" stands for the name the program runs under
};

inline void check_lookups(const std::string &program,
                          const std::vector<lookup_case> &cases) {
  for (const lookup_case &row : cases) {
    SCOPED_TRACE(row.name);
    const temp_dir home;
    write_devices(home.path, row.content);
    invocation how;
    how.args = {row.system, row.port};
    how.home = home.path;
    outcome expected = row.expected;
    expected.err = replace_all(expected.err, "{name}", invoked_name(program));
    EXPECT_EQ(run_program(program, how), expected);
  }
}

#endif  // KOVA_BIN_KOVA_UTILS_LOOKUP_CASES_H

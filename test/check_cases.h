#ifndef KOVA_TEST_CHECK_CASES_H
#define KOVA_TEST_CHECK_CASES_H

// Test-only: runs each row of a table of black-box cases and compares its
// outcome exactly, under the row's name.

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "program_case.h"

inline void check_cases(const std::string &program,
                        const std::vector<program_case> &cases) {
  for (const program_case &row : cases) {
    SCOPED_TRACE(row.name);
    const staged_case run = stage(program, row);
    if (run.skip != nullptr) {
      std::cout << "skipped \"" << row.name << "\": " << run.skip << '\n';
      continue;
    }
    EXPECT_EQ(run_program(program, run.how), run.expected);
  }
}

#endif  // KOVA_TEST_CHECK_CASES_H

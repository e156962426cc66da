#ifndef KOVA_TEST_CHECK_CASES_H
#define KOVA_TEST_CHECK_CASES_H

// Test-only: runs each row of a table of black-box cases and compares its
// outcome exactly, under the row's name, and for a row of a program that
// changes the table, what the run left.

#include <string>
#include <vector>

#include "program_case.h"

void check_cases(const std::string &program,
                 const std::vector<program_case> &cases);

#endif  // KOVA_TEST_CHECK_CASES_H

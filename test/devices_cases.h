#ifndef KOVA_TEST_DEVICES_CASES_H
#define KOVA_TEST_DEVICES_CASES_H

// Test-only: the outcomes of kova-devices and the tables of lookups that
// both the black-box tests and the fault tests run.

#include <string>
#include <vector>

#include "program_case.h"

// A run that printed line as its answer.
outcome answer(const std::string &line);
// A run that failed without a message: the table did not load or is empty.
extern const outcome silent;
extern const outcome not_found;
extern const outcome usage;
// The Devices file could not be opened; path is {devices} unless given.
outcome open_error(int error, const std::string &path = "{devices}");
// The answer could not be written.
outcome write_error(int error);

// Lookups in a table of two entries that share a system and port.
std::vector<program_case> finding_cases();
// The rules of the Devices format.
std::vector<program_case> format_cases();
// Entries with fewer than four fields, and tables without entries.
std::vector<program_case> short_entry_cases();
// The speed field converted as atol converts it.
std::vector<program_case> speed_cases();

#endif  // KOVA_TEST_DEVICES_CASES_H

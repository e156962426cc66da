#ifndef KOVA_TEST_AGREEMENT_H
#define KOVA_TEST_AGREEMENT_H

// Test-only: runs the lookup and the checker on one Devices table and tells
// where the two disagree, and loads a table in process as the lookup loads
// it. They agree when
//   - the checker exits 0 exactly when the lookup loads the table (it then
//     answers a lookup that matches nothing with "failed"), and 1 when the
//     lookup fails silently;
//   - --list exits as the report does, and lists only lines that hold four
//     fields, with every field escaped onto one line;
//   - each listed entry whose system and port repeat an earlier listed one
//     carries a warning that says so, on its line, and there are no other
//     such warnings;
//   - a lookup of every other listed entry's system and port answers with
//     that entry's device and speed;
//   - the load in process loads the table exactly when the lookup does,
//     with the entries that --list lists;
//   - with why, --why, asked of the systems and ports looked up, of one
//     entry's system with another's port, of an entry in capitals, of
//     nothing and of the setup's queries, each name given as it is (a
//     name "--" after the "--" that ends the options), exits as the lookup
//     does: with the lookup's own line and the line of the entry that the
//     load in process finds, then the first five later listed entries of
//     that system and port as shadowed and a note that counts the others,
//     each entry read from past its line's start at its column, and each
//     device that holds a byte-order mark with a note that shows it; with
//     the line that says no entry answers, and notes alone; or, on a table
//     that fails every lookup, with the report's errors and its summary.
//     Read from standard input, given as -, it says the same of <stdin>.
// Used by a property test over generated tables and by fuzzers.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct agreement_setup {
  std::string lookup;            // the path of kova-devices
  std::string checker;           // the path of kova-devices-check
  std::vector<std::string> env;  // further NAME=value entries for both
  std::size_t max_lookups = 8;   // listed entries looked up, at most
  bool why = false;              // check --why against the lookup too
  // With why, further systems and ports to ask both programs about.
  std::vector<std::vector<std::string>> queries;
};

// An empty text when the two programs agree on the table, else what
// differs, with the outcomes that show it. Adds to lookups, when not null,
// the number of listed entries it looked up.
std::string disagreement(const agreement_setup &setup, const std::string &table,
                         std::size_t *lookups = nullptr);

// An entry as the lookup loads it, and where its line holds it.
struct loaded_entry {
  long line;
  long column;         // where its piece of the line starts
  long comment;        // the column of its line's first '#', 0 when none
  int fields;          // how many of the four it has
  std::string device;  // the fields it has, as the lookup stores them:
  std::string system;  // lower-cased
  std::string port;
  long speed;  // when it has all four
};

// A Devices table as the lookup loads it, read in this process with the
// lookup's own reader and field functions (devices_format.h).
struct loaded_table {
  std::vector<loaded_entry> entries;
  // The load succeeds: there are entries, and each has all four fields.
  bool loads;
};

loaded_table load_in_process(const std::string &table);

// The text as the check's report and list escape a field: a tab, carriage
// return or backslash as \t, \r or \\, any other control byte as \ooo, and
// a UTF-8 byte-order mark as \357\273\277.
std::string escaped(const std::string &text);

// The entry whose device and speed the lookup prints for system and port,
// which are lower-cased first, or null when it fails.
const loaded_entry *lookup_in_process(const loaded_table &t,
                                      const std::string &system,
                                      const std::string &port);

// A Devices table of a few lines, made from seed: mostly well-formed
// entries, with the traps of the format mixed in (tabs, carriage returns,
// '#' in and after fields, long lines, odd speeds, repeated systems and
// ports in other cases, control bytes, a byte-order mark).
std::string generated_table(std::uint32_t seed);

#endif  // KOVA_TEST_AGREEMENT_H

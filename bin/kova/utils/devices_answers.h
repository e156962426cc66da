#ifndef KOVA_BIN_KOVA_UTILS_DEVICES_ANSWERS_H
#define KOVA_BIN_KOVA_UTILS_DEVICES_ANSWERS_H

// The answers of a table: for each system and port that an entry has, what
// the lookup prints for them, from the first entry that has them, in the
// order of the table; and what changes between two tables' answers.

#include <cstddef>

#include "devices_keys.h"

// The answers are the check's own set of keys, each with its answer as its
// payload (answers_payload), so that gathering them costs the check one
// copy of the device and its speed for each key.
struct table_answers {
  key_set keys;
};

// The most bytes a payload takes.
constexpr std::size_t answers_payload_room = 1 + 255 + sizeof(long) + 1;

// Writes into payload the answer of an entry, its device of device_size
// bytes (fewer than 256) lower-cased as the lookup stores it, and returns
// the payload's size.
std::size_t answers_payload(char (&payload)[answers_payload_room],
                            const char *device, std::size_t device_size,
                            long speed);

void answers_free(table_answers &answers);

// Where a new table parts from the old one: the whole lines that the two
// share at their start, and those they share at their end. Only what lies
// between can change an answer: an entry of the lines at the start answers
// for its key in both, and one of the lines at the end in both unless an
// entry between comes first.
struct table_parting {
  std::size_t start;       // the bytes of the lines shared at the start
  long start_lines;        // and their number
  std::size_t old_middle;  // the bytes between, in the old table
  long new_middle_lines;   // the lines between, in the new one
};

table_parting answers_parting(const table_bytes &before,
                              const table_bytes &after);

// The answers of a table that another changes, gathered by the checks:
// those of the whole new table (now); those of the old table's middle
// (old_middle), which answer first for their keys after the start; and,
// for each key whose first entry in the new table is in its middle, the
// first entry of the lines at the end (shadowed), which answered for it in
// the old table unless its middle did.
struct answer_changes {
  table_parting parting;
  table_answers now;
  table_answers old_middle;
  table_answers shadowed;
};

void answer_changes_free(answer_changes &changes);

// Whether an answer of now comes from a line before first or after last.
bool answers_beyond(const table_answers &now, long first, long last);

// Prints on standard output, as answers_diff does, the answers that change
// from the old table to the new, of which changes holds what the checks
// gathered. The old table loads, and so does the new.
void answers_changed(answer_changes &changes);

// Prints on standard output the answers that change from before to after,
// one a line: "-SYSTEM PORT DEVICE SPEED" for one that goes or is
// replaced, "+SYSTEM PORT DEVICE SPEED" for one that comes or replaces it,
// each field escaped as the check's list escapes it. A replaced answer's
// "-" line comes just before its "+" line, in the order of after; the
// answers that go come last, in the order of before. A failed write is
// noted (stdout_error).
void answers_diff(table_answers &before, const table_answers &after);

#endif  // KOVA_BIN_KOVA_UTILS_DEVICES_ANSWERS_H

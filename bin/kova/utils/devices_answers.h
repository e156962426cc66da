#ifndef KOVA_BIN_KOVA_UTILS_DEVICES_ANSWERS_H
#define KOVA_BIN_KOVA_UTILS_DEVICES_ANSWERS_H

// The answers of a table: for each system and port that an entry has, what
// the lookup prints for them, from the first entry that has them, in the
// order of the table; and what changes between two tables' answers.

#include <cstddef>

#include "devices_bytes.h"

// The answers, back to back, each a record: its sizes, speed and whether
// it is matched (answers_diff), then its key (system, NUL, port, NUL) and
// its device, all lower-cased as the lookup stores them.
struct table_answers {
  table_bytes records;
  long count;
};

// Adds the answer of an entry whose key, of key_size bytes, no earlier
// entry has. Returns false, with errno ENOMEM, when out of memory.
bool answers_add(table_answers &answers, const char *key, std::size_t key_size,
                 const char *device, std::size_t device_size, long speed);

void answers_free(table_answers &answers);

// Prints on standard output the answers that change from before to after,
// one a line: "-SYSTEM PORT DEVICE SPEED" for one that goes or is
// replaced, "+SYSTEM PORT DEVICE SPEED" for one that comes or replaces it,
// each field escaped as the check's list escapes it. A replaced answer's
// "-" line comes just before its "+" line, in the order of after; the
// answers that go come last, in the order of before. Returns false, with
// errno ENOMEM, when out of memory, before anything is printed. A failed
// write is noted (stdout_error).
bool answers_diff(table_answers &before, const table_answers &after);

#endif  // KOVA_BIN_KOVA_UTILS_DEVICES_ANSWERS_H

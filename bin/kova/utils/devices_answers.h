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

// Prints on standard output the answers that change from before to after,
// one a line: "-SYSTEM PORT DEVICE SPEED" for one that goes or is
// replaced, "+SYSTEM PORT DEVICE SPEED" for one that comes or replaces it,
// each field escaped as the check's list escapes it. A replaced answer's
// "-" line comes just before its "+" line, in the order of after; the
// answers that go come last, in the order of before. A failed write is
// noted (stdout_error).
void answers_diff(table_answers &before, const table_answers &after);

#endif  // KOVA_BIN_KOVA_UTILS_DEVICES_ANSWERS_H

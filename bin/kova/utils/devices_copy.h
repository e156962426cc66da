#ifndef KOVA_BIN_KOVA_UTILS_DEVICES_COPY_H
#define KOVA_BIN_KOVA_UTILS_DEVICES_COPY_H

// The copy of the table that a user edits: made beside the table, so that
// it is on the table's file system, and kept when the edit ends otherwise
// than as it began or with the copy installed, since it may hold the
// user's work.

#include "devices_bytes.h"
#include "devices_target.h"

// Writes content into a new file beside the table, created with mode 0600,
// readable by the caller only, and nothing in it before, and puts its
// names in copy. Returns false, with a message, leaving no file behind.
bool make_copy(const table_target &t, const table_bytes &content,
               beside_file &copy);

// What becomes of the copy when the edit ends.
enum class copy_fate {
  kept,       // it stays, and the user is told where
  removed,    // it goes: it holds nothing to keep
  installed,  // it goes: what it holds is the table now
  gone,       // it is not there any more
};

// Does with the copy what fate says. Returns false, with a message, when
// it cannot be removed.
bool end_copy(const table_target &t, const beside_file &copy, copy_fate fate);

#endif  // KOVA_BIN_KOVA_UTILS_DEVICES_COPY_H

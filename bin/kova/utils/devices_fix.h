#ifndef KOVA_BIN_KOVA_UTILS_DEVICES_FIX_H
#define KOVA_BIN_KOVA_UTILS_DEVICES_FIX_H

// The repairs of a Devices table that have one meaning: bytes that no
// lookup can type or that its author did not mean to write, and the layout
// that makes a line read otherwise than written. A line that needs none of
// them is copied as it is, byte for byte.
//
//   - a UTF-8 byte-order mark at the start of the file is removed;
//   - NUL bytes are removed;
//   - the carriage return of a CRLF line end is removed, also from a blank
//     line that holds only that;
//   - the tabs of a line that is not a comment, before its comment, become
//     spaces: up to the next multiple of 8 where the line then stays within
//     a piece, else one space each;
//   - a trailing comment that carries a line past a piece is moved onto a
//     line of its own just above it, where the rest then fits.

#include <cstddef>

#include "devices_install.h"

// Writes the repaired table to out and prints each repair on standard
// output as "PATH:LINE: fixed: WHAT", LINE counted in the table as given.
// Returns the number of repairs, or -1 with errno ENOMEM when out of
// memory.
long fix_table(const table_bytes &in, table_bytes &out, const char *path);

#endif  // KOVA_BIN_KOVA_UTILS_DEVICES_FIX_H

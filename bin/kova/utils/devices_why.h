#ifndef KOVA_BIN_KOVA_UTILS_DEVICES_WHY_H
#define KOVA_BIN_KOVA_UTILS_DEVICES_WHY_H

// Why `kova-devices SYSTEM PORT` answers as it does, or fails, told from
// the table read exactly as the lookup reads it.

#include "program.h"

struct why_query {
  const char *system;  // as given on the command line
  const char *port;
};

// Explains the lookup of query in the table at file; standard input when
// file is "-", read as the table that kova-devices-edit -i - would install
// from it; the table the lookup would read when file is null. On standard
// output:
//   - when the lookup answers, "PATH:LINE: answers: " and the line it
//     prints, then "PATH:LINE: shadowed: " and what each later entry of
//     the same system and port would answer, the first five of them, and
//     "PATH: note: " and the count of the others; an entry read from past
//     the start of its line with ":COLUMN" after its line, where its piece
//     of the line starts, and a device that holds a byte-order mark with a
//     note after its line that shows it escaped; the status is done;
//   - when the table has errors, which fail every lookup, the check's
//     report of them and its summary; refused;
//   - else "PATH: no entry answers system 'SYSTEM' port 'PORT'" and notes,
//     "PATH[:LINE]: note: TEXT", of what comes closest; refused.
// A table that cannot be read, or no memory, is told on standard error as
// "NAME: PATH: TEXT", and the status is failed. Both show the path
// escaped (shown()). Once a write to standard output has failed
// (stdout_error), nothing more is written there.
exit_status why_lookup(const why_query &query, const char *file,
                       const char *name);

#endif  // KOVA_BIN_KOVA_UTILS_DEVICES_WHY_H

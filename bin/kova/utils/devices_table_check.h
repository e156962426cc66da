#ifndef KOVA_BIN_KOVA_UTILS_DEVICES_TABLE_CHECK_H
#define KOVA_BIN_KOVA_UTILS_DEVICES_TABLE_CHECK_H

// The check of a Devices table: it reads the table exactly as the lookup
// does and reports, line by line, what makes every lookup fail (an error)
// or answer otherwise than its author most likely meant (a warning).

#include <cstdio>

#include "devices_answers.h"
#include "devices_origin.h"
#include "program.h"

// The name standard input is reported under.
constexpr const char *check_stdin_name = "<stdin>";

struct check_options {
  const char *name;  // the program's name, for its messages
  bool list;         // list the entries instead of the problems
  bool quiet;        // no summary line
  bool strict;       // warnings count as errors
  // The table is the copy that an install writes, so whether fp can be
  // rewound, as the lookup needs, does not matter: standard input checked
  // as what kova-devices-edit -i - installs.
  bool skip_rewind_check = false;
  bool silent = false;       // count the problems, and print nothing
  bool errors_only = false;  // print the errors, not the warnings
  // When not 0, the table's own file cannot be rewound, for this error,
  // and fp holds a copy of it.
  int rewind_error = 0;
  // When origin_count is not 0, the line of each of as many lines of the
  // content that a problem is reported at, and that a problem's text
  // names: the content is a repair, and the user has the file as it was.
  // A problem of a line whose columns changed is reported without a
  // column.
  const check_line_origin *origins = nullptr;
  long origin_count = 0;
  // When not null, the answers of the table are added to it. A table with
  // errors, which fails every lookup, answers nothing, whatever it holds.
  table_answers *answers = nullptr;
  // The most entries the table may hold, when known, or 0: its lines.
  long expected_entries = 0;
  // When not null, with answers: for each key whose first entry is on a
  // line from shadow_from to shadow_to, the first entry of a later line,
  // which that one shadows, is added to it.
  table_answers *shadowed = nullptr;
  long shadow_from = 0;
  long shadow_to = 0;
  // The content is a part of a table, whose other lines may hold entries:
  // having none is no error.
  bool part = false;
};

struct check_result {
  // done when no lookup is bound to fail, refused on errors (or warnings
  // under strict), failed when the check itself could not be done.
  exit_status status;
  long entries;
  long errors;
  long warnings;
  // The line of the first error and of the first warning, 0 when none
  // has one.
  long first_error;
  long first_warning;
  // The problems that kova-devices-edit --fix repairs.
  long repairable;
};

// Checks the table in fp, which stands at its start, and prints the report
// on standard output, each problem as "PATH:LINE:COLUMN: error: TEXT" (or
// warning, without a column or a line where none applies), then the summary
// unless quiet; with list, the entries as the lookup loads them instead.
// A read error, or no memory, is told on standard error as "NAME: PATH:
// TEXT", and the status is failed; so is a table of more than
// devices_max_bytes, once read that far, with EFBIG. Both show path
// escaped (shown()), once for the whole table. Once a write to standard
// output has failed (stdout_error), nothing more is written there and the
// status is failed too.
check_result check_table(std::FILE *fp, const char *path,
                         const check_options &options);

#endif  // KOVA_BIN_KOVA_UTILS_DEVICES_TABLE_CHECK_H

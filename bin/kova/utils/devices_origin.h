#ifndef KOVA_BIN_KOVA_UTILS_DEVICES_ORIGIN_H
#define KOVA_BIN_KOVA_UTILS_DEVICES_ORIGIN_H

// Where a line of a repaired table stands in the table as given: what the
// repair (devices_fix.h) makes, and what the check (devices_table_check.h)
// reports a repair's problems at.

// Where a line of the content checked stands in the file its user has,
// when the content is a repair of that file.
struct check_line_origin {
  long line;
  bool same_columns;  // its columns are those of that line
};

#endif  // KOVA_BIN_KOVA_UTILS_DEVICES_ORIGIN_H

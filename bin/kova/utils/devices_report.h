#ifndef KOVA_BIN_KOVA_UTILS_DEVICES_REPORT_H
#define KOVA_BIN_KOVA_UTILS_DEVICES_REPORT_H

// The report of a table: one line for each problem found or repair made,
// "PATH:LINE:COLUMN: KIND: TEXT" as compilers write it, and the table's
// bytes escaped so that they fit on that line.

#include <cstdarg>
#include <cstddef>

#include "devices_format.h"

// A field written with C escapes, four bytes at most for each of its own,
// so that it fits on one line between tabs.
struct escaped {
  char text[4 * devices_line_size + 1];
};

// The size bytes of text, at most devices_line_size, escaped: a tab,
// carriage return or backslash as \t, \r or \\, any other control byte as
// \ooo, and the bytes of a UTF-8 byte-order mark, which no terminal shows,
// as \357\273\277.
escaped escape(const char *text, std::size_t size);
escaped escape(const devices_field &f);

// Prints a line of the report on standard output: "PATH:LINE:COLUMN: KIND:
// TEXT", the column left out when 0, and the line too when it is 0. Prints
// nothing once a write to standard output has failed, and notes a failure
// of its own (stdout_error).
[[gnu::format(printf, 5, 6)]] void report_line(const char *path, long line,
                                               long column, const char *kind,
                                               const char *format, ...);
[[gnu::format(printf, 5, 0)]] void report_vline(const char *path, long line,
                                                long column, const char *kind,
                                                const char *format,
                                                std::va_list args);

// Prints a line of the report about the lines from first to last:
// "PATH:FIRST-LAST: KIND: TEXT", the form a range of lines takes in the
// messages of compilers, or "PATH:FIRST: KIND: TEXT" when last is first.
// Prints nothing once a write to standard output has failed.
void report_lines(const char *path, long first, long last, const char *kind,
                  const char *text);

#endif  // KOVA_BIN_KOVA_UTILS_DEVICES_REPORT_H

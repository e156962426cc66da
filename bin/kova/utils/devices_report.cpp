// The lines of a table's report, and the escaping of the table's bytes in
// them.

#include "devices_report.h"

#include <cstdarg>
#include <cstdio>

#include "program.h"

escaped escape(const char *text, std::size_t size) {
  escaped e;
  char *out = e.text;
  for (std::size_t i = 0; i < size; ++i) {
    const std::size_t n = escape_byte(static_cast<unsigned char>(text[i]), out);
    if (n == 0) {
      *out++ = text[i];
    } else {
      out += n;
    }
  }
  *out = '\0';
  return e;
}

escaped escape(const devices_field &f) { return escape(f.text, f.size); }

void report_vline(const char *path, long line, long column, const char *kind,
                  const char *format, std::va_list args) {
  if (stdout_error != 0) {
    return;
  }
  // The longest text: three escaped fields and the words around them.
  char text[4 * sizeof(escaped)];
  (void)std::vsnprintf(text, sizeof text, format, args);
  int written = 0;
  if (line == 0) {
    written = std::printf("%s: %s: %s\n", path, kind, text);
  } else if (column == 0) {
    written = std::printf("%s:%ld: %s: %s\n", path, line, kind, text);
  } else {
    written =
        std::printf("%s:%ld:%ld: %s: %s\n", path, line, column, kind, text);
  }
  (void)printed(written);
}

void report_line(const char *path, long line, long column, const char *kind,
                 const char *format, ...) {
  std::va_list args;
  va_start(args, format);
  report_vline(path, line, column, kind, format, args);
  va_end(args);
}

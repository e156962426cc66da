// The lines of a table's report, and the escaping of the table's bytes in
// them.

#include "devices_report.h"

#include <cstdarg>
#include <cstdio>

#include "program.h"

namespace {

// The C escape of byte c into out, which has room for four bytes: a tab,
// carriage return or backslash as \t, \r or \\, any other control byte as
// \ooo. Returns the escape's size, 0 when c stands for itself.
std::size_t escape_byte(unsigned char c, char *out) {
  // A field never holds a newline, which ends the line it came from.
  const char named = c == '\t'   ? 't'
                     : c == '\r' ? 'r'
                     : c == '\\' ? '\\'
                                 : '\0';
  if (named != 0) {
    out[0] = '\\';
    out[1] = named;
    return 2;
  }
  if (c < 0x20 || c == 0x7f) {
    out[0] = '\\';
    out[1] = static_cast<char>('0' + (c >> 6));
    out[2] = static_cast<char>('0' + ((c >> 3) & 7));
    out[3] = static_cast<char>('0' + (c & 7));
    return 4;
  }
  return 0;
}

}  // namespace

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

// The lines of a table's report, and the escaping of the table's bytes in
// them.

#include "devices_report.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "program.h"

namespace {

// Whether the size bytes at text start with a UTF-8 byte-order mark.
bool starts_with_mark(const char *text, std::size_t size) {
  return size >= devices_byte_order_mark_size &&
         std::memcmp(text, devices_byte_order_mark,
                     devices_byte_order_mark_size) == 0;
}

}  // namespace

escaped escape(const char *text, std::size_t size) {
  escaped e;
  char *out = e.text;
  for (std::size_t i = 0; i < size; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // A byte-order mark shows as nothing at all, so that a device that
    // starts with one would look like one without: its bytes are written
    // as octal escapes, four characters each, as a control byte is.
    if (c == 0xef && starts_with_mark(text + i, size - i)) {
      for (std::size_t j = 0; j < devices_byte_order_mark_size; ++j) {
        const auto b = static_cast<unsigned char>(text[i + j]);
        *out++ = '\\';
        *out++ = static_cast<char>('0' + (b >> 6));
        *out++ = static_cast<char>('0' + ((b >> 3) & 7));
        *out++ = static_cast<char>('0' + (b & 7));
      }
      i += devices_byte_order_mark_size - 1;
      continue;
    }
    const std::size_t n = escape_byte(c, out);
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

void report_lines(const char *path, long first, long last, const char *kind,
                  const char *text) {
  if (stdout_error != 0) {
    return;
  }
  (void)printed(
      last == first
          ? std::printf("%s:%ld: %s: %s\n", path, first, kind, text)
          : std::printf("%s:%ld-%ld: %s: %s\n", path, first, last, kind, text));
}

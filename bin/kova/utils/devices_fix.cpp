#include "devices_fix.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "devices_format.h"
#include "program.h"

namespace {

constexpr std::size_t tab_stop = 8;

// One repair made: counted, and printed unless standard output has failed.
[[gnu::format(printf, 4, 5)]] void repaired(long &count, const char *path,
                                            long line, const char *format,
                                            ...) {
  ++count;
  if (stdout_error != 0) {
    return;
  }
  char what[128];
  va_list args;
  va_start(args, format);
  (void)std::vsnprintf(what, sizeof what, format, args);
  va_end(args);
  (void)printed(std::printf("%s:%ld: fixed: %s\n", path, line, what));
}

// Whether the lookup reads the line as a comment: its first byte that is
// not a space starts one. A tab before it makes the line an entry.
bool comment_line(const char *text, std::size_t size) {
  const char *p = text;
  while (p < text + size && *p == ' ') {
    ++p;
  }
  return p < text + size && *p == devices_comment;
}

// Appends the text with each tab turned into spaces: to the next tab stop
// when stops, else one.
void untab(const char *text, std::size_t size, bool stops, table_bytes &out) {
  std::size_t column = 0;
  static const char spaces[tab_stop + 1] = "        ";
  for (std::size_t i = 0; i < size; ++i) {
    const std::size_t n = text[i] != '\t' ? 1
                          : stops         ? tab_stop - column % tab_stop
                                          : 1;
    (void)bytes_append(out, text[i] == '\t' ? spaces : text + i, n);
    column += n;
  }
}

// The size of text with its tabs turned into spaces to the tab stops.
std::size_t untabbed_size(const char *text, std::size_t size) {
  std::size_t column = 0;
  for (std::size_t i = 0; i < size; ++i) {
    column += text[i] == '\t' ? tab_stop - column % tab_stop : 1;
  }
  return column;
}

// Repairs one line, without its newline and its NUL bytes already gone,
// into out, and says what it repaired. entry is room to work in. A failed
// append shows in out or entry afterwards.
void fix_line(const char *text, std::size_t size, long lineno, const char *path,
              long &count, table_bytes &entry, table_bytes &out) {
  if (size > 0 && text[size - 1] == '\r') {
    --size;
    repaired(count, path, lineno,
             "removed the carriage return of a CRLF line end");
  }
  const char *hash =
      size > 0
          ? static_cast<const char *>(std::memchr(text, devices_comment, size))
          : nullptr;
  const std::size_t data =
      hash != nullptr ? static_cast<std::size_t>(hash - text) : size;
  const std::size_t comment = size - data;
  const long tabs =
      comment_line(text, size)
          ? 0
          : static_cast<long>(std::count(text, text + data, '\t'));
  const auto piece = static_cast<std::size_t>(devices_piece_size);
  // The entry's text, as it will be written.
  entry.size = 0;
  if (tabs > 0) {
    const std::size_t wide = untabbed_size(text, data);
    // Tab stops where the line, or once its comment is moved the entry,
    // still fits in a piece.
    const bool stops =
        wide + comment <= piece || (comment > 0 && wide <= piece);
    untab(text, data, stops, entry);
    repaired(count, path, lineno, "replaced %ld tab%s by spaces", tabs,
             plural(tabs));
  } else {
    (void)bytes_append(entry, text, data);
  }
  // The entry without the spaces between it and its comment.
  std::size_t kept = entry.size;
  while (kept > 0 && entry.data[kept - 1] == ' ') {
    --kept;
  }
  // What comes before a line's first comment character holds no comment,
  // so it is an entry as soon as it holds more than spaces.
  if (comment > 0 && kept > 0 && entry.size + comment > piece &&
      kept <= piece) {
    (void)bytes_append(out, hash, comment);
    (void)bytes_append(out, "\n", 1);
    (void)bytes_append(out, entry.data, kept);
    repaired(count, path, lineno,
             "moved the trailing comment onto a line of its own above the "
             "entry");
  } else {
    (void)bytes_append(out, entry.data, entry.size);
    (void)bytes_append(out, hash, comment);
  }
}

}  // namespace

long fix_table(const table_bytes &in, table_bytes &out, const char *path) {
  long count = 0;
  const char *p = in.data;
  const char *const end = in.data + in.size;
  if (in.size >= devices_byte_order_mark_size &&
      std::memcmp(p, devices_byte_order_mark, devices_byte_order_mark_size) ==
          0) {
    p += devices_byte_order_mark_size;
    repaired(count, path, 1,
             "removed the UTF-8 byte-order mark at the start of the file");
  }
  table_bytes line{};
  table_bytes entry{};
  for (long lineno = 1; p < end && !out.failed; ++lineno) {
    const auto *newline = static_cast<const char *>(
        std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const char *line_end = newline != nullptr ? newline : end;
    // The NUL bytes go first: the lookup reads nothing of a line past one.
    line.size = 0;
    long nuls = 0;
    for (const char *q = p; q < line_end;) {
      const auto *nul = static_cast<const char *>(
          std::memchr(q, '\0', static_cast<std::size_t>(line_end - q)));
      const char *stop = nul != nullptr ? nul : line_end;
      (void)bytes_append(line, q, static_cast<std::size_t>(stop - q));
      nuls += nul != nullptr ? 1 : 0;
      q = nul != nullptr ? nul + 1 : line_end;
    }
    if (nuls > 0) {
      repaired(count, path, lineno, "removed %ld NUL byte%s", nuls,
               plural(nuls));
    }
    fix_line(line.data, line.size, lineno, path, count, entry, out);
    if (newline != nullptr) {
      (void)bytes_append(out, "\n", 1);
    }
    // A failed append anywhere makes the result void.
    out.failed = out.failed || line.failed || entry.failed;
    p = line_end + (newline != nullptr ? 1 : 0);
  }
  bytes_free(line);
  bytes_free(entry);
  if (out.failed) {
    errno = ENOMEM;
    return -1;
  }
  return count;
}

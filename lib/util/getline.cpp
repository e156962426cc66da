// The line reader: the next meaningful piece of a stream, read through the
// C library's line read, cut at its comment and trimmed.

#include <cerrno>
#include <cstring>

#include "reader_scan.h"
#include "util.h"

namespace {

using util_reader_scan::comment_after;
using util_reader_scan::hides_text;

// What a call returns on arguments it refuses, out of the way of the
// reading.
[[gnu::cold, gnu::noinline]] int refuse() {
  errno = EINVAL;
  return -1;
}

// What a call returns when a read gives nothing: 1 at the end of input, -1
// on a failure, where the stream's error indicator is set or, when the
// read gave no reason, neither is.
[[gnu::cold, gnu::noinline]] int end_of_input(std::FILE *fp, char *buffer) {
  buffer[0] = '\0';
  return feof_unlocked(fp) != 0 && ferror_unlocked(fp) == 0 ? 1 : -1;
}

// Says in pos where the piece that fgets has just read into buffer, of
// size bytes, lies in its line, and returns the terminator fgets wrote.
// fgets gives no length, and a NUL byte in the input hides the end of the
// piece from strlen: over a fill of newlines, the last zero byte in the
// buffer is that terminator.
[[gnu::always_inline]] inline const char *place_piece(const char *buffer,
                                                      int size,
                                                      util_position &pos) {
  const auto *terminator = static_cast<const char *>(
      memrchr(buffer, '\0', static_cast<std::size_t>(size)));
  const long length = terminator - buffer;
  if (pos.next_column == 0) {
    ++pos.line;
    pos.column = 1;
    pos.line_comment = 0;
  } else {
    pos.column = pos.next_column;
  }
  // A read that returns a piece has read at least one byte.
  pos.next_column = buffer[length - 1] == '\n' ? 0 : pos.column + length;
  return terminator;
}

// Says in pos where the text of the piece in buffer was cut, at cut: at a
// comment, when commented, or at a NUL byte that hides text after it.
[[gnu::always_inline]] inline void place_cut(const char *buffer,
                                             const char *cut,
                                             const char *terminator,
                                             bool commented, char comment,
                                             util_position &pos) {
  // The text ends at a NUL byte where it ends short of the terminator
  // without a comment character.
  const bool nul = !commented && cut != terminator;
  if (pos.line_comment == 0 && (commented || nul)) {
    pos.line_comment =
        commented
            ? pos.column + (cut - buffer)
            : comment_after(buffer, static_cast<std::size_t>(cut - buffer),
                            static_cast<std::size_t>(terminator - buffer),
                            comment, pos.column);
  }
  pos.nul_cut = nul && hides_text(cut + 1, terminator, comment)
                    ? pos.column + (cut - buffer)
                    : 0;
}

// The one reading of a line, for both entry points. With pos null it does
// exactly what utilGetLine promises; with pos it also tracks where each
// piece lies in its file. Inlined into each entry point, so that
// utilGetLine carries none of the position work.
[[gnu::always_inline]] inline int read_line(std::FILE *fp, char *buffer,
                                            int buflen, char comment,
                                            int *lineno, util_position *pos) {
  // A piece is read into buflen - 1 bytes, so buflen 2 leaves room for no
  // character at all: such a read would deliver nothing forever.
  if (fp == nullptr || buffer == nullptr || buflen < 3) {
    return refuse();
  }
  // The unlocked calls do what the plain ones do without taking the
  // stream's lock, which costs more than the rest of a short line's work.
  // The indicators are tested, which costs no call, and cleared only when
  // one is set: a stream being read has neither.
  if (feof_unlocked(fp) != 0 || ferror_unlocked(fp) != 0) {
    clearerr_unlocked(fp);
  }
  buffer[0] = '\0';
  const int size = buflen - 1;
  for (;;) {
    if (pos != nullptr) {
      // The fill that place_piece finds the terminator past.
      std::memset(buffer, '\n', static_cast<std::size_t>(size));
    }
    if (fgets_unlocked(buffer, size, fp) == nullptr) {
      return end_of_input(fp, buffer);
    }
    if (lineno != nullptr) {
      ++*lineno;
    }
    const char *terminator =
        pos != nullptr ? place_piece(buffer, size, *pos) : nullptr;
    // One scan finds the comment or, failing that, the end of the text.
    char *end = strchrnul(buffer, comment);
    const bool commented = comment != '\0' && *end == comment;
    char *const cut = end;
    if (pos != nullptr) {
      place_cut(buffer, cut, terminator, commented, comment, *pos);
    }
    while (end > buffer && (end[-1] == ' ' || end[-1] == '\n')) {
      --end;
    }
    *end = '\0';
    if (end > buffer) {
      if (pos != nullptr) {
        pos->comment = commented ? pos->column + (cut - buffer) : 0;
      }
      return 0;
    }
  }
}

}  // namespace

int utilGetLine(std::FILE *fp, char *buffer, int buflen, char comment,
                int *lineno) {
  return read_line(fp, buffer, buflen, comment, lineno, nullptr);
}

int util_getline(std::FILE *fp, char *buffer, int buflen, char comment,
                 int *lineno) {
  return utilGetLine(fp, buffer, buflen, comment, lineno);
}

int util_getline_at(std::FILE *fp, char *buffer, int buflen, char comment,
                    util_position *pos) {
  if (pos == nullptr) {
    errno = EINVAL;
    return -1;
  }
  return read_line(fp, buffer, buflen, comment, nullptr, pos);
}

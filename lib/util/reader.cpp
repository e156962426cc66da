// The block reader: util_getline's lines, read from a buffer of the
// reader's own that the stream fills a block at a time.

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "reader_scan.h"
#include "util.h"

namespace {

using util_reader_scan::comment_after;
using util_reader_scan::hides_text;
using util_reader_scan::piece_ends;

// Ends the reading of the piece that a failed read cut short, which is
// dropped, as fgets drops it.
int fail(util_reader *r) {
  r->failed = false;
  r->next = r->end;
  return -1;
}

// Moves the bytes not yet read into a piece to the start of the block, and
// reads the next block after them, clearing the indicators first as
// util_getline does on every call. Returns 0 when bytes came, or what the
// call that needed them returns: 1 at the end of input, -1 when the read
// failed, now or, having given bytes, last time, or when the stream gave
// more than the limit.
[[gnu::noinline]] int refill(util_reader *r) {
  if (r->failed) {
    return fail(r);
  }
  const std::size_t rest = r->end - r->next;
  std::memmove(r->block, r->block + r->next, rest);
  r->next = 0;
  r->end = rest;
  if (feof_unlocked(r->fp) != 0 || ferror_unlocked(r->fp) != 0) {
    clearerr_unlocked(r->fp);
  }
  // Near the limit, the one byte asked past it tells a stream that holds
  // more from one that ends there.
  const std::size_t want =
      r->left < util_reader_block_size ? r->left + 1 : util_reader_block_size;
  const std::size_t got = fread_unlocked(r->block + rest, 1, want, r->fp);
  if (got > r->left) {
    r->left = 0;
    errno = EFBIG;
    return fail(r);
  }
  r->left -= got;
  r->end += got;
  // A read that gives fewer bytes than asked has met the end of input or
  // failed, which only the indicators tell apart. From the cleared
  // indicators a read sets the end-of-file one only when it met the end,
  // and never with the error one; one that set neither failed.
  const bool ended = feof_unlocked(r->fp) != 0;
  if (got == 0) {
    return ended ? 1 : fail(r);
  }
  r->failed = got < want && !ended;
  return 0;
}

// Copies the size bytes at from to `to`, in blocks of sixteen or less that
// may overlap and so never pass the copy's end: memcpy would take a call.
inline void copy_text(char *to, const char *from, std::size_t size) {
  if (size >= 16) {
    for (std::size_t i = 0; i + 16 < size; i += 16) {
      std::memcpy(to + i, from + i, 16);
    }
    std::memcpy(to + size - 16, from + size - 16, 16);
  } else if (size >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + size - 8, from + size - 8, 8);
  } else if (size >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + size - 4, from + size - 4, 4);
  } else if (size > 0) {
    to[0] = from[0];
    to[size / 2] = from[size / 2];
    to[size - 1] = from[size - 1];
  }
}

// Says in pos where the piece at p, whose ends are e, lies, as
// util_getline_at says of the piece it reads, and returns the column of
// the byte that ends its text. Skipped pieces move pos too: they count as
// lines and columns, and a comment in one is the line's comment.
inline long place(util_position *pos, const char *p, const piece_ends &e,
                  char comment, bool &commented) {
  if (pos->next_column == 0) {
    ++pos->line;
    pos->column = 1;
    pos->line_comment = 0;
  } else {
    pos->column = pos->next_column;
  }
  pos->next_column = e.newline ? 0 : pos->column + static_cast<long>(e.piece);
  const long cut = pos->column + static_cast<long>(e.text);
  // The text ends at the piece's end, or at its newline, a comment
  // character or a NUL byte, the first of them; a comment character of NUL
  // is none, and one of the newline is a comment.
  const bool stopped = e.text < e.piece;
  commented = comment != '\0' && stopped && p[e.text] == comment;
  const bool nul = !commented && stopped && p[e.text] == '\0';
  if (pos->line_comment == 0 && (commented || nul)) {
    pos->line_comment =
        commented ? cut
                  : comment_after(p, e.text, e.piece, comment, pos->column);
  }
  pos->nul_cut =
      nul && hides_text(p + e.text + 1, p + e.piece, comment) ? cut : 0;
  return cut;
}

// Takes the piece at p, whose ends are e, out of the block, counting it,
// and its text, trimmed, into buffer; with pos not null, says where it
// lies. Returns the text's size.
inline std::size_t take(util_reader *r, char *buffer, const char *p,
                        const piece_ends &e, int *lineno, util_position *pos) {
  // Only a call that says where a piece lies keeps where it begins.
  if (pos != nullptr) {
    r->last = r->next;
  }
  r->next += e.piece;
  if (lineno != nullptr) {
    ++*lineno;
  }
  bool commented = false;
  const long cut = pos != nullptr ? place(pos, p, e, r->comment, commented) : 0;
  // The text holds no newline, so the trim has only spaces to drop.
  std::size_t size = e.text;
  while (size > 0 && p[size - 1] == ' ') {
    --size;
  }
  copy_text(buffer, p, size);
  buffer[size] = '\0';
  if (pos != nullptr && size > 0) {
    pos->comment = commented ? cut : 0;
  }
  return size;
}

// The next line when the bytes held end inside a piece: they are read on
// from the stream, until the end of input makes them the last piece.
[[gnu::noinline]] int line_after_refill(util_reader *r, char *buffer,
                                        int *lineno, util_position *pos) {
  bool ended = false;
  for (;;) {
    const char *p = r->block + r->next;
    const std::size_t held = r->end - r->next;
    const std::size_t limit = held < r->piece ? held : r->piece;
    const piece_ends e = util_reader_scan::scan(p, limit, r->comment);
    if (!e.newline && limit < r->piece && !ended) {
      const int status = refill(r);
      if (status < 0) {
        buffer[0] = '\0';
        r->closed = false;
        return -1;
      }
      ended = status == 1;
      continue;
    }
    if (held == 0) {
      buffer[0] = '\0';
      r->closed = false;
      return 1;
    }
    if (take(r, buffer, p, e, lineno, pos) > 0) {
      r->closed = e.newline || e.piece == r->piece;
      return 0;
    }
  }
}

// The next line into buffer, for both entry points. Inlined into each, so
// that util_reader_line carries none of the position work.
[[gnu::always_inline]] inline int next_line(util_reader *r, char *buffer,
                                            int *lineno, util_position *pos) {
  for (;;) {
    const char *p = r->block + r->next;
    const std::size_t held = r->end - r->next;
    const std::size_t limit = held < r->piece ? held : r->piece;
    const piece_ends e = util_reader_scan::scan(p, limit, r->comment);
    // A piece that neither ends in a newline nor fills a piece may go on
    // in the next block.
    if (!e.newline && limit < r->piece) {
      return line_after_refill(r, buffer, lineno, pos);
    }
    if (take(r, buffer, p, e, lineno, pos) > 0) {
      r->closed = true;
      return 0;
    }
  }
}

}  // namespace

int util_reader_start(util_reader *r, std::FILE *fp, char *buffer, int buflen,
                      char comment) {
  if (r == nullptr || fp == nullptr || buffer == nullptr || buflen < 3 ||
      buflen > util_reader_max_buflen) {
    errno = EINVAL;
    return -1;
  }
  r->fp = fp;
  r->buffer = buffer;
  r->piece = static_cast<std::size_t>(buflen) - 2;
  r->comment = comment;
  r->failed = false;
  r->closed = false;
  r->last = 0;
  r->next = 0;
  r->end = 0;
  r->left = SIZE_MAX;
  return 0;
}

int util_reader_limit(util_reader *r, std::size_t most) {
  if (r == nullptr) {
    errno = EINVAL;
    return -1;
  }
  r->left = most;
  return 0;
}

int util_reader_line(util_reader *r, int *lineno) {
  return next_line(r, r->buffer, lineno, nullptr);
}

int util_reader_line_at(util_reader *r, char *buffer, util_position *pos) {
  return next_line(r, buffer, nullptr, pos);
}

const char *util_reader_piece(const util_reader *r, std::size_t *size) {
  *size = r->next - r->last;
  return r->block + r->last;
}

int util_reader_stop(util_reader *r) {
  const std::size_t ahead = r->end - r->next;
  r->next = r->end;
  r->failed = false;
  if (ahead > 0) {
    return std::fseek(r->fp, -static_cast<long>(ahead), SEEK_CUR) == 0 ? 0 : -1;
  }
  // The stream stands where the last piece ended, and a block read may
  // have met the end of input or a failure there, which the fgets that
  // read a closed piece would not have met.
  if (r->closed) {
    clearerr_unlocked(r->fp);
  }
  return 0;
}

#ifndef KOVA_LIB_UTIL_UTIL_H
#define KOVA_LIB_UTIL_UTIL_H

// The utility library: a reader of the meaningful lines of a stream, cut at
// a comment character and trimmed, and ASCII case mapping in place.

#include <cstddef>
#include <cstdio>

// Reads the next meaningful line of fp into buffer, a text of buflen bytes.
// Everything from the first `comment` character on is dropped (0: lines have
// no comments), then trailing spaces and newlines; lines left empty are
// passed over. A line longer than buflen - 2 characters arrives in pieces,
// each handled as a line of its own. When lineno is not null, it goes up by
// one for every piece read, skipped ones included.
//
// Returns 0 with a non-empty text in buffer, 1 at end of input with buffer
// empty, or -1: with errno EINVAL and buffer untouched when fp or buffer is
// null or buflen is below 3, or with buffer empty when the stream failed.
// The caller opens, positions and closes fp, which is read without taking
// its lock: no other thread may use it during the call.
int utilGetLine(std::FILE *fp, char *buffer, int buflen, char comment,
                int *lineno);

// The same as utilGetLine.
int util_getline(std::FILE *fp, char *buffer, int buflen, char comment,
                 int *lineno);

// Where util_getline_at found the line it delivered. Start with all zero
// for a stream at the start of its file, and keep passing the same record.
struct util_position {
  long line;    // the physical line, counting from 1
  long column;  // the column of the text's first byte in it, from 1
  // The column of the comment character that cut the text, 0 when none did.
  long comment;
  // Where the next piece begins: 0 at the start of a line, else the column
  // in the line that the piece just read did not finish.
  long next_column;
  // The column of a NUL byte that ended the text early: the piece's first
  // NUL byte, when a byte other than white space or NUL follows it on the
  // piece before any comment character; 0 otherwise. The text leaves out
  // everything from such a byte on, as it does from a comment.
  long nul_cut;
  // The column of the first comment character of this line, in the pieces
  // read so far, skipped ones included: one that cut a piece's text, or one
  // after the NUL byte that cut it; 0 when there is none.
  long line_comment;
};

// The same as utilGetLine, and also says in pos where the text it delivers
// lies in the file: a piece of a long line has the line's number and its
// own column. Returns -1 with errno EINVAL when pos is null. Columns count
// bytes; pos is meaningful only after a result of 0.
int util_getline_at(std::FILE *fp, char *buffer, int buflen, char comment,
                    util_position *pos);

// A line reader that delivers what util_getline delivers, call after call,
// the same texts with the same results and counts, but reads its stream a
// block at a time into a buffer of its own, and finds each piece's end,
// its comment and its NUL bytes in one scan of that buffer. Between
// util_reader_start and util_reader_stop the stream stands ahead of the
// lines delivered, and nothing else may use it; util_reader_stop puts it
// where util_getline would have left it. It waits for a whole block, or
// the end of input, where util_getline waits for a line.

// The most bytes a block read gives, and the largest buflen a reader takes.
constexpr std::size_t util_reader_block_size = std::size_t{1} << 16;
constexpr int util_reader_max_buflen = 4096;

struct util_reader {
  std::FILE *fp;
  char *buffer;
  std::size_t piece;  // the most characters of a piece: buflen - 2
  char comment;
  // A read failed after giving some bytes: the call that needs more
  // reports it.
  bool failed;
  // The last call delivered a piece that its newline or its size ended,
  // which fgets reads without meeting the end of input that a block read
  // may have met.
  bool closed;
  // Where in block the piece that util_reader_line_at delivered last
  // begins.
  std::size_t last;
  std::size_t next;  // where in block the next piece begins
  std::size_t end;   // where in block the bytes read end
  std::size_t left;  // the bytes the stream may still give, of the limit
  // The start of a piece that a block did not hold whole, then a block
  // read, then room for the scan's last 64 bytes.
  char block[util_reader_max_buflen + util_reader_block_size + 64];
};

// Starts reading fp as util_getline(fp, buffer, buflen, comment, ...)
// would, each line into buffer. Returns 0, or -1 with errno EINVAL and
// nothing read when r, fp or buffer is null or buflen is below 3 or above
// util_reader_max_buflen. The caller keeps r and buffer until it stops.
int util_reader_start(util_reader *r, std::FILE *fp, char *buffer, int buflen,
                      char comment);

// Makes the started reader r read at most most bytes more of its stream,
// which bounds what a stream without end costs: where the stream holds
// more, the call that needs bytes past them reads one, and returns -1 with
// errno EFBIG, the piece in progress dropped as a failed read drops it; so
// does each call after it while the stream gives more. A reader starts
// with no limit. Returns 0, or -1 with errno EINVAL when r is null.
int util_reader_limit(util_reader *r, std::size_t most);

// The next meaningful line of a started reader, into its buffer: the
// result, text and count that the next call of util_getline would give,
// lineno null or not. A read that fails ends the reading at the piece it
// cuts short, which util_getline too drops unless the read failed with
// EAGAIN.
int util_reader_line(util_reader *r, int *lineno);

// The same as util_reader_line without a count, into buffer, which has the
// buflen the reader started with, in place of the buffer it started with,
// and also says in pos where the text lies in the file: what the next call
// of util_getline_at would give, pos included. buffer and pos are not null;
// pos is meaningful only after a result of 0.
int util_reader_line_at(util_reader *r, char *buffer, util_position *pos);

// The piece that the last call of util_reader_line_at delivered, as the
// stream held it: every byte of it, its comment and NUL bytes and trailing
// spaces included, up to and with its newline when it has one. size
// receives how many. The bytes stay until the next call.
const char *util_reader_piece(const util_reader *r, std::size_t *size);

// Stops a started reader and puts its stream just past the last piece
// read, with the indicators util_getline would leave. Returns 0, or -1
// when the stream cannot be moved back, with errno from fseek.
int util_reader_stop(util_reader *r);

// Lower-case (util_lcase) or upper-case (util_ucase) the ASCII letters of the
// text c in place; every other byte stays. Returns c, or null with errno
// EINVAL when c is null.
char *util_lcase(char *c);
char *util_ucase(char *c);

#endif  // KOVA_LIB_UTIL_UTIL_H

#ifndef KOVA_LIB_UTIL_UTIL_H
#define KOVA_LIB_UTIL_UTIL_H

// The utility library: a reader of the meaningful lines of a stream, cut at
// a comment character and trimmed, and ASCII case mapping in place.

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
  // The column of the first comment character that cut a piece of this
  // line, in the pieces read so far, skipped ones included; 0 when none has.
  long line_comment;
};

// The same as utilGetLine, and also says in pos where the text it delivers
// lies in the file: a piece of a long line has the line's number and its
// own column. Returns -1 with errno EINVAL when pos is null. Columns count
// bytes; pos is meaningful only after a result of 0.
int util_getline_at(std::FILE *fp, char *buffer, int buflen, char comment,
                    util_position *pos);

// Lower-case (util_lcase) or upper-case (util_ucase) the ASCII letters of the
// text c in place; every other byte stays. Returns c, or null with errno
// EINVAL when c is null.
char *util_lcase(char *c);
char *util_ucase(char *c);

#endif  // KOVA_LIB_UTIL_UTIL_H

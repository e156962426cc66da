#ifndef KOVA_LIB_UTIL_UTIL_H
#define KOVA_LIB_UTIL_UTIL_H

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
// The caller opens, positions and closes fp.
int utilGetLine(std::FILE *fp, char *buffer, int buflen, char comment,
                int *lineno);

// The same as utilGetLine.
int util_getline(std::FILE *fp, char *buffer, int buflen, char comment,
                 int *lineno);

// Lower-case (util_lcase) or upper-case (util_ucase) the ASCII letters of the
// text c in place; every other byte stays. Returns c, or null with errno
// EINVAL when c is null.
char *util_lcase(char *c);
char *util_ucase(char *c);

#endif  // KOVA_LIB_UTIL_UTIL_H

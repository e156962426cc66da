#include <cerrno>
#include <cstring>

#include "util.h"

int utilGetLine(std::FILE *fp, char *buffer, int buflen, char comment,
                int *lineno) {
  // A piece is read into buflen - 1 bytes, so buflen 2 leaves room for no
  // character at all: such a read would deliver nothing forever.
  if (fp == nullptr || buffer == nullptr || buflen < 3) {
    errno = EINVAL;
    return -1;
  }
  // The unlocked calls do what the plain ones do without taking the
  // stream's lock, which costs more than the rest of a short line's work.
  clearerr_unlocked(fp);
  buffer[0] = '\0';
  for (;;) {
    if (fgets_unlocked(buffer, buflen - 1, fp) == nullptr) {
      buffer[0] = '\0';
      return feof_unlocked(fp) != 0 && ferror_unlocked(fp) == 0 ? 1 : -1;
    }
    if (lineno != nullptr) {
      ++*lineno;
    }
    // One scan finds the comment or, failing that, the end of the text.
    char *end = strchrnul(buffer, comment);
    while (end > buffer && (end[-1] == ' ' || end[-1] == '\n')) {
      --end;
    }
    *end = '\0';
    if (end > buffer) {
      return 0;
    }
  }
}

int util_getline(std::FILE *fp, char *buffer, int buflen, char comment,
                 int *lineno) {
  return utilGetLine(fp, buffer, buflen, comment, lineno);
}

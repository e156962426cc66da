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
  std::clearerr(fp);
  buffer[0] = '\0';
  for (;;) {
    if (fgets_unlocked(buffer, buflen - 1, fp) == nullptr) {
      buffer[0] = '\0';
      return std::feof(fp) != 0 && std::ferror(fp) == 0 ? 1 : -1;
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

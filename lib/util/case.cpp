#include <cerrno>

#include "util.h"

namespace {

// The system never selects a locale, and in the POSIX locale the letters
// <cctype> classifies and maps are exactly the ASCII ones, 'a' - 'A' apart.
// Testing the range here gives the same result without a library call per
// byte, and leaves the high bytes as they are whatever the locale.
constexpr char case_distance = 'a' - 'A';

inline char *fold(char *c, char first, char last, int shift) {
  if (c == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  // Every byte is rewritten, shifted or not: names mix cases at random,
  // and a branch on each letter's case would mostly be mispredicted.
  for (char *p = c; *p != '\0'; ++p) {
    const int in_range = *p >= first && *p <= last;
    *p = static_cast<char>(*p + in_range * shift);
  }
  return c;
}

}  // namespace

char *util_lcase(char *c) { return fold(c, 'A', 'Z', case_distance); }

char *util_ucase(char *c) { return fold(c, 'a', 'z', -case_distance); }

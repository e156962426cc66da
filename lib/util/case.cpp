// The ASCII case mapping of a text, in place, which no locale changes.

#include <cerrno>

#include "util.h"

namespace {

// The ASCII letters differ from their other case in one bit. Testing each
// byte's range maps them and nothing else whatever the locale, where
// <cctype> would follow the locale, and takes no library call per byte.
constexpr unsigned char case_bit = 'a' ^ 'A';

inline char *fold(char *c, unsigned char first, unsigned char last) {
  if (c == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  for (char *p = c; *p != '\0'; ++p) {
    const auto byte = static_cast<unsigned char>(*p);
    if (byte >= first && byte <= last) {
      *p = static_cast<char>(byte ^ case_bit);
    }
  }
  return c;
}

}  // namespace

char *util_lcase(char *c) { return fold(c, 'A', 'Z'); }

char *util_ucase(char *c) { return fold(c, 'a', 'z'); }

#include <cctype>
#include <cerrno>

#include "util.h"

namespace {

enum class to_case { lower, upper };

// Each byte goes to <cctype> as an unsigned char: a negative char is
// undefined there, and the high bytes must come back as they were.
inline char *fold(char *c, to_case target) {
  if (c == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  for (char *p = c; *p != '\0'; ++p) {
    const int byte = static_cast<unsigned char>(*p);
    if (target == to_case::lower ? std::isupper(byte) != 0
                                 : std::islower(byte) != 0) {
      *p = static_cast<char>(target == to_case::lower ? std::tolower(byte)
                                                      : std::toupper(byte));
    }
  }
  return c;
}

}  // namespace

char *util_lcase(char *c) { return fold(c, to_case::lower); }

char *util_ucase(char *c) { return fold(c, to_case::upper); }

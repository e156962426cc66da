// Fuzzes case folding with random bytes. The input is the text; a NUL byte
// in it ends the text there, and the bytes after it must stay as they were.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "line_model.h"
#include "util.h"

namespace {

void check(bool ok, const char *what) {
  if (!ok) {
    (void)std::fprintf(stderr, "case_fuzz: %s\n", what);
    std::abort();
  }
}

// Folds a copy of input (its terminator included, so the bytes behind a NUL
// go along) and checks the fold against the ASCII mapping, byte by byte.
std::string fold_and_check(const std::string &input, char *(*fold)(char *),
                           char (*expected)(char)) {
  std::string text = input;
  char *const result = fold(text.data());
  check(result == text.data(), "the text's own pointer did not come back");
  const std::size_t length = std::strlen(input.c_str());
  for (std::size_t i = 0; i < input.size(); ++i) {
    const char want = i < length ? expected(input[i]) : input[i];
    check(text[i] == want, i < length ? "a byte was folded wrongly"
                                      : "a byte behind the terminator changed");
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  const std::string input(reinterpret_cast<const char *>(data), size);
  const std::string lower = fold_and_check(input, util_lcase, ascii_lower);
  const std::string upper = fold_and_check(input, util_ucase, ascii_upper);
  check(fold_and_check(lower, util_ucase, ascii_upper) == upper,
        "upper-casing the lower-cased text differs");
  check(fold_and_check(upper, util_lcase, ascii_lower) == lower,
        "lower-casing the upper-cased text differs");
  if (size == 0) {
    errno = 0;
    check(util_lcase(nullptr) == nullptr && errno == EINVAL,
          "util_lcase accepted null");
    errno = 0;
    check(util_ucase(nullptr) == nullptr && errno == EINVAL,
          "util_ucase accepted null");
  }
  return 0;
}

/*
 * Checks that util_lcase and util_ucase change the ASCII letters alone, in place, up to the first
 * NUL. A table gives both mappings of an input, a sweep over lengths compares with a mapping
 * worked out character by character, and two short tests cover the terminator and a null pointer.
 * The functions write into the caller's storage, so each mapping starts from its own copy.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "util.h"

namespace {

// Every byte from 0x80 to 0xFF, which no case mapping may touch.
std::string high_bytes() {
  std::string bytes;
  // The counter is an int because an unsigned char could not pass 0xFF and the loop would never
  // end.
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    bytes += static_cast<char>(byte);
  }
  return bytes;
}

struct case_row {
  const char *name;
  std::string input;
  std::string lower;
  std::string upper;
};

const case_row case_rows[] = {
    {"mixed letters, digits and punctuation", "AbC1-Z", "abc1-z", "ABC1-Z"},
    {"empty text", "", "", ""},
    {"neighbours of the letters stay", "@[`{", "@[`{", "@[`{"},
    {"whitespace and control bytes stay", " \t\r\n\x01\x7f", " \t\r\n\x01\x7f",
     " \t\r\n\x01\x7f"},
    {"high bytes stay", high_bytes(), high_bytes(), high_bytes()},
    {"high bytes between letters", "A\xC9z\xE9", "a\xC9z\xE9", "A\xC9Z\xE9"},
};

TEST(Case, FoldsExactlyTheAsciiLetters) {
  for (const case_row &row : case_rows) {
    SCOPED_TRACE(row.name);
    std::string lower = row.input;
    EXPECT_EQ(util_lcase(lower.data()), lower.data());
    EXPECT_EQ(lower, row.lower);

    std::string upper = row.input;
    EXPECT_EQ(util_ucase(upper.data()), upper.data());
    EXPECT_EQ(upper, row.upper);
  }
}

// Every length up to past two words, with bytes of every kind in every
// place, folds whole and leaves the bytes after the terminator alone.
TEST(Case, FoldsTextsOfEveryLengthUpToTheTerminator) {
  const std::string letters = "AzB@yC[xD`wE{vF\xC1uGtH";
  for (std::size_t length = 0; length <= letters.size(); ++length) {
    SCOPED_TRACE("length " + std::to_string(length));
    const std::string text = letters.substr(0, length);
    std::string lower_want;
    std::string upper_want;
    for (const char c : text) {
      // Adding 32 reaches the result by another way than the bit flip in fold: 'A' is 65 and
      // becomes 97, 'a'.
      lower_want += c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
      upper_want += c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    }
    // The length is given because construction from the pointer alone would stop at the leading
    // NUL and leave the tail empty.
    const std::string tail("\0QqQqQqQqQ", 10);
    std::string lower = text + tail;
    util_lcase(lower.data());
    EXPECT_EQ(lower, lower_want + tail);
    std::string upper = text + tail;
    util_ucase(upper.data());
    EXPECT_EQ(upper, upper_want + tail);
  }
}

TEST(Case, StopsAtTheTerminator) {
  char text[] = "AB\0CD";
  util_lcase(text);
  // The array has 6 bytes with its own terminator, so 5 are compared, the untouched "CD" among
  // them.
  EXPECT_EQ(std::string(text, sizeof text - 1), std::string("ab\0CD", 5));
}

TEST(Case, RejectsANullText) {
  for (char *(*fold)(char *) : {util_lcase, util_ucase}) {
    errno = 0;
    EXPECT_EQ(fold(nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
  }
}

}  // namespace

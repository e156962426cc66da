#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "util.h"

namespace {

// Every byte from 0x80 to 0xFF, which no case mapping may touch.
std::string high_bytes() {
  std::string bytes;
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

TEST(Case, StopsAtTheTerminator) {
  char text[] = "AB\0CD";
  util_lcase(text);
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

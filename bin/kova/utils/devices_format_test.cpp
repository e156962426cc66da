// The speed conversion of the Devices format, against strtol(..., 10),
// whose results it promises, and against the values written out; and the
// readings of a field of a line, which load past its end.

#include "devices_format.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct speed_row {
  const char *name;
  std::string text;
  long value;
  std::size_t converted;  // bytes up to the end pointer
  bool clamped;           // errno becomes ERANGE
};

const speed_row speed_rows[] = {
    {"digits", "9600", 9600, 4, false},
    {"digits then a letter", "100x", 100, 3, false},
    {"no digits", "fast", 0, 0, false},
    {"empty", "", 0, 0, false},
    {"negative", "-5", -5, 2, false},
    {"plus sign", "+7", 7, 2, false},
    {"minus zero", "-0", 0, 2, false},
    {"a sign alone", "-", 0, 0, false},
    {"two signs", "+-1", 0, 0, false},
    {"white space then a sign alone", "\t+", 0, 0, false},
    {"leading white space of every kind", " \t\n\v\f\r42", 42, 8, false},
    {"space after the sign", "- 1", 0, 0, false},
    {"trailing carriage return", "115200\r", 115200, 6, false},
    {"leading zeros", "0000000000000000000000012", 12, 25, false},
    {"a byte above the digits", "12:", 12, 2, false},
    {"a byte below the digits", "12/", 12, 2, false},
    {"a high byte", "3\xB9", 3, 1, false},
    {"the largest long", "9223372036854775807", LONG_MAX, 19, false},
    {"one past the largest", "9223372036854775808", LONG_MAX, 19, true},
    {"the largest times ten", "92233720368547758070", LONG_MAX, 20, true},
    {"far past the largest", std::string(200, '9') + "x", LONG_MAX, 200, true},
    {"the smallest long", "-9223372036854775808", LONG_MIN, 20, false},
    {"one below the smallest", "-9223372036854775809", LONG_MIN, 20, true},
    {"far below the smallest", "-" + std::string(40, '1'), LONG_MIN, 41, true},
    {"a value that wraps to a small one", "18446744073709551617", LONG_MAX, 20,
     true},
};

TEST(DevicesSpeed, ConvertsAsStrtolDoes) {
  for (const speed_row &row : speed_rows) {
    SCOPED_TRACE(row.name);
    const char *text = row.text.c_str();
    char *end = nullptr;
    errno = 0;
    const long value = devices_speed(text, &end);
    const int error = errno;
    EXPECT_EQ(value, row.value);
    EXPECT_EQ(static_cast<std::size_t>(end - text), row.converted);
    EXPECT_EQ(error, row.clamped ? ERANGE : 0);

    char *strtol_end = nullptr;
    errno = 0;
    EXPECT_EQ(value, std::strtol(text, &strtol_end, 10));
    EXPECT_EQ(end, strtol_end);
    EXPECT_EQ(error, errno);

    // Without an end pointer, the value is the same.
    EXPECT_EQ(devices_speed(text, nullptr), row.value);
  }
}

TEST(DevicesSpeed, LeavesErrnoAloneUnlessClamped) {
  errno = EBADF;
  EXPECT_EQ(devices_speed("12", nullptr), 12);
  EXPECT_EQ(errno, EBADF);
}

// A field of a line as devices_split leaves it: its text at offset, then
// its terminator, then fill up to the buffer's end.
struct field_line {
  char line[devices_line_buffer];
  devices_field field;

  field_line(const std::string &text, std::size_t offset, char fill) {
    std::memset(line, fill, sizeof line);
    std::memcpy(line + offset, text.data(), text.size());
    line[offset + text.size()] = '\0';
    field = {line + offset, text.size()};
  }
};

// The furthest a field's terminator lies in the line.
constexpr auto last_terminator = static_cast<std::size_t>(devices_piece_size);

TEST(DevicesFieldSpeed, ConvertsAsTheTextIsConvertedWhereverTheFieldLies) {
  for (const speed_row &row : speed_rows) {
    if (row.text.size() > last_terminator) {
      continue;
    }
    // Digits past the terminator would change the value if they were read.
    for (const std::size_t offset :
         {std::size_t{0}, std::size_t{1}, last_terminator - row.text.size()}) {
      SCOPED_TRACE(std::string(row.name) + " at " + std::to_string(offset));
      const field_line f(row.text, offset, '9');
      errno = 0;
      EXPECT_EQ(devices_field_speed(f.line, f.field), row.value);
      EXPECT_EQ(errno, row.clamped ? ERANGE : 0);
    }
  }
}

TEST(DevicesFieldSpeed, ConvertsEveryCountOfDigitsBeforeAnyOtherByte) {
  // Each count of digits from none to past a word, ended by each kind of
  // byte the word's test tells apart.
  for (std::size_t count = 0; count <= 10; ++count) {
    for (const char end : {'\0', '/', ':', 'x', ' ', '\xB0'}) {
      std::string text;
      for (std::size_t i = 0; i < count; ++i) {
        text += static_cast<char>('9' - i % 10);
      }
      text += end;
      text += "35";
      SCOPED_TRACE(text);
      const field_line f(text, 3, '8');
      EXPECT_EQ(devices_field_speed(f.line, f.field),
                std::strtol(f.field.text, nullptr, 10));
    }
  }
}

TEST(DevicesStoreLower, StoresTheFoldedFieldAndItsTerminatorOnly) {
  // Every length a field can have, at both ends of the line, of bytes of
  // every value but NUL, with letters past the terminator that must not
  // show in the copy.
  for (std::size_t size = 0; size <= last_terminator; ++size) {
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
      text += static_cast<char>(1 + (size * 7 + i * 37) % 255);
    }
    for (const std::size_t offset : {std::size_t{0}, last_terminator - size}) {
      SCOPED_TRACE(std::to_string(size) + " bytes at " +
                   std::to_string(offset));
      const field_line f(text, offset, 'Q');
      std::vector<char> want(size + 1);
      (void)util_lcase_copy(want.data(), text.data(), size);
      // The copy may use its room past the terminator, and nothing beyond.
      constexpr char canary = '\x5A';
      std::vector<char> to(size + 1 + devices_field_room + 8, canary);
      EXPECT_EQ(devices_store_lower(to.data(), f.line, f.field), to.data());
      EXPECT_EQ(std::string(to.data(), size + 1),
                std::string(want.data(), size + 1));
      EXPECT_EQ(std::string(to.end() - 8, to.end()), std::string(8, canary));
    }
  }
}

}  // namespace

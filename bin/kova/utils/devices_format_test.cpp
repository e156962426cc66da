// The speed conversion of the Devices format, against strtol(..., 10),
// whose results it promises, and against the values written out.

#include "devices_format.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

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

}  // namespace

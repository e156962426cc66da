/*
 * Checks the positions util_getline_at reports for the texts it delivers. A string is written to a
 * temporary stream, read_all reads it to its end through one util_position, and the collected
 * texts and places are compared with a table. Further tests compare the texts with those of
 * util_getline and check that refused arguments change nothing.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "util.h"

namespace {

using namespace std::string_literals;

void close_file(std::FILE *fp) { (void)std::fclose(fp); }

using file_ptr = std::unique_ptr<std::FILE, decltype(&close_file)>;

file_ptr stream_of(const std::string &content) {
  // When tmpfile fails, the null pointer is handed on and nothing is written.
  file_ptr fp(std::tmpfile(), close_file);
  if (fp != nullptr) {
    EXPECT_EQ(std::fwrite(content.data(), 1, content.size(), fp.get()),
              content.size());
    // Besides going back to the first byte, the seek is what C requires between writing a stream
    // and reading it.
    EXPECT_EQ(std::fseek(fp.get(), 0, SEEK_SET), 0);
  }
  return fp;
}

// One delivered text and where it lies.
struct placed {
  std::string text;
  // Lines and columns count from 1; a comment of 0 means that no comment cut this piece.
  long line;
  long column;
  long comment;
};

bool operator==(const placed &a, const placed &b) {
  return a.text == b.text && a.line == b.line && a.column == b.column &&
         a.comment == b.comment;
}

std::ostream &operator<<(std::ostream &os, const placed &p) {
  return os << '"' << p.text << "\" at " << p.line << ':' << p.column
            << " comment " << p.comment;
}

std::vector<placed> read_all(const std::string &input, int buflen,
                             char comment) {
  const file_ptr fp = stream_of(input);
  std::vector<placed> got;
  util_position pos{};
  std::vector<char> buffer(static_cast<std::size_t>(buflen));
  int status = 0;
  while ((status = util_getline_at(fp.get(), buffer.data(), buflen, comment,
                                   &pos)) == 0) {
    got.push_back({buffer.data(), pos.line, pos.column, pos.comment});
  }
  EXPECT_EQ(status, 1);
  return got;
}

TEST(GetlinePositionTest, PlacesEveryTextInItsPhysicalLine) {
  const std::string long_line = std::string(126, 'a') + std::string(74, 'b');
  struct position_case {
    const char *name;
    std::string input;
    int buflen;
    std::vector<placed> expected;
  };
  // With buflen 128 a piece holds at most 126 bytes. In the row with the skipped piece, 126 spaces
  // fill the first one, so "tail # c" starts at column 127 and its '#', 5 bytes on, is at 132. In
  // the long line with a NUL byte, the first piece takes 'a', the NUL and 124 of the 130 'c',
  // which leaves 6 for column 127.
  const position_case cases[] = {
      {"skipped lines still count",
       "# c\n\n   \nabc\nd # e\n",
       128,
       {{"abc", 4, 1, 0}, {"d", 5, 1, 3}}},
      {"the pieces of a long line keep its number",
       "x\n" + long_line + "\ny\n",
       128,
       {{"x", 1, 1, 0},
        {std::string(126, 'a'), 2, 1, 0},
        {std::string(74, 'b'), 2, 127, 0},
        {"y", 3, 1, 0}}},
      {"a skipped piece still moves the column",
       std::string(126, ' ') + "tail # c\nnext\n",
       128,
       {{"tail", 1, 127, 132}, {"next", 2, 1, 0}}},
      {"a piece that ends exactly at the newline",
       std::string(126, 'a') + "\nb\n",
       128,
       {{std::string(126, 'a'), 1, 1, 0}, {"b", 2, 1, 0}}},
      {"a NUL byte hides the rest of its piece, not its end",
       "ab\0cd\nef\n"s,
       128,
       {{"ab", 1, 1, 0}, {"ef", 2, 1, 0}}},
      {"a NUL byte in a long line keeps the columns",
       "a\0"s + std::string(130, 'c') + "\n",
       128,
       {{"a", 1, 1, 0}, {"cccccc", 1, 127, 0}}},
      {"a last line without a newline",
       "a\nbc",
       128,
       {{"a", 1, 1, 0}, {"bc", 2, 1, 0}}},
      {"small buffer: pieces of three characters",
       "abcdefg\nh\n",
       5,
       {{"abc", 1, 1, 0}, {"def", 1, 4, 0}, {"g", 1, 7, 0}, {"h", 2, 1, 0}}},
  };
  for (const position_case &row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(read_all(row.input, row.buflen, '#'), row.expected);
  }
}

TEST(GetlinePositionTest, DeliversWhatTheReaderDelivers) {
  // The 300 'z' come as pieces of 126, 126 and 48, so the two readers must also agree on where
  // they split a line.
  const std::string input = "  a b # c\n\t\r\n# x\n\nlast line \r\n" +
                            std::string(300, 'z') + "\nend";
  for (const char comment : {'#', '\0'}) {
    SCOPED_TRACE(comment == '#' ? "with comments" : "without comments");
    const file_ptr plain = stream_of(input);
    std::vector<std::string> expected;
    char buffer[128];
    while (util_getline(plain.get(), buffer, sizeof buffer, comment, nullptr) ==
           0) {
      expected.emplace_back(buffer);
    }
    std::vector<std::string> got;
    for (const placed &p : read_all(input, sizeof buffer, comment)) {
      got.push_back(p.text);
    }
    EXPECT_EQ(got, expected);
  }
}

TEST(GetlinePositionTest, RefusesANullPosition) {
  const file_ptr fp = stream_of("abc\n");
  char buffer[128] = "untouched";
  errno = 0;
  EXPECT_EQ(util_getline_at(fp.get(), buffer, sizeof buffer, '#', nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
  // The arguments are checked before the buffer is emptied, so a refused call leaves its old text.
  EXPECT_STREQ(buffer, "untouched");
  util_position pos{};
  EXPECT_EQ(util_getline_at(fp.get(), buffer, 2, '#', &pos), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(pos.line, 0);
}

}  // namespace

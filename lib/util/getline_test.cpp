/*
 * Drives utilGetLine, util_getline and util_getline_at over small streams and compares every
 * delivered text, return code, count and position with expected values. The first two share a
 * signature, so the tables of lines, failing streams and refused arguments run through both by
 * function pointer. The position tests go through read_all, which gathers all deliveries of a
 * stream into placed records that are compared whole. The return code steers each loop: 0 for a
 * line, 1 for end of input, -1 for a failure or refused arguments.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "stream_of.h"
#include "util.h"

namespace {

using namespace std::string_literals;

using reader = int (*)(std::FILE *, char *, int, char, int *);

struct named_reader {
  const char *name;
  // Both readers must fit this one signature; util_getline_at takes a position in place of the
  // counter, so it has tests of its own.
  reader read;
};

const named_reader readers[] = {{"utilGetLine", utilGetLine},
                                {"util_getline", util_getline}};

struct lines_case {
  const char *name;
  // A std::string, because some inputs contain NUL bytes; those rows need the s suffix, as a plain
  // literal would end at the first NUL.
  std::string input;
  // The reader hands fgets buflen - 1 bytes and fgets keeps one for its terminator, so 128 gives
  // pieces of at most 126 characters.
  int buflen;
  char comment;
  std::vector<std::string> lines;  // what the reader delivers, in order
  // Skipped pieces count too: 126 y's, the newline left over from them and "z" make 3 pieces for
  // two delivered lines.
  int pieces;                      // pieces read before end of input
};

const lines_case lines_cases[] = {
    {"comment and the spaces before it are cut",
     "abc  # note\n",
     128,
     '#',
     {"abc"},
     1},
    {"comment-only, empty and blank lines are passed over",
     "# only a comment\n\n     \nnext\n",
     128,
     '#',
     {"next"},
     4},
    {"leading spaces stay", "  abc\n", 128, '#', {"  abc"}, 1},
    {"a trailing tab stays", "abc\t\n", 128, '#', {"abc\t"}, 1},
    {"a carriage return stays", "abc\r\n", 128, '#', {"abc\r"}, 1},
    {"a carriage return stops the trimming",
     "abc \r\n",
     128,
     '#',
     {"abc \r"},
     1},
    {"a last line without a newline comes whole",
     "first\nabc",
     128,
     '#',
     {"first", "abc"},
     2},
    {"no comment character keeps '#'",
     "abc # note\n",
     128,
     '\0',
     {"abc # note"},
     1},
    {"another comment character leaves '#' alone",
     "a#b;c\n",
     128,
     ';',
     {"a#b"},
     1},
    {"the first comment character cuts", "a#b#c\n", 128, '#', {"a"}, 1},
    {"lines come in file order",
     "one\ntwo\n\nthree\n",
     128,
     '#',
     {"one", "two", "three"},
     4},
    {"a long line comes in pieces of buflen - 2",
     std::string(200, 'x') + "\n",
     128,
     '#',
     {std::string(126, 'x'), std::string(74, 'x')},
     2},
    {"each piece is trimmed on its own",
     std::string(125, 'a') + "   b\n",
     128,
     '#',
     {std::string(125, 'a'), "  b"},
     2},
    {"a newline left over from a full piece is a blank piece",
     std::string(126, 'y') + "\nz\n",
     128,
     '#',
     {std::string(126, 'y'), "z"},
     3},
    {"a comment in a later piece cuts only that piece",
     std::string(126, 'a') + "b#c\n",
     128,
     '#',
     {std::string(126, 'a'), "b"},
     2},
    {"the smallest buffer reads one character at a time",
     "ab\n",
     3,
     '#',
     {"a", "b"},
     3},
    {"a NUL byte ends the text of its piece",
     "ab\0cd\nef\n"s,
     128,
     '#',
     {"ab", "ef"},
     2},
    {"a piece starting with NUL is passed over",
     "\0abc\nxyz\n"s,
     128,
     '#',
     {"xyz"},
     2},
    {"an empty stream", "", 128, '#', {}, 0},
    {"only newlines and spaces", "\n  \n\n", 128, '#', {}, 3},
};

// Each row is read with a counter and again without one, which the reader
// must then leave alone.
TEST(GetLine, DeliversMeaningfulLines) {
  for (const named_reader &r : readers) {
    for (const bool counted : {true, false}) {
      for (const lines_case &row : lines_cases) {
        SCOPED_TRACE(std::string(r.name) + (counted ? "" : ", no counter") +
                     ": " + row.name);
        const file_ptr fp = stream_of(row.input);
        ASSERT_NE(fp, nullptr);
        // The fill matters for the empty stream: no line is delivered there, so the empty text
        // checked at the end can only come from the reader's own write.
        std::vector<char> buffer(row.buflen, '?');
        int count = 10;  // the reader adds to the caller's start value
        int *lineno = counted ? &count : nullptr;
        for (const std::string &line : row.lines) {
          // A failed read ends the whole test here, since the buffer would hold no new line to
          // compare.
          ASSERT_EQ(
              r.read(fp.get(), buffer.data(), row.buflen, row.comment, lineno),
              0);
          EXPECT_EQ(std::string(buffer.data()), line);
        }
        EXPECT_EQ(
            r.read(fp.get(), buffer.data(), row.buflen, row.comment, lineno),
            1);
        EXPECT_STREQ(buffer.data(), "");
        // Pieces skipped after the last line are counted by the call that reports the end: the row
        // of newlines and spaces goes from 10 to 13 in that single call.
        EXPECT_EQ(count, counted ? 10 + row.pieces : 10);
        // End of input is not sticky state: a further call reads again and
        // finds the end again, without counting.
        EXPECT_EQ(
            r.read(fp.get(), buffer.data(), row.buflen, row.comment, lineno),
            1);
        EXPECT_EQ(count, counted ? 10 + row.pieces : 10);
      }
    }
  }
}

TEST(GetLine, ReadsAgainAfterTheStreamGrows) {
  std::FILE *fp = std::tmpfile();
  ASSERT_NE(fp, nullptr);
  const file_ptr guard(fp, close_file);
  char buffer[128];
  EXPECT_EQ(util_getline(fp, buffer, sizeof buffer, '#', nullptr), 1);
  ASSERT_GE(std::fputs("late\n", fp), 0);
  // On a stream open for both, C allows a write after a read that met end of file, but a read
  // after a write needs a flush or a seek first. The seek also goes back to the start of "late".
  ASSERT_EQ(std::fseek(fp, 0, SEEK_SET), 0);
  ASSERT_EQ(util_getline(fp, buffer, sizeof buffer, '#', nullptr), 0);
  EXPECT_STREQ(buffer, "late");
}

// Reading a stream opened only for writing fails and sets its error indicator without reaching end
// of file, which the reader must report as -1 and not as the end.
file_ptr write_only_stream() {
  return file_ptr(std::fopen("/dev/null", "w"), close_file);
}

// Shared between the read callback and the function that opens its stream, so only one such stream
// can be in use at a time.
int reads_done;

// Its reads give a blank line, then fail with EAGAIN, then end the input.
// fgets hands over what it read before an EAGAIN failure, so the reader
// passes the blank line over with the stream's error flag set, and then
// meets the end of input.
ssize_t blank_failure_end(void * /*cookie*/, char *data, std::size_t size) {
  switch (reads_done++) {
    case 0: {
      const std::size_t blank = std::min<std::size_t>(size, 2);
      // There is no newline among these spaces, so fgets asks for more and meets the EAGAIN
      // failure within the same call.
      std::memset(data, ' ', blank);
      return static_cast<ssize_t>(blank);
    }
    case 1:
      errno = EAGAIN;
      return -1;
    default:
      // Zero bytes mean end of file to the C library, so the end indicator is now set beside the
      // error indicator.
      return 0;
  }
}

file_ptr failure_then_end_stream() {
  // Each stream must start at the blank read. Without this reset the second reader would meet the
  // end at once and return 1 instead of -1.
  reads_done = 0;
  const cookie_io_functions_t io = {blank_failure_end, nullptr, nullptr,
                                    nullptr};
  return file_ptr(fopencookie(nullptr, "r", io), close_file);
}

struct failing_stream_case {
  const char *name;
  // A function and not an open stream, because each reader needs a fresh one: once read, the
  // stream is past its failure.
  file_ptr (*open)();
  int pieces;  // pieces read before the failure
};

const failing_stream_case failing_stream_cases[] = {
    {"a stream not open for reading", write_only_stream, 0},
    {"a failure that the end of input follows", failure_then_end_stream, 1},
};

TEST(GetLine, ReportsAStreamThatCannotBeRead) {
  for (const named_reader &r : readers) {
    for (const failing_stream_case &row : failing_stream_cases) {
      SCOPED_TRACE(std::string(r.name) + ": " + row.name);
      const file_ptr fp = row.open();
      ASSERT_NE(fp, nullptr);
      char buffer[128] = "stale";
      int lineno = 0;
      errno = 0;
      // In the second row both indicators are set by the end. The reader returns 1 only when the
      // error indicator is clear, so the earlier failure wins.
      EXPECT_EQ(r.read(fp.get(), buffer, sizeof buffer, '#', &lineno), -1);
      EXPECT_NE(errno, 0);
      EXPECT_STREQ(buffer, "");
      EXPECT_EQ(lineno, row.pieces);
    }
  }
}

TEST(GetLine, RejectsInvalidArguments) {
  const file_ptr fp = stream_of("abc\n");
  ASSERT_NE(fp, nullptr);
  char storage[128];
  struct invalid_case {
    const char *name;
    std::FILE *fp;
    char *buffer;
    int buflen;
  };
  // A buflen of 2 would let fgets store its terminator and nothing else, so the reader would loop
  // over empty pieces without ever advancing; it is refused like the negative sizes.
  const invalid_case cases[] = {
      {"null stream", nullptr, storage, 128},
      {"null buffer", fp.get(), nullptr, 128},
      {"buflen 0", fp.get(), storage, 0},
      {"buflen 1", fp.get(), storage, 1},
      {"buflen 2 has no room for a character", fp.get(), storage, 2},
      {"negative buflen", fp.get(), storage, -5},
  };
  for (const named_reader &r : readers) {
    for (const invalid_case &row : cases) {
      SCOPED_TRACE(std::string(r.name) + ": " + row.name);
      (void)std::snprintf(storage, sizeof storage, "untouched");
      // A start value other than 0 shows a counter that was reset as well as one that was
      // advanced.
      int lineno = 3;
      errno = 0;
      EXPECT_EQ(r.read(row.fp, row.buffer, row.buflen, '#', &lineno), -1);
      EXPECT_EQ(errno, EINVAL);
      EXPECT_STREQ(storage, "untouched");
      EXPECT_EQ(lineno, 3);
    }
  }
  // Nothing was consumed by the refused calls.
  ASSERT_EQ(util_getline(fp.get(), storage, sizeof storage, '#', nullptr), 0);
  EXPECT_STREQ(storage, "abc");
}

// One delivered text and where it lies.
struct placed {
  std::string text;
  long line;
  // Columns count from 1 along the physical line, so a later piece starts one past the characters
  // before it.
  long column;
  // Where the comment cut this very piece, or 0 when it has none.
  long comment;
  // The first comment of the physical line, kept for its later pieces. This and the next default
  // to 0, so rows without them can leave them out.
  long line_comment = 0;
  // The NUL byte that ended the text, set only if it hides text before any comment: "x\0y\0#"
  // gives 2 here, for the hidden y, and 5 as the line comment.
  long nul_cut = 0;
};

// Comparing two vectors of placed finds this operator by argument-dependent lookup, so it must
// stay in the same namespace as the struct.
bool operator==(const placed &a, const placed &b) {
  return a.text == b.text && a.line == b.line && a.column == b.column &&
         a.comment == b.comment && a.line_comment == b.line_comment &&
         a.nul_cut == b.nul_cut;
}

std::ostream &operator<<(std::ostream &os, const placed &p) {
  return os << '"' << p.text << "\" at " << p.line << ':' << p.column
            << " comment " << p.comment << " line comment " << p.line_comment
            << " NUL cut " << p.nul_cut;
}

std::vector<placed> read_all(const std::string &input, int buflen,
                             char comment) {
  const file_ptr fp = stream_of(input);
  std::vector<placed> got;
  // Must start zeroed and be passed to every call: a next_column of 0 tells the reader that a new
  // line begins, any other value that the last line goes on.
  util_position pos{};
  std::vector<char> buffer(static_cast<std::size_t>(buflen));
  int status = 0;
  while ((status = util_getline_at(fp.get(), buffer.data(), buflen, comment,
                                   &pos)) == 0) {
    // The text is copied into the record here, before the next call overwrites the buffer.
    got.push_back({buffer.data(), pos.line, pos.column, pos.comment,
                   pos.line_comment, pos.nul_cut});
  }
  // The loop also stops on -1, and this tells the two apart. It cannot be an ASSERT, which returns
  // no value.
  EXPECT_EQ(status, 1);
  return got;
}

TEST(GetLine, PlacesEveryTextInItsPhysicalLine) {
  const std::string long_line = std::string(126, 'a') + std::string(74, 'b');
  struct position_case {
    const char *name;
    std::string input;
    int buflen;
    std::vector<placed> expected;
  };
  // In the row with 126 leading spaces the first piece is skipped, so "tail" starts at column 127
  // and its '#' lies at 127 + 5 = 132.
  const position_case cases[] = {
      {"skipped lines still count",
       "# c\n\n   \nabc\nd # e\n",
       128,
       {{"abc", 4, 1, 0}, {"d", 5, 1, 3, 3}}},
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
       {{"tail", 1, 127, 132, 132}, {"next", 2, 1, 0}}},
      {"a piece that ends exactly at the newline",
       std::string(126, 'a') + "\nb\n",
       128,
       {{std::string(126, 'a'), 1, 1, 0}, {"b", 2, 1, 0}}},
      {"a NUL byte hides the rest of its piece, not its end",
       "ab\0cd\nef\n"s,
       128,
       {{"ab", 1, 1, 0, 0, 3}, {"ef", 2, 1, 0}}},
      {"a NUL byte in a long line keeps the columns",
       "a\0"s + std::string(130, 'c') + "\n",
       128,
       {{"a", 1, 1, 0, 0, 2}, {"cccccc", 1, 127, 0}}},
      {"a NUL byte followed by white space, NUL bytes or a comment hides "
       "no text",
       "a\0 \t\r\0\nb\0 # c\nc\0\0d\ne\0\x01\n"s,
       128,
       {{"a", 1, 1, 0},
        {"b", 2, 1, 0, 4, 0},
        {"c", 3, 1, 0, 0, 2},
        {"e", 4, 1, 0, 0, 2}}},
      {"a comment after a NUL byte is the line's first, for its later pieces",
       "a\0 #"s + std::string(126, 'c') + "\nx\0y\0#\n"s,
       128,
       {{"a", 1, 1, 0, 4, 0}, {"cccc", 1, 127, 0, 4}, {"x", 2, 1, 0, 5, 2}}},
      {"a comment before a NUL byte cuts the text, not the NUL byte",
       "a # b\0c\n"s,
       128,
       {{"a", 1, 1, 3, 3, 0}}},
      {"a later comment of a long line leaves its first",
       "a # " + std::string(122, 'c') + "x # y\n",
       128,
       {{"a", 1, 1, 3, 3}, {"x", 1, 127, 129, 3}}},
      {"the first comment of a long line is kept for its later pieces, and "
       "dropped at the next line",
       "ab" + std::string(124, ' ') + "# c" + std::string(130, 'd') + "\nx\n",
       128,
       {{"ab", 1, 1, 0},
        {std::string(7, 'd'), 1, 253, 0, 127},
        {"x", 2, 1, 0}}},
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

TEST(GetLine, FindsTextANulByteHidesWithOrWithoutComments) {
  const std::string input = "a\0 # b\n"s;
  EXPECT_EQ(read_all(input, 128, '#'),
            (std::vector<placed>{{"a", 1, 1, 0, 4, 0}}));
  // With no comment character "# b" is ordinary text, so the NUL byte at column 2 now hides
  // something; above, only a space stood between it and the comment.
  EXPECT_EQ(read_all(input, 128, '\0'),
            (std::vector<placed>{{"a", 1, 1, 0, 0, 2}}));
}

TEST(GetLine, DeliversWhatTheReaderDelivers) {
  // The 300 z's arrive as pieces of 126, 126 and 48, and the line of a tab and a carriage return
  // is delivered, as neither is trimmed.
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

TEST(GetLine, RefusesANullPosition) {
  const file_ptr fp = stream_of("abc\n");
  char buffer[128] = "untouched";
  errno = 0;
  // This must be refused before the shared reading code, where a null position means reading
  // without positions.
  EXPECT_EQ(util_getline_at(fp.get(), buffer, sizeof buffer, '#', nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_STREQ(buffer, "untouched");
  util_position pos{};
  EXPECT_EQ(util_getline_at(fp.get(), buffer, 2, '#', &pos), -1);
  EXPECT_EQ(errno, EINVAL);
  // A placed piece would have raised the line to 1, so 0 shows that the refusal came before any
  // reading.
  EXPECT_EQ(pos.line, 0);
}

}  // namespace

// The block reader against util_getline, which it must follow call after
// call, and its scan's fast kernel against the plain one.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "reader_scan.h"
#include "stream_of.h"
#include "util.h"

namespace {

using namespace std::string_literals;

// One call's outcome: its result, the text, the pieces it counted and,
// from the readers that say it, where the text lies.
struct call {
  int status;
  std::string text;
  int pieces;
  util_position pos{};
};

bool operator==(const util_position &a, const util_position &b) {
  return a.line == b.line && a.column == b.column && a.comment == b.comment &&
         a.next_column == b.next_column && a.nul_cut == b.nul_cut &&
         a.line_comment == b.line_comment;
}

// The position counts only after a result of 0.
bool operator==(const call &a, const call &b) {
  return a.status == b.status && a.text == b.text && a.pieces == b.pieces &&
         (a.status != 0 || a.pos == b.pos);
}

std::ostream &operator<<(std::ostream &os, const call &c) {
  const util_position &p = c.pos;
  return os << c.status << " \"" << c.text << "\" after " << c.pieces
            << " pieces, at " << p.line << ":" << p.column << " (comment "
            << p.comment << ", next " << p.next_column << ", NUL cut "
            << p.nul_cut << ", line's comment " << p.line_comment << ")";
}

// The calls that read gives up to two results other than 0 in a row, or
// up to `most`.
template <typename Read>
std::vector<call> calls_of(Read read, std::size_t most) {
  std::vector<call> calls;
  for (;;) {
    calls.push_back(read());
    if (calls.size() == most || (calls.back().status != 0 && calls.size() > 1 &&
                                 calls[calls.size() - 2].status != 0)) {
      return calls;
    }
  }
}

// The calls of util_getline.
std::vector<call> getline_calls(std::FILE *fp, int buflen, char comment,
                                std::size_t most = SIZE_MAX) {
  std::vector<char> buffer(static_cast<std::size_t>(buflen));
  return calls_of(
      [&] {
        int count = 0;
        const int status =
            util_getline(fp, buffer.data(), buflen, comment, &count);
        return call{status, buffer.data(), count};
      },
      most);
}

// The calls of util_getline_at.
std::vector<call> getline_at_calls(std::FILE *fp, int buflen, char comment) {
  std::vector<char> buffer(static_cast<std::size_t>(buflen));
  util_position pos{};
  return calls_of(
      [&] {
        const int status =
            util_getline_at(fp, buffer.data(), buflen, comment, &pos);
        return call{status, buffer.data(), 0, pos};
      },
      SIZE_MAX);
}

// The same through a reader of the stream, stopped at the end.
std::vector<call> reader_calls(std::FILE *fp, int buflen, char comment,
                               std::size_t most = SIZE_MAX) {
  std::vector<char> buffer(static_cast<std::size_t>(buflen));
  const auto r = std::make_unique<util_reader>();
  EXPECT_EQ(util_reader_start(r.get(), fp, buffer.data(), buflen, comment), 0);
  std::vector<call> calls = calls_of(
      [&] {
        int count = 0;
        const int status = util_reader_line(r.get(), &count);
        return call{status, buffer.data(), count};
      },
      most);
  EXPECT_EQ(util_reader_stop(r.get()), 0);
  return calls;
}

// The same through util_reader_line_at, into two buffers in turn, so that
// each line read leaves the one before it whole.
std::vector<call> reader_at_calls(std::FILE *fp, int buflen, char comment) {
  std::vector<char> buffers[2] = {std::vector<char>(buflen),
                                  std::vector<char>(buflen)};
  const auto r = std::make_unique<util_reader>();
  EXPECT_EQ(util_reader_start(r.get(), fp, buffers[1].data(), buflen, comment),
            0);
  util_position pos{};
  std::string before;
  int next = 0;
  std::vector<call> calls = calls_of(
      [&] {
        const int status =
            util_reader_line_at(r.get(), buffers[next].data(), &pos);
        EXPECT_EQ(buffers[1 - next].data(), before);
        before = buffers[next].data();
        next = 1 - next;
        return call{status, before, 0, pos};
      },
      SIZE_MAX);
  EXPECT_EQ(util_reader_stop(r.get()), 0);
  return calls;
}

// Reads content through each reader and its twin: util_reader_line as
// util_getline, util_reader_line_at as util_getline_at.
void expect_same_lines(const std::string &content, int buflen, char comment) {
  std::FILE *streams[4] = {};
  std::vector<file_ptr> held;
  for (std::FILE *&fp : streams) {
    held.push_back(stream_of(content));
    fp = held.back().get();
    ASSERT_NE(fp, nullptr);
  }
  EXPECT_EQ(reader_calls(streams[0], buflen, comment),
            getline_calls(streams[1], buflen, comment));
  EXPECT_EQ(reader_at_calls(streams[2], buflen, comment),
            getline_at_calls(streams[3], buflen, comment));
}

// Random content of the bytes that tell the line rules' cases apart, in
// lines of every length from none to past a piece.
std::string random_content(std::mt19937 &rng, std::size_t size) {
  static const std::string alphabet = "aaaaZZ   \t\r##;\0"s;
  std::string text;
  while (text.size() < size) {
    const std::size_t line = rng() % 4 == 0 ? rng() % 400 : rng() % 60;
    for (std::size_t i = 0; i < line; ++i) {
      text += alphabet[rng() % alphabet.size()];
    }
    text += '\n';
  }
  text.resize(size);  // the last line may have no newline
  return text;
}

struct reading {
  int buflen;
  char comment;
};

const reading readings[] = {
    {128, '#'},
    {128, '\0'},
    {128, '\n'},  // a comment character that also ends the piece
    {3, '#'},
    {5, ';'},
    {17, '#'},
    {300, '#'},
    {util_reader_max_buflen, '#'},
};

// Contents of several block reads, so that pieces and lines cross from one
// block into the next at every offset the random lines give.
TEST(Reader, DeliversWhatUtilGetlineDelivers) {
  std::mt19937 rng(15);
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{200},
        util_reader_block_size - 1, util_reader_block_size,
        3 * util_reader_block_size + 77}) {
    const std::string content = random_content(rng, size);
    for (const reading &how : readings) {
      SCOPED_TRACE(std::to_string(size) + " bytes, buflen " +
                   std::to_string(how.buflen) + ", comment " +
                   std::to_string(how.comment));
      expect_same_lines(content, how.buflen, how.comment);
    }
  }
}

// Shapes the random contents may miss, each read through both.
TEST(Reader, DeliversWhatUtilGetlineDeliversAtTheEdges) {
  const std::string full_block(util_reader_block_size, 'x');
  const std::string cases[] = {
      "",
      "\n\n\n",
      "abc",
      "abc  # note\nnext \r\n",
      std::string(126, 'y') + "\nz\n",
      std::string(127, 'y'),
      std::string(126, ' ') + "tail # c\n",
      "ab\0cd\nef\n"s,
      "\0abc\nxyz"s,
      // A piece that ends exactly where a block does, and one that crosses.
      std::string(util_reader_block_size - 4, 'a') + "\nbc\nd\n",
      std::string(util_reader_block_size - 60, 'a') + "\n" +
          std::string(100, 'b') + "\n",
      full_block + full_block + "end",
  };
  for (const std::string &content : cases) {
    for (const reading &how : readings) {
      SCOPED_TRACE(content.substr(0, 40) + " (" +
                   std::to_string(content.size()) + " bytes), buflen " +
                   std::to_string(how.buflen));
      expect_same_lines(content, how.buflen, how.comment);
    }
  }
}

// Stopped after each number of lines, the reader leaves its stream where
// util_getline leaves its own: at the same offset, with the same
// indicators, so that what the stream reads next is the same.
TEST(Reader, StopsWhereUtilGetlineStands) {
  std::mt19937 rng(15);
  const std::string random = random_content(rng, 2 * util_reader_block_size);
  // The last line ends in a newline, or without one, or fills a piece,
  // which the first block read may cut; or a blank piece follows it.
  const std::string cut_piece = std::string(util_reader_block_size - 61, 'x') +
                                "\n" + std::string(126, 'c');
  const std::string contents[] = {random + "\na\nb\n", random + "\na\nb",
                                  random + std::string(126, 'c'),
                                  random + "\na\n\n", cut_piece};
  for (const std::string &content : contents) {
    const file_ptr plain = stream_of(content);
    const std::size_t calls = getline_calls(plain.get(), 128, '#').size();
    for (std::size_t most = 1; most <= calls;
         most += most + 200 < calls ? rng() % 200 + 1 : 1) {
      SCOPED_TRACE(std::to_string(content.size()) + " bytes, after " +
                   std::to_string(most) + " calls");
      const file_ptr a = stream_of(content);
      const file_ptr b = stream_of(content);
      EXPECT_EQ(reader_calls(b.get(), 128, '#', most),
                getline_calls(a.get(), 128, '#', most));
      EXPECT_EQ(std::ftell(b.get()), std::ftell(a.get()));
      EXPECT_EQ(std::feof(b.get()), std::feof(a.get()));
      EXPECT_EQ(std::ferror(b.get()), std::ferror(a.get()));
      EXPECT_EQ(getline_calls(b.get(), 128, '#'),
                getline_calls(a.get(), 128, '#'));
    }
  }
}

// The pieces of content as both readers cut them, by the line and column
// each starts at: at most piece bytes, ending after a newline.
std::map<std::pair<long, long>, std::string> pieces_of(
    const std::string &content, std::size_t piece) {
  std::map<std::pair<long, long>, std::string> pieces;
  long line = 1;
  long column = 1;
  for (std::size_t at = 0; at < content.size();) {
    const std::size_t newline = content.find('\n', at);
    const std::size_t end =
        std::min(newline == std::string::npos ? content.size() : newline + 1,
                 at + piece);
    pieces[{line, column}] = content.substr(at, end - at);
    const bool ends_line = content[end - 1] == '\n';
    line += ends_line ? 1 : 0;
    column = ends_line ? 1 : column + static_cast<long>(end - at);
    at = end;
  }
  return pieces;
}

// Each piece delivered comes with its bytes as the stream held them, whole:
// its comment, NUL bytes, trailing spaces and newline, across block reads.
TEST(Reader, GivesThePieceItDeliveredAsTheStreamHeldIt) {
  std::mt19937 rng(29);
  const std::string contents[] = {
      "ab # c \n\0hidden\n  x\0y # z  \r\n"s + std::string(200, 'w') + "\nlast",
      random_content(rng, 3 * util_reader_block_size + 77),
  };
  for (const std::string &content : contents) {
    for (const reading &how : readings) {
      SCOPED_TRACE(std::to_string(content.size()) + " bytes, buflen " +
                   std::to_string(how.buflen));
      const auto pieces =
          pieces_of(content, static_cast<std::size_t>(how.buflen) - 2);
      const file_ptr fp = stream_of(content);
      std::vector<char> buffer(static_cast<std::size_t>(how.buflen));
      const auto r = std::make_unique<util_reader>();
      ASSERT_EQ(util_reader_start(r.get(), fp.get(), buffer.data(), how.buflen,
                                  how.comment),
                0);
      util_position pos{};
      long delivered = 0;
      while (util_reader_line_at(r.get(), buffer.data(), &pos) == 0) {
        std::size_t size = 0;
        const char *piece = util_reader_piece(r.get(), &size);
        ASSERT_EQ(pieces.count({pos.line, pos.column}), 1U);
        EXPECT_EQ(std::string(piece, size), pieces.at({pos.line, pos.column}))
            << "at " << pos.line << ":" << pos.column;
        ++delivered;
      }
      EXPECT_GT(delivered, 2);
      EXPECT_EQ(util_reader_stop(r.get()), 0);
    }
  }
}

// A stream that cannot be moved back, a pipe, cannot be put where the
// lines delivered end while the reader holds bytes past them.
TEST(Reader, SaysWhenItCannotPutTheStreamBack) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "a\nb\n", 4), 4);
  ASSERT_EQ(close(fds[1]), 0);
  const file_ptr fp(fdopen(fds[0], "r"), close_file);
  ASSERT_NE(fp, nullptr);
  char buffer[128];
  const auto r = std::make_unique<util_reader>();
  ASSERT_EQ(util_reader_start(r.get(), fp.get(), buffer, sizeof buffer, '#'),
            0);
  ASSERT_EQ(util_reader_line(r.get(), nullptr), 0);
  EXPECT_STREQ(buffer, "a");
  errno = 0;
  EXPECT_EQ(util_reader_stop(r.get()), -1);
  EXPECT_EQ(errno, ESPIPE);
}

// As util_getline, a call after the end of input reads again: the file
// grows here behind the stream, which stays where it stands.
TEST(Reader, ReadsAgainAfterTheStreamGrows) {
  const file_ptr fp = stream_of("first\n");
  char buffer[128];
  const auto r = std::make_unique<util_reader>();
  ASSERT_EQ(util_reader_start(r.get(), fp.get(), buffer, sizeof buffer, '#'),
            0);
  ASSERT_EQ(util_reader_line(r.get(), nullptr), 0);
  EXPECT_STREQ(buffer, "first");
  EXPECT_EQ(util_reader_line(r.get(), nullptr), 1);
  ASSERT_EQ(pwrite(fileno(fp.get()), "late\n", 5, 6), 5);
  ASSERT_EQ(util_reader_line(r.get(), nullptr), 0);
  EXPECT_STREQ(buffer, "late");
  EXPECT_EQ(util_reader_line(r.get(), nullptr), 1);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(util_reader_stop(r.get()), 0);
}

// What the reads of a scripted stream give, in order: text, in reads of
// any size, or a failure with an errno; then the end of input.
struct scripted_read {
  std::string text;
  int error;  // 0: the text; else a failure with this errno
};
std::vector<scripted_read> script;
std::size_t script_next;   // the scripted read in progress
std::size_t script_given;  // the bytes of its text already given

ssize_t scripted(void * /*cookie*/, char *data, std::size_t size) {
  if (script_next >= script.size()) {
    return 0;
  }
  const scripted_read &next = script[script_next];
  if (next.error != 0) {
    ++script_next;
    errno = next.error;
    return -1;
  }
  const std::size_t length = next.text.copy(data, size, script_given);
  script_given += length;
  if (script_given == next.text.size()) {
    ++script_next;
    script_given = 0;
  }
  return static_cast<ssize_t>(length);
}

file_ptr scripted_stream(const std::vector<scripted_read> &reads) {
  script = reads;
  script_next = 0;
  script_given = 0;
  const cookie_io_functions_t io = {scripted, nullptr, nullptr, nullptr};
  return file_ptr(fopencookie(nullptr, "r", io), close_file);
}

// A read that fails ends the reading at the piece it cuts short, which is
// lost, and a line that came whole before it is still delivered; the next
// call reads on. Where the failure is EAGAIN, util_getline hands over the
// piece cut short, as fgets does, and the reader does not: each is checked
// against its own outcome.
TEST(Reader, ReportsAStreamThatFails) {
  // The first block read ends inside a piece, and the next read fails.
  const std::string first_block =
      std::string(util_reader_block_size - 3, 'a') + "\ncd";
  struct failing_case {
    const char *name;
    std::vector<scripted_read> reads;  // none: a stream opened to write
    std::vector<call> getline;
    std::vector<call> reader;
  };
  const std::vector<call> whole_then_failure = {
      {0, "ab", 1}, {-1, "", 0}, {1, "", 0}};
  const failing_case cases[] = {
      {"a whole line, then a failure",
       {{"ab\n", 0}, {"", EIO}},
       whole_then_failure,
       whole_then_failure},
      {"a line, then a piece that a failure cuts short",
       {{"ab\ncd", 0}, {"", EIO}},
       whole_then_failure,
       whole_then_failure},
      {"a piece that a failure at the start of a block read cuts short",
       {{first_block, 0}, {"", EIO}, {"ef\n", 0}},
       {},
       {}},
      {"a blank piece that a failure with EAGAIN cuts short",
       {{"  ", 0}, {"", EAGAIN}},
       {{-1, "", 1}, {1, "", 0}},
       {{-1, "", 0}, {1, "", 0}}},
      {"a stream not open for reading",
       {},
       {{-1, "", 0}, {-1, "", 0}},
       {{-1, "", 0}, {-1, "", 0}}},
  };
  for (const failing_case &row : cases) {
    SCOPED_TRACE(row.name);
    const auto open = [&row] {
      return row.reads.empty()
                 ? file_ptr(std::fopen("/dev/null", "w"), close_file)
                 : scripted_stream(row.reads);
    };
    const file_ptr a = open();
    ASSERT_NE(a, nullptr);
    const std::vector<call> plain = getline_calls(a.get(), 128, '#');
    const file_ptr b = open();
    ASSERT_NE(b, nullptr);
    const std::vector<call> blocks = reader_calls(b.get(), 128, '#');
    if (row.getline.empty()) {
      // Many pieces of a; then the failure, and the line after it.
      ASSERT_GE(plain.size(), 4u);
      EXPECT_EQ(std::vector<call>(plain.end() - 4, plain.end()),
                (std::vector<call>{
                    {-1, "", 0}, {0, "ef", 1}, {1, "", 0}, {1, "", 0}}));
      EXPECT_EQ(blocks, plain);
    } else {
      EXPECT_EQ(plain, row.getline);
      EXPECT_EQ(blocks, row.reader);
    }
  }
}

TEST(Reader, RefusesInvalidArguments) {
  const file_ptr fp = stream_of("abc\n");
  ASSERT_NE(fp, nullptr);
  char storage[128];
  const auto r = std::make_unique<util_reader>();
  struct invalid_case {
    const char *name;
    util_reader *r;
    std::FILE *fp;
    char *buffer;
    int buflen;
  };
  const invalid_case cases[] = {
      {"null reader", nullptr, fp.get(), storage, 128},
      {"null stream", r.get(), nullptr, storage, 128},
      {"null buffer", r.get(), fp.get(), nullptr, 128},
      {"buflen 2 has no room for a character", r.get(), fp.get(), storage, 2},
      {"negative buflen", r.get(), fp.get(), storage, -5},
      {"buflen past the largest", r.get(), fp.get(), storage,
       util_reader_max_buflen + 1},
  };
  for (const invalid_case &row : cases) {
    SCOPED_TRACE(row.name);
    errno = 0;
    EXPECT_EQ(util_reader_start(row.r, row.fp, row.buffer, row.buflen, '#'),
              -1);
    EXPECT_EQ(errno, EINVAL);
  }
  // Nothing was read by the refused starts.
  EXPECT_EQ(std::ftell(fp.get()), 0);
  errno = 0;
  EXPECT_EQ(util_reader_limit(nullptr, 1), -1);
  EXPECT_EQ(errno, EINVAL);
}

// A limit lets a stream of as many bytes be read whole, and ends the
// reading of a longer one, endless or not, with EFBIG at the block read
// that passes it: the lines of the blocks before are delivered, and the
// calls after the failure fail again while the stream has more, so that a
// caller that reads on never reads without end.
TEST(Reader, EndsAStreamLongerThanItsLimit) {
  // "a", a line of NUL bytes that holds none, "b" across the end of the
  // first block read, and "c": the block and 3 bytes.
  const std::string blocks =
      "a\n" + std::string(util_reader_block_size - 4, '\0') + "\nb\nc\n";
  struct limit_case {
    const char *name;
    std::string content;  // a file's, unless device names one to read
    std::size_t limit;
    std::vector<call> calls;
    const char *device = nullptr;
  };
  const std::vector<call> two_lines = {
      {0, "a", 0}, {0, "b", 0}, {1, "", 0}, {1, "", 0}};
  const std::vector<call> too_long = {{-1, "", 0}, {1, "", 0}};
  const std::vector<call> endless = {{-1, "", 0}, {-1, "", 0}, {-1, "", 0}};
  const limit_case cases[] = {
      {"as long as the limit", "a\nb\n", 4, two_lines},
      {"shorter than the limit", "a\nb\n", 5, two_lines},
      {"one byte longer", "a\nb\n", 3, too_long},
      {"empty, under a limit of none", "", 0, {{1, "", 0}, {1, "", 0}}},
      {"a byte, under a limit of none", "a", 0, too_long},
      {"as long as the limit, over two block reads",
       blocks,
       util_reader_block_size + 3,
       {{0, "a", 0}, {0, "b", 0}, {0, "c", 0}, {1, "", 0}}},
      {"one byte longer, passed in the second block read",
       blocks,
       util_reader_block_size + 2,
       {{0, "a", 0}, {-1, "", 0}, {1, "", 0}}},
      {"NUL bytes, which hold no line, far past the limit",
       std::string(1000, '\0'), 300, endless},
      {"/dev/zero, which never ends", "", 3 * util_reader_block_size + 5,
       endless, "/dev/zero"},
  };
  for (const limit_case &row : cases) {
    SCOPED_TRACE(row.name);
    const file_ptr fp = row.device != nullptr
                            ? file_ptr(std::fopen(row.device, "r"), close_file)
                            : stream_of(row.content);
    ASSERT_NE(fp, nullptr);
    char buffer[128];
    const auto r = std::make_unique<util_reader>();
    ASSERT_EQ(util_reader_start(r.get(), fp.get(), buffer, sizeof buffer, '#'),
              0);
    ASSERT_EQ(util_reader_limit(r.get(), row.limit), 0);
    std::vector<call> calls;
    for (std::size_t i = 0; i < row.calls.size(); ++i) {
      errno = 0;
      const int status = util_reader_line(r.get(), nullptr);
      calls.push_back({status, buffer, 0});
      if (status < 0) {
        EXPECT_EQ(errno, EFBIG) << "call " << i + 1;
      }
    }
    EXPECT_EQ(calls, row.calls);
    EXPECT_EQ(util_reader_stop(r.get()), 0);
  }
}

// Every limit from none to past a piece, of random bytes of the kinds the
// scan tells apart, with the same kinds in the 63 bytes past the
// limit that the block scan may read and must not take in.
TEST(ReaderScan, FindsTheEndsAsTheByteLoopDoes) {
  std::mt19937 rng(15);
  const std::string alphabet = "\n\n#;\0  aZ"s;
  for (std::size_t limit = 0; limit <= 140; ++limit) {
    for (int round = 0; round < 200; ++round) {
      std::string bytes;
      for (std::size_t i = 0; i < limit + 63; ++i) {
        bytes += alphabet[rng() % alphabet.size()];
      }
      for (const char comment : {'#', '\0', ';'}) {
        SCOPED_TRACE(std::to_string(limit) + " bytes, comment " +
                     std::to_string(comment));
        const util_reader_scan::piece_ends plain =
            util_reader_scan::scan_plain(bytes.data(), limit, comment);
#if defined(__SSE2__)
        const util_reader_scan::piece_ends fast =
            util_reader_scan::scan_sse2(bytes.data(), limit, comment);
        EXPECT_EQ(fast.piece, plain.piece);
        EXPECT_EQ(fast.text, plain.text);
        EXPECT_EQ(fast.newline, plain.newline);
#endif
        // And the byte loop against the rules themselves.
        const std::string piece = bytes.substr(0, limit);
        const std::size_t newline = piece.find('\n');
        const std::size_t end =
            newline == std::string::npos ? limit : newline + 1;
        const std::size_t cut =
            std::min({limit, newline, piece.find(comment), piece.find('\0')});
        EXPECT_EQ(plain.piece, end);
        EXPECT_EQ(plain.newline, newline != std::string::npos);
        EXPECT_EQ(plain.text, cut);
      }
    }
  }
}

}  // namespace

// Fuzzes the line reader over a real memory stream. The input is three
// header bytes and then the stream's contents:
//   byte 0, byte 1  buflen, 0 to 511 (bit 0 of byte 1 is its high bit);
//                   bit 1 of byte 1 set: no line counter, and the block
//                   reader compared with positions; bit 2 set: try
//                   invalid arguments first
//   byte 2          the comment character
//   the rest        the stream
// Every call is checked against what a reader following the line rules must
// deliver, piece by piece, and against the rules that hold whatever the
// input: a result of -1, 0 or 1, the text bounds, a counter that never goes
// down, and end of input after at most one call per byte. The block reader
// must then deliver what util_getline delivers, call after call, and with
// positions what util_getline_at delivers.

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "line_model.h"
#include "util.h"

namespace {

[[noreturn]] void fail(const char *what) {
  (void)std::fprintf(stderr, "getline_fuzz: %s\n", what);
  std::abort();
}

void check(bool ok, const char *what) {
  if (!ok) {
    fail(what);
  }
}

constexpr char sentinel = '\x5a';

bool untouched(const std::vector<char> &buffer) {
  for (const char c : buffer) {
    if (c != sentinel) {
      return false;
    }
  }
  return true;
}

// Invalid arguments are refused before anything is read or written.
void check_refusals(std::FILE *fp, int buflen) {
  std::vector<char> storage(8, sentinel);
  int lineno = 7;
  const struct {
    std::FILE *fp;
    char *buffer;
    int buflen;
  } refused[] = {{nullptr, storage.data(), 8},
                 {fp, nullptr, 8},
                 {fp, storage.data(), buflen < 2 ? buflen : 1},
                 {fp, storage.data(), -buflen - 1}};
  for (const auto &args : refused) {
    errno = 0;
    check(util_getline(args.fp, args.buffer, args.buflen, '#', &lineno) == -1,
          "invalid arguments not refused");
    check(errno == EINVAL, "invalid arguments without EINVAL");
    check(untouched(storage), "a refused call wrote into the buffer");
    check(lineno == 7, "a refused call counted");
  }
}

// A memory stream holding content; fmemopen refuses a zero size, and
// /dev/null is an empty stream as well.
std::FILE *open_stream(const std::string &content) {
  std::FILE *fp = content.empty() ? std::fopen("/dev/null", "r")
                                  : fmemopen(const_cast<char *>(content.data()),
                                             content.size(), "r");
  check(fp != nullptr, "cannot open the stream");
  return fp;
}

util_reader reader;

// Reads content through the block reader and through util_getline, with
// positions or without, and checks that each call of the one gives what
// the same call of the other gives: result, text, count and position.
void check_block_reader(const std::string &content, int buflen, char comment,
                        bool positions) {
  std::FILE *plain = open_stream(content);
  std::FILE *blocks = open_stream(content);
  const auto size = static_cast<std::size_t>(buflen);
  std::vector<char> want(size, sentinel);
  std::vector<char> got(size, sentinel);
  check(util_reader_start(&reader, blocks, got.data(), buflen, comment) == 0,
        "the block reader refused a valid buflen");
  int want_count = 0;
  int got_count = 0;
  util_position want_pos{};
  util_position got_pos{};
  for (bool ended = false;;) {
    int expected = 0;
    int result = 0;
    if (positions) {
      expected =
          util_getline_at(plain, want.data(), buflen, comment, &want_pos);
      result = util_reader_line_at(&reader, got.data(), &got_pos);
    } else {
      expected = util_getline(plain, want.data(), buflen, comment, &want_count);
      result = util_reader_line(&reader, &got_count);
    }
    check(result == expected, "the block reader's result differs");
    check(std::strcmp(got.data(), want.data()) == 0,
          "the block reader's line differs");
    check(got_count == want_count, "the block reader's count differs");
    if (result == 0 && positions) {
      check(got_pos.line == want_pos.line && got_pos.column == want_pos.column,
            "the block reader's line or column differs");
      check(got_pos.comment == want_pos.comment &&
                got_pos.line_comment == want_pos.line_comment,
            "the block reader's comment columns differ");
      check(got_pos.next_column == want_pos.next_column,
            "the block reader's next column differs");
      check(got_pos.nul_cut == want_pos.nul_cut,
            "the block reader's NUL cut differs");
    }
    if (result != 0) {
      // A second end of input is the end again.
      if (ended) {
        break;
      }
      ended = true;
    }
  }
  check(util_reader_stop(&reader) == 0, "the block reader cannot stop");
  check(std::ftell(blocks) == std::ftell(plain),
        "the block reader stopped elsewhere");
  (void)std::fclose(plain);
  (void)std::fclose(blocks);
}

void run(const std::uint8_t *data, std::size_t size) {
  if (size < 3) {
    return;
  }
  const int buflen = data[0] | ((data[1] & 1) << 8);
  const char comment = static_cast<char>(data[2]);
  const bool count = (data[1] & 2) == 0;
  const bool try_invalid = (data[1] & 4) != 0;
  const std::string content(reinterpret_cast<const char *>(data + 3), size - 3);

  std::FILE *fp = open_stream(content);

  if (try_invalid) {
    check_refusals(fp, buflen);
  }

  // Exactly buflen bytes, so that AddressSanitizer sees any write beyond.
  // A zero-sized buffer still needs an address; one spare byte stands in.
  std::vector<char> buffer(static_cast<std::size_t>(buflen), sentinel);
  std::vector<char> empty_storage(1, sentinel);
  char *const target = buflen > 0 ? buffer.data() : empty_storage.data();

  int lineno = 0;
  int *const counter = count ? &lineno : nullptr;
  std::size_t pos = 0;
  // Every call that delivers a line consumes at least one byte.
  const std::size_t max_calls = content.size() + 2;
  for (std::size_t call = 0;; ++call) {
    check(call <= max_calls, "end of input not reached");
    std::fill(buffer.begin(), buffer.end(), sentinel);
    empty_storage[0] = sentinel;
    const int before = lineno;
    errno = 0;
    const int result = util_getline(fp, target, buflen, comment, counter);
    check(result >= -1 && result <= 1, "result out of range");
    check(lineno >= before, "counter went down");

    if (buflen < 3) {
      // No character fits; refusing such a buffer is one right answer,
      // reporting end of input at once another. It must not loop.
      if (buflen < 2 || result == -1) {
        check(result == -1, "buflen below 2 accepted");
        check(errno == EINVAL, "refused without EINVAL");
        check(buflen < 1 ? empty_storage[0] == sentinel : untouched(buffer),
              "refused call wrote into the buffer");
        check(lineno == before, "refused call counted");
      }
      break;
    }
    // A memory stream never fails, so -1 is wrong here.
    check(result != -1, "a memory stream reported failure");
    const std::size_t length = std::strlen(target);
    const expected_line want = next_line(content, pos, buflen, comment);
    if (count) {
      check(lineno - before == want.pieces, "counter disagrees with pieces");
    }
    if (result == 1) {
      check(length == 0, "end of input with text in the buffer");
      check(!want.found, "end of input reported before the end");
      // A further call finds the end again, without counting.
      check(util_getline(fp, target, buflen, comment, counter) == 1,
            "a second call after end of input did not report the end");
      check(target[0] == '\0', "second end of input left text");
      check(lineno - before == (count ? want.pieces : 0),
            "second end of input counted");
      break;
    }
    check(length > 0, "empty line delivered");
    check(length <= static_cast<std::size_t>(buflen) - 2,
          "line longer than buflen - 2");
    check(comment == '\0' || std::strchr(target, comment) == nullptr,
          "comment character in the line");
    check(target[length - 1] != ' ' && target[length - 1] != '\n',
          "line ends in a space or newline");
    check(want.found && want.text == std::string(target, length),
          "line differs from the expected one");
  }
  (void)std::fclose(fp);
  if (buflen >= 3 && buflen <= util_reader_max_buflen) {
    check_block_reader(content, buflen, comment, !count);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  run(data, size);
  return 0;
}

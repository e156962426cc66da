// The speed conversion of the Devices format, against strtol(..., 10),
// whose results it promises, and against the values written out; the
// readings of a field of a line, which load past its end; the counting of
// a table's entries, against the lines the reader delivers; and each fast
// kernel against its plain version.

#include "devices_format.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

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
      for (std::size_t i = 0; i < size; ++i) {
        want[i] = ascii_lower(text[i]);
      }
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

// The plain store copies exactly size bytes folded and a terminator, a NUL
// byte among them as any other, and writes nothing on either side of them.
TEST(DevicesKernels, PlainStoreWritesTheFoldedCopyAndNothingElse) {
  static const char source[] = "AzB@yC[xD`wE{vF\xC1uG\0tHZ";
  const std::string letters(source, sizeof source - 1);
  const std::string guard = "QQQQQQQQ";
  for (std::size_t length = 0; length <= letters.size(); ++length) {
    SCOPED_TRACE("length " + std::to_string(length));
    const std::string from = letters.substr(0, length);
    std::string want;
    for (const char c : from) {
      want += ascii_lower(c);
    }
    std::string to = guard + std::string(length + 1, 'Q') + guard;
    devices_kernels::store_lower_plain(&to[guard.size()], from.data(), length);
    EXPECT_EQ(to, guard + want + std::string(1, '\0') + guard);
  }
}

// A line buffer of its own allocation, so that the address sanitizer sees
// any byte a kernel reads or writes past it.
struct line_block {
  char line[devices_line_buffer];
};

// Random texts of the bytes that tell the kernels' cases apart.
std::string random_text(std::mt19937 &rng, std::size_t size,
                        const std::string &alphabet) {
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    text += alphabet[rng() % alphabet.size()];
  }
  return text;
}

// The entries the reader delivers from text: what the count must give.
long entries_read(const std::string &text) {
  std::FILE *fp = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
  if (fp == nullptr) {  // fmemopen refuses an empty buffer
    return 0;
  }
  char line[devices_line_buffer];
  long entries = 0;
  while (devices_read(fp, line) == 0) {
    ++entries;
  }
  (void)std::fclose(fp);
  return entries;
}

// The count of text given to a counting function in blocks of the sizes
// that the generator gives, each in a buffer of its own allocation, so
// that the address sanitizer sees any byte read past one.
template <typename Count, typename Sizes>
long counted_in_blocks(const std::string &text, Count count, Sizes next_size) {
  devices_count_state state{0, false};
  long entries = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t size = std::min(next_size(), text.size() - at);
    const std::unique_ptr<char[]> block(new char[size]);
    std::memcpy(block.get(), text.data() + at, size);
    entries += count(block.get(), size, state);
    at += size;
  }
  return entries;
}

// Lines of the shapes the count tells apart: each length around a piece's,
// leading spaces up to past a piece, and a first byte of every kind.
std::string random_table(std::mt19937 &rng, std::size_t lines) {
  const std::string firsts("ab #\0\n\t\r", 8);
  const std::string rest(" x#\0\r", 5);
  std::string text;
  for (std::size_t i = 0; i < lines; ++i) {
    const std::size_t spaces = rng() % 5 == 0 ? rng() % 300 : 0;
    text += std::string(spaces, ' ');
    text += firsts[rng() % firsts.size()];
    const std::size_t length = rng() % 3 == 0   ? 120 + rng() % 20
                               : rng() % 7 == 0 ? rng() % 600
                                                : rng() % 60;
    for (std::size_t j = 0; j < length; ++j) {
      text += rest[rng() % rest.size()];
    }
    text += '\n';
  }
  if (rng() % 2 == 0 && !text.empty()) {
    text.pop_back();  // a last line without its newline
  }
  return text;
}

TEST(DevicesCount, CountsTheEntriesTheReaderDelivers) {
  struct count_case {
    const char *name;
    std::string text;
    long entries;
  };
  const std::string piece(devices_piece_size, 'a');
  const count_case cases[] = {
      {"empty", "", 0},
      {"entries, a comment, a blank line", "a b\n# c\n\n  \nd\n", 2},
      {"a last line without a newline", "a\nb", 2},
      {"a line that fills a piece leaves its newline a blank piece",
       piece + "\nb\n", 2},
      {"a longer line is two entries", piece + "b\n", 2},
      {"a second piece of spaces is no entry", piece + "     \n", 1},
      {"spaces fill the first piece",
       std::string(devices_piece_size, ' ') + "b\n", 1},
      {"a comment after spaces", "   # c\n", 0},
      {"a NUL byte after spaces", std::string("   \0b\n", 6), 0},
      {"a tab or carriage return is text", "\t\n\r\n", 2},
  };
  for (const count_case &row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(entries_read(row.text), row.entries);
    devices_count_state state{0, false};
    EXPECT_EQ(devices_count(row.text.data(), row.text.size(), state),
              row.entries);
  }
}

// Random tables counted whole and in blocks of random sizes, from one byte
// up, by the plain count and by devices_count: each as many as the reader
// delivers.
TEST(DevicesCount, CountsInBlocksOfAnySize) {
  std::mt19937 rng(15);
  for (int round = 0; round < 300; ++round) {
    const std::string text = random_table(rng, rng() % 40);
    SCOPED_TRACE("round " + std::to_string(round));
    const long want = entries_read(text);
    const auto whole = [&text] { return text.size(); };
    const auto small = [&rng] { return 1 + rng() % 8; };
    const auto large = [&rng] { return 1 + rng() % 300; };
    EXPECT_EQ(counted_in_blocks(text, devices_kernels::count_plain, whole),
              want);
    EXPECT_EQ(counted_in_blocks(text, devices_kernels::count_plain, small),
              want);
    EXPECT_EQ(counted_in_blocks(text, devices_count, whole), want);
    EXPECT_EQ(counted_in_blocks(text, devices_count, small), want);
    EXPECT_EQ(counted_in_blocks(text, devices_count, large), want);
  }
}

#if defined(__SSE2__)

// Every length of line the reader can deliver and more (empty, or ending
// in spaces), of runs of spaces and of text, each split by both, with
// spaces, NUL bytes and text past the terminator that neither may take in.
TEST(DevicesKernels, SplitsAsTheByteLoopDoes) {
  std::mt19937 rng(15);
  const std::string alphabet = "   aZ\t\r#\xE9-";
  const std::string after("  \0x", 4);
  for (std::size_t size = 0; size <= last_terminator; ++size) {
    for (int round = 0; round < 40; ++round) {
      std::string text = random_text(rng, size, alphabet);
      if (round == 0) {
        text = std::string(size, ' ');
      } else if (round == 1) {
        text = std::string(size, 'a');
      }
      const std::string fill = random_text(rng, devices_line_buffer, after);
      SCOPED_TRACE("\"" + text + "\"");
      const auto fast = std::make_unique<line_block>();
      std::memcpy(fast->line, fill.data(), sizeof fast->line);
      std::memcpy(fast->line, text.c_str(), size + 1);
      const auto plain = std::make_unique<line_block>(*fast);
      devices_field fast_fields[devices_field_count] = {};
      devices_field plain_fields[devices_field_count] = {};
      const int found = devices_kernels::split_sse2(fast->line, fast_fields);
      ASSERT_EQ(found, devices_kernels::split_plain(plain->line, plain_fields));
      for (int i = 0; i < found; ++i) {
        EXPECT_EQ(fast_fields[i].text - fast->line,
                  plain_fields[i].text - plain->line);
        EXPECT_EQ(fast_fields[i].size, plain_fields[i].size);
      }
      EXPECT_EQ(std::string(fast->line, sizeof fast->line),
                std::string(plain->line, sizeof plain->line));
    }
  }
}

// Every length of field at both ends of the line, of every byte but NUL,
// with letters past the terminator: the block store writes what the byte
// loop writes, and nothing past its room, where canaries lie.
TEST(DevicesKernels, StoresAsTheByteLoopDoes) {
  std::mt19937 rng(15);
  for (std::size_t size = 0; size <= last_terminator; ++size) {
    for (int round = 0; round < 8; ++round) {
      std::string text;
      for (std::size_t i = 0; i < size; ++i) {
        text += static_cast<char>(1 + rng() % 255);
      }
      for (const std::size_t offset :
           {std::size_t{0}, last_terminator - size}) {
        SCOPED_TRACE(std::to_string(size) + " bytes at " +
                     std::to_string(offset));
        const auto block = std::make_unique<line_block>();
        std::memset(block->line, 'Q', sizeof block->line);
        std::memcpy(block->line + offset, text.c_str(), size + 1);
        const devices_field f{block->line + offset, size};
        constexpr char canary = '\x5A';
        constexpr std::size_t canaries = 8;
        std::vector<char> fast(size + devices_field_room + canaries, canary);
        std::vector<char> plain(size + 1);
        devices_kernels::store_lower_sse2(fast.data(), f.text, f.size);
        devices_kernels::store_lower_plain(plain.data(), f.text, f.size);
        EXPECT_EQ(std::string(fast.data(), size + 1),
                  std::string(plain.data(), size + 1));
        EXPECT_EQ(std::string(fast.end() - canaries, fast.end()),
                  std::string(canaries, canary));
        // And exactly the room, for the address sanitizer.
        const std::unique_ptr<char[]> room(new char[size + devices_field_room]);
        devices_kernels::store_lower_sse2(room.get(), f.text, f.size);
        EXPECT_EQ(std::string(room.get(), size + 1),
                  std::string(plain.data(), size + 1));
      }
    }
  }
}

#endif  // __SSE2__

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__

// Every count of digits from none to past a word, ended by every byte that
// is no digit, at both ends of the line and with digits past the
// terminator: the word converts exactly the one to seven digits, to what
// the plain conversion gives.
TEST(DevicesKernels, WordSpeedConvertsAsThePlainConversionDoes) {
  for (std::size_t count = 0; count <= 10; ++count) {
    for (int end = 0; end < 256; ++end) {
      if (end >= '0' && end <= '9') {
        continue;
      }
      std::string text;
      for (std::size_t i = 0; i < count; ++i) {
        text += static_cast<char>('0' + (count * 3 + i * 7) % 10);
      }
      text += static_cast<char>(end);
      if (end != 0) {
        text += "35";
      }
      const std::size_t size = std::strlen(text.c_str());
      for (const std::size_t offset :
           {std::size_t{0}, last_terminator - size}) {
        SCOPED_TRACE(std::to_string(count) + " digits then byte " +
                     std::to_string(end) + " at " + std::to_string(offset));
        const auto block = std::make_unique<line_block>();
        std::memset(block->line, '9', sizeof block->line);
        std::memcpy(block->line + offset, text.c_str(), size + 1);
        const char *const field = block->line + offset;
        long speed = -1;
        const bool converted = devices_kernels::speed_word(field, speed);
        EXPECT_EQ(converted, count >= 1 && count <= 7);
        EXPECT_EQ(speed, converted ? devices_speed(field, nullptr) : -1);
      }
    }
  }
}

// Random texts of digits, signs, white space and other bytes.
TEST(DevicesKernels, WordSpeedAgreesOnRandomTexts) {
  std::mt19937 rng(15);
  const std::string alphabet = "0123456789012345678901234567890+- \t:/x\xB0";
  for (int round = 0; round < 20000; ++round) {
    const std::string text = random_text(rng, rng() % 12, alphabet);
    SCOPED_TRACE("\"" + text + "\"");
    const auto block = std::make_unique<line_block>();
    std::memset(block->line, '7', sizeof block->line);
    std::memcpy(block->line, text.c_str(), text.size() + 1);
    const devices_field f{block->line, text.size()};
    long speed = 0;
    if (devices_kernels::speed_word(f.text, speed)) {
      EXPECT_EQ(speed, devices_speed(f.text, nullptr));
    }
    errno = 0;
    EXPECT_EQ(devices_field_speed(block->line, f),
              std::strtol(f.text, nullptr, 10));
  }
}

#endif  // __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__

}  // namespace

#ifndef KOVA_BIN_KOVA_UTILS_DEVICES_KERNELS_H
#define KOVA_BIN_KOVA_UTILS_DEVICES_KERNELS_H

// The fast kernels beneath the Devices format's field functions, whose
// contracts devices_format.h states, which are the only callers. Each kernel
// stands beside its plain version, a byte loop with the same results, which
// is what builds without the kernel's instructions use and what
// devices_format_test.cpp compares the kernel with.
//
// Each kernel is kept for the figure beside it, measured against the same
// build with the plain version in its place (x86-64, g++ 12, release): the
// instructions per entry that bench/run --callgrind counts from 10^4 to
// 10^6 entries, for the lookup that misses and for the checker, and their
// median times at 10^6 entries through bench/run's launcher, interleaved
// over 21 rounds.

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "devices_line.h"

namespace devices_kernels {

// Counts as devices_count promises, a byte at a time.
inline long count_plain(const char *block, std::size_t size,
                        devices_count_state &state) {
  long count = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const char c = block[i];
    if (!state.judged && c != ' ') {
      state.judged = true;
      count += c != '\n' && c != devices_comment && c != '\0' ? 1 : 0;
    }
    ++state.column;
    if (c == '\n' || state.column == devices_piece_size) {
      state = {0, false};
    }
  }
  return count;
}

// Splits line as devices_split promises, a byte at a time.
inline int split_plain(char *line,
                       devices_field (&fields)[devices_field_count]) {
  char *p = line;
  int found = 0;
  while (found < devices_field_count) {
    while (*p == ' ') {
      ++p;
    }
    char *const start = p;
    while (*p != ' ' && *p != '\0') {
      ++p;
    }
    fields[found++] = {start, static_cast<std::size_t>(p - start)};
    if (*p == '\0') {
      break;
    }
    *p++ = '\0';
  }
  return found;
}

// Stores the size bytes at from, lower-cased, and a terminator at to, a
// byte at a time; nothing else is read or written.
inline void store_lower_plain(char *to, const char *from, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    const char c = from[i];
    to[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c | ('a' ^ 'A')) : c;
  }
  to[size] = '\0';
}

#if defined(__SSE2__)

// The SSE2 split marks a line's spaces and its terminator in bit masks,
// bit i for byte i, and takes every field's start and end out of a few bit
// operations on them: the byte loop mispredicts the end of each run of
// spaces and of each field.
//   lookup   429 instructions per entry (plain 543), 97 ms (plain 106)
//   checker 1115 instructions per entry (plain 1213), 203 ms (plain 251)
// Inlined into the lookup's loading loop, it costs that loop 64
// instructions per entry more (493), so it stays a call of its own.
//
// The reader's terminator lies within devices_line_size bytes, so two
// blocks of 64 hold every byte a split can reach.
constexpr std::size_t block = 64;
static_assert(2 * block >= devices_line_size, "two blocks hold a line");
static_assert(2 * block <= devices_line_buffer, "two blocks fit a buffer");

// The masks of a line whose terminator lies past its first block.
__extension__ using wide_mask = unsigned __int128;

// The spaces and the NUL bytes of the 64 bytes at p.
struct block_masks {
  std::uint64_t spaces;
  std::uint64_t zeros;
};

inline block_masks mask_block(const char *p) {
  block_masks m{0, 0};
  const __m128i spaces = _mm_set1_epi8(' ');
  const __m128i zeros = _mm_setzero_si128();
  for (std::size_t j = 0; j < block; j += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + j));
    m.spaces |= static_cast<std::uint64_t>(static_cast<unsigned>(
                    _mm_movemask_epi8(_mm_cmpeq_epi8(v, spaces))))
                << j;
    m.zeros |= static_cast<std::uint64_t>(static_cast<unsigned>(
                   _mm_movemask_epi8(_mm_cmpeq_epi8(v, zeros))))
               << j;
  }
  return m;
}

// The position of the lowest set bit of m, which is not 0.
inline std::size_t lowest(std::uint64_t m) {
  return static_cast<unsigned>(__builtin_ctzll(m));
}

inline std::size_t lowest(wide_mask m) {
  const auto low = static_cast<std::uint64_t>(m);
  return low != 0 ? lowest(low)
                  : block + lowest(static_cast<std::uint64_t>(m >> block));
}

// Splits the line whose spaces and NUL bytes are marked in the masks, and
// whose terminator they hold.
template <typename Mask>
int split_masks(char *line, Mask spaces, Mask zeros,
                devices_field (&fields)[devices_field_count]) {
  const Mask terminator = zeros & (~zeros + 1);
  const Mask text = ~spaces & (terminator - 1);
  const Mask after_text = text << 1;
  // A field starts where text follows a space and ends at the first byte
  // after it that is not text. A terminator after a space, or at the
  // start, is an empty field of its own, as the byte loop finds.
  const Mask empty = terminator & ~after_text;
  Mask starts = (text & ~after_text) | empty;
  Mask ends = (~text & after_text) | empty;
  int found = 0;
  while (starts != 0 && found < devices_field_count) {
    const std::size_t start = lowest(starts);
    const std::size_t end = lowest(ends);
    starts &= starts - 1;
    ends &= ends - 1;
    fields[found++] = {line + start, end - start};
    line[end] = '\0';
  }
  return found;
}

// Splits line as devices_split promises; line has devices_line_buffer
// bytes.
[[gnu::noinline]] inline int split_sse2(
    char *line, devices_field (&fields)[devices_field_count]) {
  const block_masks first = mask_block(line);
  if (first.zeros != 0) {
    return split_masks(line, first.spaces, first.zeros, fields);
  }
  const block_masks second = mask_block(line + block);
  return split_masks(line, wide_mask{second.spaces} << block | first.spaces,
                     wide_mask{second.zeros} << block | first.zeros, fields);
}

// The SSE2 count finds the newlines of 64 bytes at a time in a bit mask,
// and judges each line that fits a piece by its first byte, where the
// byte loop takes every byte through its branches. A line that begins
// with a space or does not fit a piece takes slower ways, and so do the
// bytes before and after the whole blocks of 64 among those given.
// Inlined into the loop of block reads, it costs 3 instructions per entry
// more.
//   lookup   429 instructions per entry (plain 932), 97 ms (plain 144)
//
// What the first byte of a piece makes of it: no entry (the newline, the
// comment character, NUL), an entry (any other byte but the space), or,
// for the space, nothing yet.
enum first_byte : unsigned char { no_entry, an_entry, undecided };
static_assert(no_entry == 0 && an_entry == 1, "a kind adds its entries");

// What the byte c makes of a piece that it begins.
inline first_byte first_byte_of(char c) {
  if (c == ' ') {
    return undecided;
  }
  return c == '\n' || c == devices_comment || c == '\0' ? no_entry : an_entry;
}

// The entries of the pieces of a line that begins with a space or does not
// fit a piece: its size bytes from the start of a piece to its newline,
// the last of them.
[[gnu::noinline]] inline long count_line(const char *line, std::size_t size) {
  if (size > static_cast<std::size_t>(devices_piece_size)) {
    devices_count_state state{0, false};
    return count_plain(line, size, state);
  }
  // One piece, which its newline ends.
  std::size_t i = 0;
  while (line[i] == ' ') {
    ++i;
  }
  return first_byte_of(line[i]) == an_entry ? 1 : 0;
}

// The newlines of the 64 bytes at p, bit i for byte i.
inline std::uint64_t newline_mask(const char *p) {
  const __m128i newlines = _mm_set1_epi8('\n');
  std::uint64_t m = 0;
  for (std::size_t j = 0; j < block; j += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + j));
    m |= static_cast<std::uint64_t>(static_cast<unsigned>(
             _mm_movemask_epi8(_mm_cmpeq_epi8(v, newlines))))
         << j;
  }
  return m;
}

// Counts as devices_count promises.
[[gnu::noinline]] inline long count_sse2(const char *text, std::size_t size,
                                         devices_count_state &state) {
  long count = 0;
  std::size_t i = 0;
  // The piece begun before these bytes is finished first.
  for (; i < size && state.column != 0; ++i) {
    count += count_plain(text + i, 1, state);
  }
  // From here a piece starts at i, and the next newline ends a line whose
  // pieces start there. The bytes of whole blocks are read.
  for (std::size_t c = i; c + block <= size; c += block) {
    std::uint64_t m = newline_mask(text + c);
    while (m != 0) {
      const std::size_t end = c + lowest(m) + 1;
      m &= m - 1;
      const first_byte kind = first_byte_of(text[i]);
      if (end - i <= static_cast<std::size_t>(devices_piece_size) &&
          kind != undecided) {
        count += static_cast<long>(kind);
      } else {
        count += count_line(text + i, end - i);
      }
      i = end;
    }
  }
  return count + count_plain(text + i, size - i, state);
}

// The SSE2 store folds and stores sixteen bytes at a time, the terminator
// among them, and so writes up to devices_field_room - 1 bytes past it.
//   lookup   429 instructions per entry (plain 611), 97 ms (plain 160)
//   checker 1115 instructions per entry (plain 1201), 203 ms (plain 223)
static_assert(devices_field_room >= 16, "a block fits the room");

// Stores as store_lower_plain does, reading and writing whole blocks of
// sixteen bytes up to the one that holds from[size].
inline void store_lower_sse2(char *to, const char *from, std::size_t size) {
  const __m128i before_a = _mm_set1_epi8('A' - 1);
  const __m128i after_z = _mm_set1_epi8('Z' + 1);
  const __m128i case_bit = _mm_set1_epi8('a' ^ 'A');
  for (std::size_t i = 0; i <= size; i += 16) {
    const __m128i v =
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + i));
    // The compares are signed, so a byte from 0x80 up is never a letter.
    const __m128i upper =
        _mm_and_si128(_mm_cmpgt_epi8(v, before_a), _mm_cmplt_epi8(v, after_z));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to + i),
                     _mm_or_si128(v, _mm_and_si128(upper, case_bit)));
  }
}

#endif  // __SSE2__

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__

// The word speed converts the one to seven digits that every plain speed
// is from one load of eight bytes, with no branch on how many there are;
// the plain version is devices_speed.
//   lookup   429 instructions per entry (plain 476), 97 ms (plain 105)
// The checker, which needs the end of the conversion, does not use it.
//
// Converts the digits at text, which has eight bytes readable, into speed
// and returns true when one to seven of them come before another byte;
// returns false, speed untouched, otherwise.
inline bool speed_word(const char *text, long &speed) {
  using word = std::uint64_t;
  constexpr word ones = 0x0101010101010101;
  word w = 0;
  std::memcpy(&w, text, sizeof w);
  const word digits = w - ones * '0';
  // A byte that is no digit has its high bit set in itself from 0x80 up,
  // in itself plus 0x46 from ':' up, and in itself minus '0' below '0'.
  // Carries and borrows run up only from such a byte, so the lowest one
  // is marked exactly: it ends the run of digits.
  const word others = (w | digits | (w + ones * (0x80 - ':'))) & ones * 0x80;
  if ((others & 0x80) != 0 || others == 0) {
    return false;
  }
  const int count = __builtin_ctzll(others) / 8;
  // The digits moved to the top of the word, the first in the lowest of
  // them, leave zero bytes below: leading zeros, which add nothing. Then
  // neighbouring digits are paired, and the pairs weighed and summed.
  word v = digits << (64 - 8 * count);
  v = v * 10 + (v >> 8);
  constexpr word pairs = 0x000000FF000000FF;
  v = ((v & pairs) * (100 + (word{1000000} << 32)) +
       ((v >> 16) & pairs) * (1 + (word{10000} << 32))) >>
      32;
  speed = static_cast<long>(v);
  return true;
}

#endif  // __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__

}  // namespace devices_kernels

#endif  // KOVA_BIN_KOVA_UTILS_DEVICES_KERNELS_H

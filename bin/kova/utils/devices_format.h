#ifndef KOVA_BIN_KOVA_UTILS_DEVICES_FORMAT_H
#define KOVA_BIN_KOVA_UTILS_DEVICES_FORMAT_H

// How the Devices table is found and read, defined once for the lookup and
// for the checker, so that the two cannot disagree. The functions are
// inline: the field scan is most of the lookup's work per entry.

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "util.h"

constexpr const char *devices_default_home = "/usr/kova";
// The table lies at the home directory followed by this, with no separator
// added or removed.
constexpr const char *devices_path_suffix = "/etc/Devices";
// A table's path holds at most 4096 characters.
constexpr std::size_t devices_path_size = 4097;
// Lines are read with this buffer size.
constexpr int devices_line_size = 128;
// The most characters a piece of a line holds, which is also the furthest
// its terminator lies in the buffer: fgets is given one byte less than the
// buffer, and keeps one of those for the terminator.
constexpr int devices_piece_size = devices_line_size - 2;
constexpr char devices_comment = '#';

// The fields of an entry, in their order on the line.
enum devices_field_index {
  device_field,
  system_field,
  port_field,
  speed_field
};
constexpr int devices_field_count = 4;
constexpr int devices_text_fields = 3;  // device, system and port

// The home directory: KOVA_HOME whenever it is set, even to nothing.
inline const char *devices_home() {
  const char *home = std::getenv("KOVA_HOME");
  return home != nullptr ? home : devices_default_home;
}

// Composes the Devices path of home into buffer. Returns false when it does
// not fit: a cut path could name another file, so it is refused whole.
inline bool devices_path(char *buffer, std::size_t size, const char *home) {
  const int length =
      std::snprintf(buffer, size, "%s%s", home, devices_path_suffix);
  return length >= 0 && static_cast<std::size_t>(length) < size;
}

// The next entry's line, as util_getline returns it.
inline int devices_read(std::FILE *fp, char *line) {
  return util_getline(fp, line, devices_line_size, devices_comment, nullptr);
}

// The same, also saying where in the file the entry's line lies.
inline int devices_read_at(std::FILE *fp, char *line, util_position *pos) {
  return util_getline_at(fp, line, devices_line_size, devices_comment, pos);
}

// A field of a line: its first byte, and its length without a terminator.
struct devices_field {
  char *text;
  std::size_t size;
};

namespace devices_scan {

// A line is split by way of bit masks of its bytes, bit i for byte i. The
// reader's terminator lies within devices_line_size bytes, so two blocks
// of 64 hold every byte a split can reach.
constexpr std::size_t block = 64;
static_assert(2 * block >= devices_line_size, "two blocks hold a line");

// The masks of a line whose terminator lies past its first block.
__extension__ using wide_mask = unsigned __int128;

// The spaces and the NUL bytes of the 64 bytes at p.
struct block_masks {
  std::uint64_t spaces;
  std::uint64_t zeros;
};

inline block_masks mask_block(const char *p) {
  block_masks m{0, 0};
#if defined(__SSE2__)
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
#else
  for (std::size_t j = 0; j < block; ++j) {
    m.spaces |= static_cast<std::uint64_t>(p[j] == ' ') << j;
    m.zeros |= static_cast<std::uint64_t>(p[j] == '\0') << j;
  }
#endif
  return m;
}

// The position of the lowest set bit of m, which is not 0.
inline std::size_t lowest(std::uint64_t m) {
  return static_cast<std::size_t>(__builtin_ctzll(m));
}

inline std::size_t lowest(wide_mask m) {
  const auto low = static_cast<std::uint64_t>(m);
  return low != 0 ? lowest(low)
                  : block + lowest(static_cast<std::uint64_t>(m >> block));
}

// Splits the line whose spaces and NUL bytes are marked in the masks, and
// whose terminator they hold.
template <typename Mask>
int split(char *line, Mask spaces, Mask zeros,
          devices_field (&fields)[devices_field_count]) {
  const Mask terminator = zeros & (~zeros + 1);
  const Mask text = ~spaces & (terminator - 1);
  const Mask after_text = text << 1;
  // A field starts where text follows a space and ends at the first byte
  // after it that is not text. A terminator after a space, or at the
  // start, is an empty field of its own, as a byte scan that reaches it
  // finds; the reader trims trailing spaces and delivers no empty line,
  // so every line it delivers has none.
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

}  // namespace devices_scan

// How far past a field's terminator a reading of the field may load: a
// copy takes sixteen bytes at a time, and the speed's conversion one word.
constexpr std::size_t devices_field_room = 16;

// A line buffer holds what the reader delivers, the two blocks that the
// field split reads whatever the line's length, and the room past the last
// field's terminator, which lies within devices_line_size bytes; the bytes
// past the terminator decide nothing.
constexpr std::size_t devices_line_buffer =
    2 * devices_scan::block > devices_line_size + devices_field_room
        ? 2 * devices_scan::block
        : devices_line_size + devices_field_room;

// Splits line in place at runs of spaces into at most devices_field_count
// fields, each then terminated, and returns how many it found; fewer than
// all four means the load fails. What follows the fourth field is left
// alone. The line is one the reader delivered, so it ends within
// devices_line_size bytes.
//
// The line is read sixteen bytes at a time into masks of its spaces and
// its terminator, and every field's start and end come out of a few bit
// operations on them: a loop per byte mispredicts the end of each run of
// spaces and of each field.
template <std::size_t N>
int devices_split(char (&line)[N],
                  devices_field (&fields)[devices_field_count]) {
  static_assert(N >= devices_line_buffer, "the masks read two whole blocks");
  const devices_scan::block_masks first = devices_scan::mask_block(line);
  if (first.zeros != 0) {
    return devices_scan::split(line, first.spaces, first.zeros, fields);
  }
  const devices_scan::block_masks second =
      devices_scan::mask_block(line + devices_scan::block);
  using devices_scan::wide_mask;
  return devices_scan::split(
      line, wide_mask{second.spaces} << devices_scan::block | first.spaces,
      wide_mask{second.zeros} << devices_scan::block | first.zeros, fields);
}

// The speed of a field, converted as atol does: leading white space, a
// sign, the digits up to the first other byte, 0 when there are none.
// Where atol is undefined, beyond the range of a long, the value is clamped
// to LONG_MIN or LONG_MAX and errno set to ERANGE; errno is left alone
// otherwise. end, when not null, receives the first byte not converted, or
// text itself when there are no digits. These are the results of
// strtol(text, end, 10) in the POSIX locale, at a fraction of its cost.
inline long devices_speed(const char *text, char **end) {
  const char *p = text;
  // The white space of the POSIX locale: ' ', '\t', '\n', '\v', '\f', '\r'.
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) {
    ++p;
  }
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') {
    ++p;
  }
  auto digit = static_cast<unsigned char>(*p - '0');
  if (digit > 9) {
    if (end != nullptr) {
      *end = const_cast<char *>(text);
    }
    return 0;
  }
  // The magnitude is gathered unsigned, where LONG_MIN's fits as well.
  // Eighteen digits stay below 10^18, within either limit, and a speed
  // has fewer: they are gathered with no check. A longer run, leading
  // zeros and all, is gathered again with a check at each digit.
  const char *const digits = p;
  unsigned long value = 0;
  do {
    value = value * 10 + digit;
    digit = static_cast<unsigned char>(*++p - '0');
  } while (digit <= 9);
  constexpr long unchecked_digits = 18;
  static_assert(999999999999999999 <= LONG_MAX, "18 digits fit a long");
  bool beyond = false;
  if (p - digits > unchecked_digits) {
    const unsigned long limit =
        negative ? static_cast<unsigned long>(LONG_MAX) + 1 : LONG_MAX;
    // Below limit / 10, another digit cannot pass the limit.
    const unsigned long cutoff = limit / 10;
    const unsigned long last_digit = limit % 10;
    value = 0;
    for (p = digits; (digit = static_cast<unsigned char>(*p - '0')) <= 9; ++p) {
      if (value >= cutoff) {
        beyond = beyond || value > cutoff || digit > last_digit;
      }
      value = value * 10 + digit;
    }
  }
  if (end != nullptr) {
    *end = const_cast<char *>(p);
  }
  if (beyond) {
    errno = ERANGE;
    return negative ? LONG_MIN : LONG_MAX;
  }
  // -(value - 1) - 1 reaches LONG_MIN without overflowing a long.
  return negative && value != 0 ? -static_cast<long>(value - 1) - 1
                                : static_cast<long>(value);
}

// The speed of the speed field that devices_split found in line: what
// devices_speed gives for its text. The one to seven digits that every
// plain speed is are converted from one load of eight bytes, with no
// branch on how many there are; any other text is left to devices_speed.
template <std::size_t N>
long devices_field_speed(const char (&line)[N], const devices_field &f) {
  static_assert(N >= devices_line_buffer, "the word read fits the buffer");
  (void)line;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  using word = std::uint64_t;
  constexpr word ones = 0x0101010101010101;
  word w = 0;
  std::memcpy(&w, f.text, sizeof w);
  const word digits = w - ones * '0';
  // A byte that is no digit has its high bit set in itself from 0x80 up,
  // in itself plus 0x46 from ':' up, and in itself minus '0' below '0'.
  // Carries and borrows run up only from such a byte, so the lowest one
  // is marked exactly: it ends the run of digits.
  const word others = (w | digits | (w + ones * (0x80 - ':'))) & ones * 0x80;
  if ((others & 0x80) == 0 && others != 0) {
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
    return static_cast<long>(v);
  }
#endif
  return devices_speed(f.text, nullptr);
}

// Stores a copy of a field that devices_split found in line, lower-cased
// as util_lcase does, and its terminator at to, and returns to. Sixteen
// bytes are folded and stored at a time, so that up to
// devices_field_room - 1 bytes past the terminator are read from the line
// and written at to, which needs that room past the copy; whatever is
// stored next replaces them.
template <std::size_t N>
char *devices_store_lower(char *to, const char (&line)[N],
                          const devices_field &f) {
  static_assert(N >= devices_line_buffer, "the blocks read fit the buffer");
  (void)line;
#if defined(__SSE2__)
  static_assert(devices_field_room >= 16, "a block fits the room");
  const __m128i before_a = _mm_set1_epi8('A' - 1);
  const __m128i after_z = _mm_set1_epi8('Z' + 1);
  const __m128i case_bit = _mm_set1_epi8('a' ^ 'A');
  for (std::size_t i = 0; i <= f.size; i += 16) {
    const __m128i v =
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(f.text + i));
    // The compares are signed, so a byte from 0x80 up is never a letter.
    const __m128i upper =
        _mm_and_si128(_mm_cmpgt_epi8(v, before_a), _mm_cmplt_epi8(v, after_z));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to + i),
                     _mm_or_si128(v, _mm_and_si128(upper, case_bit)));
  }
#else
  (void)util_lcase_copy(to, f.text, f.size);
#endif
  return to;
}

#endif  // KOVA_BIN_KOVA_UTILS_DEVICES_FORMAT_H

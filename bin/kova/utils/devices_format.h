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

#include "util.h"

constexpr const char *devices_default_home = "/usr/kova";
constexpr const char *devices_path_format = "%s/etc/Devices";
// Lines are read with this buffer size: a piece holds at most 126 bytes.
constexpr int devices_line_size = 128;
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
  const int length = std::snprintf(buffer, size, devices_path_format, home);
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

// Lines are scanned eight bytes at a time: fields are separated by long
// runs of spaces in an aligned table, and a loop per byte mispredicts the
// end of each run and each field. A scan stops at the terminator, which
// lies within devices_line_size bytes, so a word it reads ends within
// devices_line_buffer bytes; the bytes it takes past the terminator decide
// nothing.
using devices_word = std::uint64_t;
constexpr std::size_t devices_line_buffer =
    devices_line_size + sizeof(devices_word);

namespace devices_scan {

constexpr devices_word low_bits = 0x0101010101010101;
constexpr devices_word high_bits = 0x8080808080808080;
constexpr devices_word all_spaces = low_bits * ' ';

// The eight bytes at p, the first in the lowest byte.
inline devices_word load_word(const char *p) {
  devices_word w = 0;
  std::memcpy(&w, p, sizeof w);
  // unreachable: only a big-endian build takes it
  if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) {
    w = __builtin_bswap64(w);
  }
  return w;
}

// Marks the high bit of the zero bytes of w. Only a byte above a zero byte
// can be marked wrongly, so the lowest mark is always right.
inline devices_word zero_bytes(devices_word w) {
  return (w - low_bits) & ~w & high_bits;
}

// The index of the lowest byte that holds a set bit of w, not 0.
inline std::size_t lowest_byte(devices_word w) {
  return static_cast<std::size_t>(__builtin_ctzll(w)) / 8;
}

// The first byte at or after p that is not a space.
inline char *skip_spaces(char *p) {
  for (;; p += sizeof(devices_word)) {
    const devices_word not_spaces = load_word(p) ^ all_spaces;
    if (not_spaces != 0) {
      return p + lowest_byte(not_spaces);
    }
  }
}

// The first byte at or after p that is a space or the terminator.
inline char *field_end(char *p) {
  for (;; p += sizeof(devices_word)) {
    // Clearing the bit that tells ' ' from the terminator leaves zero in
    // those two bytes and in no other.
    const devices_word ends = zero_bytes(load_word(p) & ~all_spaces);
    if (ends != 0) {
      return p + lowest_byte(ends);
    }
  }
}

// The field that starts at or after p, or one of size 0 at the end.
inline devices_field next_field(char *p) {
  char *start = skip_spaces(p);
  return {start, static_cast<std::size_t>(field_end(start) - start)};
}

}  // namespace devices_scan

// Splits line in place at runs of spaces into at most devices_field_count
// fields and returns how many it found; fewer than all four means the load
// fails. What follows the fourth field is left alone. The line is one the
// reader delivered, in a buffer with room for the scan.
template <std::size_t N>
int devices_split(char (&line)[N],
                  devices_field (&fields)[devices_field_count]) {
  static_assert(N >= devices_line_buffer, "the field scan reads whole words");
  int found = 0;
  char *p = line;
  // The reader trims trailing spaces and delivers no blank line, so every
  // run of spaces it leaves is followed by a field.
  while (found < devices_field_count) {
    const devices_field f = devices_scan::next_field(p);
    fields[found++] = f;
    p = f.text + f.size;
    if (*p == '\0') {
      break;
    }
    *p++ = '\0';
  }
  return found;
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
  const unsigned long limit =
      negative ? static_cast<unsigned long>(LONG_MAX) + 1 : LONG_MAX;
  // Below limit / 10, another digit cannot pass the limit.
  const unsigned long cutoff = limit / 10;
  const unsigned long last_digit = limit % 10;
  unsigned long value = 0;
  bool beyond = false;
  do {
    if (value >= cutoff) {
      beyond = beyond || value > cutoff || digit > last_digit;
    }
    value = value * 10 + digit;
    digit = static_cast<unsigned char>(*++p - '0');
  } while (digit <= 9);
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

#endif  // KOVA_BIN_KOVA_UTILS_DEVICES_FORMAT_H

#ifndef KOVA_BIN_KOVA_UTILS_DEVICES_FORMAT_H
#define KOVA_BIN_KOVA_UTILS_DEVICES_FORMAT_H

// The Devices table: where it lies and how it is read, defined once for the
// lookup and for the checker, so that the two cannot disagree.
//
// Where. The home directory is KOVA_HOME whenever it is set, even to
// nothing, else /usr/kova. The table is the home followed by
// "/etc/Devices", with no separator added or removed; a path longer than
// 4096 characters is refused whole, never cut.
//
// Lines. util_getline reads the table with a buffer of 128 bytes and the
// comment character '#': the text from the first '#' on is dropped, then
// trailing spaces and newlines, and a line left empty is passed over. A
// line longer than 126 characters arrives in pieces of at most 126, each
// read as a line of its own.
//
// Entries. Every line the reader delivers is one entry. A field is a run
// of bytes other than the space, and only runs of spaces separate fields:
// a tab is part of one. The first four fields are the device, the system,
// the port and the speed, and anything after the fourth is ignored; a line
// with fewer makes the whole table unusable. The device, system and port
// are compared and stored lower-cased, the ASCII letters only.
//
// Speeds. A speed is its field's text converted as atol does: leading white
// space, a sign, the decimal digits up to the first other byte, 0 when there
// are none, and the nearer end of the range of a long beyond it.
//
// The functions that take a field read whole words past its terminator, so
// they take the line by reference to a buffer of at least
// devices_line_buffer bytes, which the compiler checks. Their bodies, at
// the end of this header, stand over the fast kernels of devices_kernels.h.

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices_kernels.h"
#include "devices_line.h"
#include "program.h"
#include "util.h"

constexpr const char *devices_default_home = "/usr/kova";
constexpr const char *devices_path_suffix = "/etc/Devices";
// A table's path holds at most 4096 characters and a terminator, as the
// messages show a path whole.
constexpr std::size_t devices_path_size = shown_path_size;
// The most bytes of a table that the checker and the editor read: a longer
// one is refused whole, so that a source without end, such as a pipe or
// /dev/zero, ends the run and never fills the memory. It lies far beyond
// the devices of any site: the benchmark's largest table, of 4,000,000
// entries, is 190 MB, and 1 GiB is five times that. A table of 1 GiB of
// short entries, each of a system of its own (2^26 entries of 16 bytes),
// takes the checker 2.3 GiB at its peak, and the editor's -n -i 4.3 GiB,
// 4.9 GiB with -d.
constexpr std::size_t devices_max_bytes = std::size_t{1} << 30;
// Each entry but the last ends in a newline or fills a piece, so a table no
// longer than that holds fewer entries than the int the lookup counts in.
static_assert(devices_max_bytes / 2 + 1 <= INT_MAX,
              "a table of devices_max_bytes holds at most INT_MAX entries");
// A UTF-8 byte-order mark, which the lookup reads as text like any other.
constexpr const char *devices_byte_order_mark = "\xEF\xBB\xBF";
constexpr std::size_t devices_byte_order_mark_size = 3;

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

// Starts r reading fp as devices_read does, a block at a time, each line
// into line unless a call gives another. r and line are kept until r
// stops; while it reads, nothing else reads fp.
inline void devices_reader_start(util_reader *r, std::FILE *fp, char *line) {
  // The reader refuses only arguments that these are not.
  (void)util_reader_start(r, fp, line, devices_line_size, devices_comment);
}

// The next entry's line from a started reader into line, as
// devices_read_at gives it, pos included.
inline int devices_reader_line_at(util_reader *r, char *line,
                                  util_position *pos) {
  return util_reader_line_at(r, line, pos);
}

// Prints "HOME/etc/Devices: File name too long" on standard error, after
// "NAME: " when name is not null, the home shown escaped; the room for its
// escape stays out of the stack of the callers of find_table, the lookup
// among them.
[[gnu::cold, gnu::noinline]] inline void path_too_long(const char *name,
                                                       const char *home) {
  shown_text room;
  (void)std::fprintf(stderr, "%s%s%s%s: %s\n", name != nullptr ? name : "",
                     name != nullptr ? ": " : "", shown(home, room),
                     devices_path_suffix, std::strerror(ENAMETOOLONG));
}

// Composes the path of the table below the home directory into path.
// When it does not fit, prints "HOME/etc/Devices: File name too long" on
// standard error, after "NAME: " when name is not null, and returns false:
// a cut path could name another file, so it is refused whole.
inline bool find_table(char (&path)[devices_path_size], const char *name) {
  const char *home = devices_home();
  if (devices_path(path, sizeof path, home)) {
    return true;
  }
  path_too_long(name, home);
  return false;
}

// Counting entries. A piece that the reader reads is an entry exactly when
// its first byte other than a space is none of the newline, the comment
// character and NUL: such a byte comes before any comment and NUL byte,
// and the trim cannot reach it. So a table's entries can be counted from
// its bytes, a block at a time, piece by piece as the reader cuts them: at
// most devices_piece_size bytes, ending after a newline or at the end of
// the table.
//
// The entries whose judging byte is among the size bytes at block, which
// continue the table where state stands; state is moved past them.
inline long devices_count(const char *block, std::size_t size,
                          devices_count_state &state);

// Splits line in place at runs of spaces into at most devices_field_count
// fields, each then terminated, and returns how many it found; fewer than
// all four means the load fails. What follows the fourth field is left
// alone. A line that is empty or ends in spaces, which the reader never
// delivers, ends in an empty field at its terminator. The line ends within
// devices_line_size bytes.
template <std::size_t N>
int devices_split(char (&line)[N],
                  devices_field (&fields)[devices_field_count]);

// The speed of text, converted as atol does: leading white space, a sign,
// the digits up to the first other byte, 0 when there are none. Where atol
// is undefined, beyond the range of a long, the value is clamped to
// LONG_MIN or LONG_MAX and errno set to ERANGE; errno is left alone
// otherwise. end, when not null, receives the first byte not converted, or
// text itself when there are no digits. These are the results of
// strtol(text, end, 10) in the POSIX locale, at a fraction of its cost.
inline long devices_speed(const char *text, char **end);

// The speed of the speed field that devices_split found in line: what
// devices_speed gives for its text, errno included.
template <std::size_t N>
long devices_field_speed(const char (&line)[N], const devices_field &f);

// Stores a copy of a field that devices_split found in line, lower-cased
// as util_lcase does, and its terminator at to, and returns to. Up to
// devices_field_room - 1 bytes past the terminator may be written at to,
// which needs that room past the copy; whatever is stored next replaces
// them.
template <std::size_t N>
char *devices_store_lower(char *to, const char (&line)[N],
                          const devices_field &f);

// The bodies of the field functions, each over its kernel.

inline long devices_count(const char *block, std::size_t size,
                          devices_count_state &state) {
#if defined(__SSE2__)
  return devices_kernels::count_sse2(block, size, state);
#else
  return devices_kernels::count_plain(block, size, state);
#endif
}

template <std::size_t N>
int devices_split(char (&line)[N],
                  devices_field (&fields)[devices_field_count]) {
  static_assert(N >= devices_line_buffer, "a line buffer");
#if defined(__SSE2__)
  return devices_kernels::split_sse2(line, fields);
#else
  return devices_kernels::split_plain(line, fields);
#endif
}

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

template <std::size_t N>
long devices_field_speed(const char (&line)[N], const devices_field &f) {
  // The word read starts at most devices_piece_size bytes into the line.
  static_assert(N >= devices_line_buffer, "a line buffer");
  static_assert(devices_field_room >= sizeof(std::uint64_t), "a word");
  (void)line;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  long speed = 0;
  if (devices_kernels::speed_word(f.text, speed)) {
    return speed;
  }
#endif
  return devices_speed(f.text, nullptr);
}

template <std::size_t N>
char *devices_store_lower(char *to, const char (&line)[N],
                          const devices_field &f) {
  // The last block read starts at most devices_piece_size bytes into the
  // line.
  static_assert(N >= devices_line_buffer, "a line buffer");
  (void)line;
#if defined(__SSE2__)
  devices_kernels::store_lower_sse2(to, f.text, f.size);
#else
  devices_kernels::store_lower_plain(to, f.text, f.size);
#endif
  return to;
}

#endif  // KOVA_BIN_KOVA_UTILS_DEVICES_FORMAT_H

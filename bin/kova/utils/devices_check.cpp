// kova-devices-check: read a Devices table exactly as kova-devices does, and
// say line by line what makes every lookup fail, or answer otherwise than
// its author most likely meant.

#include <getopt.h>
#include <sys/mman.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "devices_format.h"
#include "program.h"
#include "util.h"

namespace {

constexpr const char *fallback_name = "kova-devices-check";
constexpr const char *version = KOVA_VERSION;
constexpr int status_clean = 0;
constexpr int status_errors = 1;
constexpr int status_trouble = 2;  // the check itself could not be done
constexpr const char *byte_order_mark = "\xEF\xBB\xBF";
constexpr std::size_t byte_order_mark_size = 3;
constexpr const char *field_names[devices_field_count] = {"device", "system",
                                                          "port", "speed"};

const char *name = fallback_name;
bool quiet;
bool strict;
bool list;

char stream_buffer[table_stream_buffer_size];
// Each line read, then its fields: one entry is read ahead of the one
// checked.
char lines[2][devices_line_buffer];
// A field written with C escapes: four bytes at most for each of its own.
char escaped[4 * devices_line_size + 1];

// The error of the first write to standard output that failed, or 0.
int output_error;

// Prints "name: what: text" on standard error, after what standard output
// already holds, so that a terminal shows the two in order.
void complain(const char *what, int error) {
  if (std::fflush(stdout) != 0 && output_error == 0) {
    output_error = errno;
  }
  (void)std::fprintf(stderr, "%s: %s: %s\n", name, what, std::strerror(error));
}

// Writes the size bytes of text into escaped, with a tab, carriage return
// or backslash as \t, \r or \\ and any other control byte as \ooo, so that
// the text fits on one line between tabs. Returns escaped.
const char *escape(const char *text, std::size_t size) {
  char *out = escaped;
  for (std::size_t i = 0; i < size; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // A field never holds a newline, which ends the line it came from.
    const char *named = c == '\t'   ? "\\t"
                        : c == '\r' ? "\\r"
                        : c == '\\' ? "\\\\"
                                    : nullptr;
    if (named != nullptr) {
      *out++ = named[0];
      *out++ = named[1];
    } else if (c < 0x20 || c == 0x7f) {
      *out++ = '\\';
      *out++ = static_cast<char>('0' + (c >> 6));
      *out++ = static_cast<char>('0' + ((c >> 3) & 7));
      *out++ = static_cast<char>('0' + (c & 7));
    } else {
      *out++ = static_cast<char>(c);
    }
  }
  *out = '\0';
  return escaped;
}

const char *escape(const devices_field &f) { return escape(f.text, f.size); }

const char *plural(long n) { return n == 1 ? "" : "s"; }

// The systems and ports seen so far, lower-cased as the lookup compares
// them, each with the line of the entry that wins. A record in the block is
// that line, then "system\0port\0". A slot holds the offset of a record
// plus one above the low bits of its key's hash, or 0 when free: a probe
// past another key seldom reads the block, a rehash up to 2^24 slots reads
// it never, and the slots take a word each, so more of them stay cached.
using key_slot = std::uint64_t;
constexpr int tag_bits = 24;
constexpr key_slot tag_mask = (key_slot{1} << tag_bits) - 1;
// Past this, an offset would not fit above the tag.
constexpr std::size_t max_record = std::size_t{1} << (64 - tag_bits);

struct seen_keys {
  char *block;
  std::size_t used;
  std::size_t room;
  key_slot *slots;
  std::size_t capacity;  // a power of two, or 0
  std::size_t count;
};

seen_keys keys;
constexpr std::size_t huge_page = std::size_t{2} << 20;

void forget_keys() {
  std::free(keys.block);
  std::free(keys.slots);
  keys = {};
}

// Hashes the key a word at a time; the last, partial word is filled with
// zero bytes, which no key can end in unnoticed since its size is hashed.
std::uint64_t hash_key(const char *key, std::size_t size) {
  constexpr std::uint64_t multiplier = 0x9e3779b97f4a7c15;
  std::uint64_t h = size * multiplier;
  std::size_t i = 0;
  for (; i + sizeof h <= size; i += sizeof h) {
    std::uint64_t w = 0;
    std::memcpy(&w, key + i, sizeof w);
    h = (h ^ w) * multiplier;
    h ^= h >> 29;
  }
  std::uint64_t w = 0;
  std::memcpy(&w, key + i, size - i);
  h = (h ^ w) * multiplier;
  return h ^ h >> 32;
}

std::size_t record_of(key_slot slot) { return (slot >> tag_bits) - 1; }

const char *key_of(std::size_t record) {
  return keys.block + record + sizeof(long);
}

// The key's size: system, terminator, port, terminator.
// unreachable: only home_of past 2^24 slots needs it
std::size_t key_size(const char *key) {
  const std::size_t system = std::strlen(key) + 1;
  return system + std::strlen(key + system) + 1;
}

// The slot that holds key, or the free slot where it would go.
key_slot *find_slot(const char *key, std::size_t size, std::uint64_t h) {
  const std::size_t mask = keys.capacity - 1;
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    key_slot *slot = &keys.slots[i];
    // unreachable: a tag that matches another key's, one probe in 2^24 / slots
    // since the tag holds the index too, which no test table meets
    if (*slot == 0 || (((*slot ^ h) & tag_mask) == 0 &&
                       std::memcmp(key_of(record_of(*slot)), key, size) == 0)) {
      return slot;
    }
  }
}

// Where a taken slot goes among mask + 1 slots. The tag holds every bit
// of the index below 2^24 slots; past that, the key is hashed again.
std::size_t home_of(key_slot slot, std::size_t mask) {
  // unreachable: only a table of over 2^23 distinct systems and ports,
  // some 150 MB, grows past 2^24 slots
  if (mask > tag_mask) {
    const char *key = key_of(record_of(slot));
    return hash_key(key, key_size(key)) & mask;
  }
  return slot & mask;
}

// Keeps the slots at most half full. Returns false when out of memory.
bool grow_slots() {
  if (keys.count < keys.capacity / 2) {
    return true;
  }
  const std::size_t capacity = keys.capacity == 0 ? 1024 : keys.capacity * 2;
  // The slots are probed at random: on huge pages, a probe seldom misses
  // the address cache as well as the data cache.
  const std::size_t bytes = capacity * sizeof(key_slot);
  void *memory = nullptr;
  if (posix_memalign(&memory, huge_page, bytes) != 0) {
    return false;
  }
  (void)madvise(memory, bytes, MADV_HUGEPAGE);
  std::memset(memory, 0, bytes);
  auto *slots = static_cast<key_slot *>(memory);
  const std::size_t mask = capacity - 1;
  for (std::size_t i = 0; i < keys.capacity; ++i) {
    const key_slot old = keys.slots[i];
    if (old != 0) {
      std::size_t j = home_of(old, mask);
      while (slots[j] != 0) {
        j = (j + 1) & mask;
      }
      slots[j] = old;
    }
  }
  std::free(keys.slots);
  keys.slots = slots;
  keys.capacity = capacity;
  return true;
}

// Makes room for size more bytes in the block. Returns false when out of
// memory.
bool grow_block(std::size_t size) {
  if (keys.room - keys.used >= size) {
    return true;
  }
  std::size_t room = keys.room == 0 ? 1 << 16 : keys.room;
  while (room - keys.used < size) {
    room *= 2;
  }
  // A large block is moved by remapping its pages, not by copying them.
  auto *block = static_cast<char *>(std::realloc(keys.block, room));
  if (block == nullptr) {
    return false;
  }
  keys.block = block;
  keys.room = room;
  return true;
}

// An entry's system and port, lower-cased, and their hash.
struct pending_key {
  // The two copies may store devices_field_room bytes past the key.
  char key[devices_line_size + devices_field_room];
  std::size_t size;
  std::uint64_t hash;
};

// Prepares the key of an entry's system and port, and starts fetching the
// slot its hash leads to: the slots are probed at random, and the wait is
// hidden by the check of the entry before, which comes first. Returns
// false when out of memory.
bool prepare_key(const char (&line)[devices_line_buffer],
                 const devices_field &system, const devices_field &port,
                 pending_key &k) {
  k.size = system.size + 1 + port.size + 1;
  if (!grow_slots()) {
    return false;
  }
  // The port's copy replaces what the system's stores past its end.
  (void)devices_store_lower(k.key, line, system);
  (void)devices_store_lower(k.key + system.size + 1, line, port);
  k.hash = hash_key(k.key, k.size);
  __builtin_prefetch(&keys.slots[k.hash & (keys.capacity - 1)]);
  return true;
}

// Looks up the prepared key, and records it with lineno when it is new.
// Returns the line of the earlier entry with the same system and port, 0
// when there is none, or -1 when out of memory.
long remember(const pending_key &k, long lineno) {
  // unreachable: a terabyte of keys
  if (keys.used + 1 >= max_record) {
    errno = ENOMEM;
    return -1;
  }
  if (!grow_slots() || !grow_block(sizeof lineno + k.size)) {
    return -1;
  }
  key_slot *slot = find_slot(k.key, k.size, k.hash);
  if (*slot != 0) {
    long first = 0;
    std::memcpy(&first, keys.block + record_of(*slot), sizeof first);
    return first;
  }
  std::memcpy(keys.block + keys.used, &lineno, sizeof lineno);
  std::memcpy(keys.block + keys.used + sizeof lineno, k.key, k.size);
  *slot = (keys.used + 1) << tag_bits | (k.hash & tag_mask);
  keys.used += sizeof lineno + k.size;
  ++keys.count;
  return 0;
}

// What the check of one file has found so far.
struct report {
  const char *path;
  long entries;
  long errors;
  long warnings;
  bool failed;  // out of memory or unable to write: the check is void
};

// Every caller stops writing once a write failed, so this is the first.
void failed_output(report &r) {
  output_error = errno;
  r.failed = true;
}

// Prints one problem in the form compilers use; a column of 0 is left out.
[[gnu::format(printf, 5, 6)]] void problem(report &r, long lineno, long column,
                                           bool error, const char *format,
                                           ...) {
  ++(error ? r.errors : r.warnings);
  // After a failed write, what follows would not continue what was written.
  if (list || r.failed) {
    return;
  }
  char text[2048] = "";
  std::va_list args;
  va_start(args, format);
  (void)std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  const char *kind = error ? "error" : "warning";
  int written = 0;
  if (lineno == 0) {
    written = std::printf("%s: %s: %s\n", r.path, kind, text);
  } else if (column == 0) {
    written = std::printf("%s:%ld: %s: %s\n", r.path, lineno, kind, text);
  } else {
    written =
        std::printf("%s:%ld:%ld: %s: %s\n", r.path, lineno, column, kind, text);
  }
  if (written < 0) {
    failed_output(r);
  }
}

// The entries a line longer than a piece gave, gathered until the line
// ends: a tail piece that holds text becomes an entry of its own.
struct long_line {
  long lineno;
  long entries;
  long tail_column;  // where the first entry from a tail piece starts
  long columns[4];   // where its first entries start
};

long_line current;

// Copies text to out, terminated, and returns the end of the copy.
char *append(char *out, const char *text) {
  const std::size_t size = std::strlen(text);
  std::memcpy(out, text, size + 1);
  return out + size;
}

// Writes the decimal digits of n, which is positive, to out.
char *append(char *out, long n) {
  char digits[24];
  char *first = digits + sizeof digits;
  *--first = '\0';
  do {
    *--first = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  return append(out, first);
}

// Warns about the line gathered in current when a tail of it became an
// entry, then starts gathering the line of the next entry.
void end_line(report &r) {
  if (current.tail_column != 0) {
    // Four columns of at most 20 digits, their separators and the rest.
    char where[160];
    char *end = where;
    const long shown = current.entries < 4 ? current.entries : 4;
    for (long i = 0; i < shown; ++i) {
      end = append(end, i == 0                                       ? ""
                        : i + 1 == shown && shown == current.entries ? " and "
                                                                     : ", ");
      end = append(end, current.columns[i]);
    }
    if (shown < current.entries) {
      end = append(append(append(end, " and "), current.entries - shown),
                   " more");
    }
    problem(r, current.lineno, current.tail_column, false,
            "line longer than %d characters: the lookup reads it as %ld "
            "entr%s, starting at column%s %s",
            devices_piece_size, current.entries,
            current.entries == 1 ? "y" : "ies", current.entries == 1 ? "" : "s",
            where);
  }
  current = {};
}

void gather(report &r, const util_position &pos) {
  if (pos.line != current.lineno) {
    end_line(r);
    current.lineno = pos.line;
  }
  if (current.entries < 4) {
    current.columns[current.entries] = pos.column;
  }
  ++current.entries;
  if (pos.column > 1 && current.tail_column == 0) {
    current.tail_column = pos.column;
  }
}

bool starts_with_mark(const devices_field &f, const util_position &pos) {
  return pos.line == 1 && pos.column == 1 && f.size >= byte_order_mark_size &&
         std::memcmp(f.text, byte_order_mark, byte_order_mark_size) == 0;
}

// An entry as read, split and made ready for its check.
struct read_entry_state {
  const char *text;  // the line, split into fields
  util_position pos;
  std::size_t length;
  // Whether the line holds a tab or a carriage return at all: most hold
  // neither, and one scan of the line settles it for them.
  bool tabs_or_crs;
  int found;
  devices_field fields[devices_field_count];
  // With all four fields: the speed as the lookup converts it, where the
  // conversion stopped and whether it clamped, and the key of the system
  // and port, prepared when there was memory for it.
  long speed;
  const char *speed_end;
  bool clamped;
  pending_key key;
  bool prepared;
};

read_entry_state entries[2];

// Reports an entry with fewer than four fields, and the likely cause. Each
// of its fields ends in a terminator.
void check_short(report &r, const read_entry_state &e) {
  const util_position &pos = e.pos;
  const char *missing = field_names[e.found];
  const devices_field &first = e.fields[0];
  const std::size_t length = e.length;
  const char *line = e.text;
  const int found = e.found;
  const char *tab = static_cast<const char *>(std::memchr(line, '\t', length));
  if (pos.column > 1) {
    problem(r, pos.line, pos.column, true,
            "entry has no %s field: it is the tail of a line longer than %d "
            "characters",
            missing, devices_piece_size);
  } else if (starts_with_mark(first, pos) &&
             (first.text[byte_order_mark_size] == '\0' ||
              std::strcmp(first.text + byte_order_mark_size, "\r") == 0)) {
    problem(r, pos.line, 0, true,
            "entry has no %s field: the file starts with a UTF-8 byte-order "
            "mark",
            missing);
  } else if (found == 1 && std::strcmp(first.text, "\r") == 0) {
    problem(r, pos.line, 0, true,
            "entry has no %s field: a carriage return alone, a blank line of a "
            "file with CRLF line ends",
            missing);
  } else if (tab != nullptr) {
    problem(r, pos.line, pos.column + (tab - line), true,
            "entry has no %s field: fields are separated by a tab, and only "
            "spaces separate fields",
            missing);
  } else if (pos.comment != 0 &&
             pos.comment == pos.column + static_cast<long>(length)) {
    problem(r, pos.line, pos.comment, true,
            "entry has no %s field: a '%c' inside a field starts a comment",
            missing, devices_comment);
  } else {
    problem(r, pos.line, 0, true, "entry has no %s field", missing);
  }
}

// Whether the lookup reads the speed as written: an optional sign and
// decimal digits, within the range of a long. A carriage return that ends
// the line is the line end of a CRLF file, which the conversion ignores.
bool plain_speed(const devices_field &speed, const char *end, bool clamped,
                 const char *line_end) {
  const char *p = speed.text;
  const char *last = speed.text + speed.size;
  if (last[-1] == '\r' && last == line_end) {
    --last;
  }
  if (p < last && (*p == '+' || *p == '-')) {
    ++p;
  }
  // The conversion took digits up to last; with no white space before
  // them, what follows the sign is all digits.
  return !clamped && p < last && end == last &&
         static_cast<unsigned char>(*p - '0') <= 9;
}

// Warns about what the lookup reads otherwise than most likely meant.
void check_entry(report &r, const read_entry_state &e) {
  const util_position &pos = e.pos;
  const devices_field(&fields)[devices_field_count] = e.fields;
  const char *line = e.text;
  const devices_field &device = fields[device_field];
  if (starts_with_mark(device, pos) && device.size == byte_order_mark_size) {
    problem(r, pos.line, 0, false,
            "the file starts with a UTF-8 byte-order mark, which the lookup "
            "reads as a device of its own");
  } else if (starts_with_mark(device, pos)) {
    problem(r, pos.line, 0, false,
            "the file starts with a UTF-8 byte-order mark, which the lookup "
            "keeps at the start of the device '%s'",
            escape(device.text + byte_order_mark_size,
                   device.size - byte_order_mark_size));
  }
  for (int i = 0; e.tabs_or_crs && i < devices_text_fields; ++i) {
    const devices_field &f = fields[i];
    const bool tab = std::memchr(f.text, '\t', f.size) != nullptr;
    const bool cr = std::memchr(f.text, '\r', f.size) != nullptr;
    if (tab || cr) {
      problem(r, pos.line, pos.column + (f.text - line), false,
              "%s '%s' holds %s, which a lookup would have to type",
              field_names[i], escape(f),
              tab && cr ? "a tab and a carriage return"
              : tab     ? "a tab"
                        : "a carriage return");
    }
  }
  const devices_field &speed = fields[speed_field];
  if (!plain_speed(speed, e.speed_end, e.clamped, line + e.length)) {
    problem(r, pos.line, pos.column + (speed.text - line), false,
            "speed '%s' is %s: the lookup prints %ld", escape(speed),
            e.clamped ? "beyond the range of a long"
                      : "not a plain decimal integer",
            e.speed);
  }
  const long first = e.prepared ? remember(e.key, pos.line) : -1;
  if (first < 0) {
    r.failed = true;
    complain(r.path, ENOMEM);
  } else if (first > 0) {
    // Quoted before the second escape overwrites the first.
    char system[sizeof escaped];
    (void)append(system, escape(fields[system_field]));
    problem(r, pos.line, 0, false,
            "system '%s' and port '%s' repeat line %ld, which the lookup "
            "finds first: this entry is never found",
            system, escape(fields[port_field]), first);
  }
}

// Prints the entry as the lookup stores it: line, device, system, port and
// speed, separated by tabs. The system and port are those of its key,
// lower-cased already; the device is lower-cased in place.
void list_entry(report &r, read_entry_state &e) {
  if (r.failed) {
    return;
  }
  devices_field &device = e.fields[device_field];
  util_lcase(device.text);
  const std::size_t system = e.fields[system_field].size;
  const std::size_t port = e.fields[port_field].size;
  bool written = std::printf("%ld", e.pos.line) >= 0 &&
                 std::printf("\t%s", escape(device)) >= 0 &&
                 std::printf("\t%s", escape(e.key.key, system)) >= 0 &&
                 std::printf("\t%s", escape(e.key.key + system + 1, port)) >= 0;
  if (!written || std::printf("\t%ld\n", e.speed) < 0) {
    failed_output(r);
  }
}

void read_entry(char (&text)[devices_line_buffer], const util_position &pos,
                read_entry_state &e) {
  e.text = text;
  e.pos = pos;
  e.length = std::strlen(text);
  e.tabs_or_crs = text[std::strcspn(text, "\t\r")] != '\0';
  e.found = devices_split(text, e.fields);
  if (e.found < devices_field_count) {
    return;
  }
  char *end = nullptr;
  errno = 0;
  e.speed = devices_speed(e.fields[speed_field].text, &end);
  e.speed_end = end;
  e.clamped = errno == ERANGE;
  e.prepared =
      prepare_key(text, e.fields[system_field], e.fields[port_field], e.key);
}

void check_read_entry(report &r, read_entry_state &e) {
  gather(r, e.pos);
  if (e.found < devices_field_count) {
    check_short(r, e);
    return;
  }
  check_entry(r, e);
  if (list) {
    list_entry(r, e);
  }
}

// Checks the table in fp, whose name is path. Returns the exit status the
// file earns.
int check_stream(std::FILE *fp, const char *path) {
  (void)std::setvbuf(fp, stream_buffer, _IOFBF, sizeof stream_buffer);
  report r{path, 0, 0, 0, false};
  forget_keys();
  current = {};
  util_position pos{};
  int status = 0;
  // Each entry is read and split, and its key's slot fetched, before the
  // entry read ahead of it is checked.
  int next = 0;
  bool held = false;
  while (!r.failed && (status = devices_read_at(fp, lines[next], &pos)) == 0) {
    ++r.entries;
    read_entry(lines[next], pos, entries[next]);
    next = 1 - next;
    if (held) {
      check_read_entry(r, entries[next]);
    }
    held = true;
  }
  // The entry in hand is checked before a read error is told, whose errno
  // the check would change.
  const int read_error = errno;
  if (held && !r.failed) {
    check_read_entry(r, entries[1 - next]);
  }
  if (status < 0) {
    complain(path, read_error);
    return status_trouble;
  }
  if (r.failed) {
    return status_trouble;
  }
  end_line(r);
  // The lookup counts the entries, then rewinds the file to read them: a
  // pipe, which cannot be rewound, fails every lookup.
  if (std::fseek(fp, 0, SEEK_SET) != 0) {
    problem(r, 0, 0, true,
            "the lookup reads the table twice, and this file cannot be "
            "rewound: %s",
            std::strerror(errno));
  }
  if (r.entries == 0) {
    problem(r, 0, 0, true, "the table has no entries");
  }
  // unreachable: a table of over 16 GB
  if (r.entries > INT_MAX) {
    problem(r, 0, 0, true,
            "more than %d entries, more than the lookup can load", INT_MAX);
  }
  if (r.failed) {
    return status_trouble;
  }
  const bool failing = r.errors > 0 || (strict && r.warnings > 0);
  if (!quiet && !list) {
    const char *verdict = r.errors > 0 ? ": every lookup fails"
                          : failing    ? ", taken as errors"
                          : r.warnings ? ""
                                       : ", OK";
    if (std::printf("%s: %ld entr%s", path, r.entries,
                    r.entries == 1 ? "y" : "ies") < 0 ||
        (r.errors > 0 &&
         std::printf(", %ld error%s", r.errors, plural(r.errors)) < 0) ||
        (r.warnings > 0 &&
         std::printf(", %ld warning%s", r.warnings, plural(r.warnings)) < 0) ||
        std::printf("%s\n", verdict) < 0) {
      failed_output(r);
      return status_trouble;
    }
  }
  return failing ? status_errors : status_clean;
}

int check_file(const char *path) {
  const file_ptr fp(std::fopen(path, "r"), close_file);
  if (fp == nullptr) {
    complain(path, errno);
    return status_trouble;
  }
  return check_stream(fp.get(), path);
}

// Checks the table the lookup would read, found by its rules.
int check_home() {
  char path[devices_path_size];
  if (!find_table(path, name)) {
    return status_trouble;
  }
  return check_file(path);
}

[[noreturn]] void usage() {
  (void)std::fprintf(stderr, "usage: %s [-lqs] [file ...]\n", name);
  std::exit(status_trouble);
}

// Ends the process once what it printed for an option is out: with status
// 0, or 2 and the reason when printing failed.
[[noreturn]] void exit_printed(bool printed) {
  if (!printed || std::fflush(stdout) != 0) {
    complain("stdout", errno);
    std::exit(status_trouble);
  }
  std::exit(status_clean);
}

[[noreturn]] void help() {
  const int written = std::printf(
      "usage: %s [-lqs] [file ...]\n"
      "Check a Devices table as kova-devices reads it: each file given, or\n"
      "else $KOVA_HOME/etc/Devices.\n"
      "\n"
      "  -l, --list     print the entries as the lookup loads them: line,\n"
      "                 device, system, port and speed, separated by tabs\n"
      "  -q, --quiet    print the problems only, no summary line\n"
      "  -s, --strict   count warnings as errors\n"
      "  -h, --help     print this help and exit\n"
      "  -V, --version  print the version and exit\n"
      "\n"
      "Exit status: 0 when no lookup is bound to fail, 1 when every lookup\n"
      "fails (or, with --strict, on warnings), 2 when the check could not\n"
      "be done.\n",
      name);
  exit_printed(written >= 0);
}

[[noreturn]] void print_version() {
  exit_printed(std::printf("%s %s\n", fallback_name, version) >= 0);
}

void parse_options(int argc, char *argv[]) {
  static const option long_options[] = {
      {"list", no_argument, nullptr, 'l'},
      {"quiet", no_argument, nullptr, 'q'},
      {"strict", no_argument, nullptr, 's'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  // The messages are this program's own, under the name it uses.
  opterr = 0;
  int c = 0;
  while ((c = getopt_long(argc, argv, "lqshV", long_options, nullptr)) != -1) {
    switch (c) {
      case 'l':
        list = true;
        break;
      case 'q':
        quiet = true;
        break;
      case 's':
        strict = true;
        break;
      case 'h':
        help();
      case 'V':
        print_version();
      default:
        // A long option is shown as given, a short one alone.
        if (std::strncmp(argv[optind - 1], "--", 2) == 0) {
          (void)std::fprintf(stderr, "%s: invalid option: %s\n", name,
                             argv[optind - 1]);
        } else {
          (void)std::fprintf(stderr, "%s: invalid option: -%c\n", name, optopt);
        }
        usage();
    }
  }
}

}  // namespace

int main(int argc, char *argv[]) {
  name = program_name(argv[0], fallback_name);
  parse_options(argc, argv);
  int status = optind < argc ? status_clean : check_home();
  for (int i = optind; i < argc && output_error == 0; ++i) {
    const int file_status = check_file(argv[i]);
    status = file_status > status ? file_status : status;
  }
  if (output_error == 0 && std::fflush(stdout) != 0) {
    output_error = errno;
  }
  if (output_error != 0) {
    complain("stdout", output_error);
    return status_trouble;
  }
  return status;
}

// kova-devices: print the device that serves a port of a system, and its
// speed, from the installation's Devices table.

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "devices_format.h"
#include "devices_pages.h"
#include "program.h"
#include "util.h"

namespace {

// One entry of the Devices table: where its texts begin in the block of
// texts, which holds lower-cased copies of its device, system and port one
// after another, each with its terminator; and its speed. An offset of a
// size_t reaches every byte of any block, so that no table's texts are
// too large for it.
struct map {
  std::size_t texts;
  long speed;
};
static_assert(sizeof(struct map) <= 16, "an entry takes 16 bytes at most");

// The table and the block holding all its texts, both held until exit.
struct map *map;
char *map_texts;
// Entry count once loaded, 0 before, or the negative code of a failed load.
int nentry;

// The system and port looked up, lower-cased, and the first entry that
// holds them, or -1: the loader finds it as it fills the table, which
// spares a second walk over the whole table.
struct wanted_entry {
  const char *system;
  std::size_t system_size;
  const char *port;
  std::size_t port_size;
  int found;
};
wanted_entry wanted{nullptr, 0, nullptr, 0, -1};

// First the composed path of the Devices file, then each line read from it.
char buffer[devices_path_size];
// The counting pass reads the file into this, a block at a time.
char count_block[util_reader_block_size];
// The filling pass reads the file through this, which holds its blocks.
util_reader reader;

// Says why the Devices file at buffer could not be opened, as "PATH:
// TEXT", and ends the process. perror would write a control byte of the
// path as it is, which could end the message and forge another, so a path
// that holds one is shown escaped; the room for its escape stays out of
// the stack of a lookup that opens its table.
[[noreturn, gnu::cold, gnu::noinline]] void refuse_open() {
  if (shown_as_is(buffer)) {
    std::perror(buffer);
  } else {
    const int error = errno;
    (void)std::fprintf(stderr, "%s: %s\n", shown(buffer).text,
                       std::strerror(error));
  }
  std::exit(EXIT_FAILURE);
}

// Opens the Devices file of the home directory, or ends the process.
std::FILE *open_devices() {
  if (!find_table(buffer, nullptr)) {
    std::exit(EXIT_FAILURE);
  }
  std::FILE *fp = std::fopen(buffer, "r");
  if (fp == nullptr) {
    refuse_open();
  }
  // Both passes read whole blocks, which the stream hands over without
  // passing them through a buffer of its own, so it needs none, nor the
  // status call and the allocation that would make one. Failing to do
  // without leaves it one, which works as well.
  (void)std::setvbuf(fp, nullptr, _IONBF, 0);
  return fp;
}

// Stores a lower-cased copy of a field of the line at next, and moves next
// past it.
char *store_text(char *&next, const devices_field &f) {
  char *text = devices_store_lower(next, buffer, f);
  next += f.size + 1;
  return text;
}

// Whether the stored copy of a field, at text, is the wanted text.
bool holds(const char *text, const devices_field &f, const char *want,
           std::size_t want_size) {
  return f.size == want_size && text[0] == want[0] &&
         std::memcmp(text, want, want_size) == 0;
}

// The counting pass: how many entries the file holds, which needs no line
// read whole, only the byte that makes each piece an entry or not. Returns
// 1 at the end of the file, or -1 when a read failed, as the line reader
// would. A short read has met the end of the file or failed; a read sets
// the end-of-file indicator only when it met the end, and never with the
// error indicator, which the pass stops at.
int count_entries(std::FILE *fp, long &count) {
  devices_count_state state{0, false};
  for (;;) {
    const std::size_t got =
        fread_unlocked(count_block, 1, sizeof count_block, fp);
    count += devices_count(count_block, got, state);
    if (got < sizeof count_block) {
      return feof_unlocked(fp) != 0 ? 1 : -1;
    }
  }
}

// The filling pass. The file may have changed since it was counted, so
// filling stops at the counted entries or when the texts would overflow
// their block, and the result is the number of entries actually filled.
int fill_entries(std::FILE *fp, int count, std::size_t texts_size) {
  int filled = 0;
  char *next = map_texts;
  char *const texts_end = map_texts + texts_size;
  char *mapped = map_texts;
  // The file is closed after this pass, so the reader need not put it back
  // where the lines it delivered end.
  devices_reader_start(&reader, fp, buffer);
  int status = 0;
  while (filled < count && (status = util_reader_line(&reader, nullptr)) == 0) {
    devices_field fields[devices_field_count];
    const int found = devices_split(buffer, fields);
    if (found < devices_field_count) {
      return -3 - found;  // -4 no system, -5 no port, -6 no speed
    }
    std::size_t size = 0;
    for (int i = 0; i < devices_text_fields; ++i) {
      size += fields[i].size + 1;
    }
    if (size > static_cast<std::size_t>(texts_end - next)) {
      break;
    }
    if (next + size + devices_field_room > mapped) {
      mapped = map_ahead(mapped, texts_end + devices_field_room);
    }
    struct map &entry = map[filled];
    entry.texts = static_cast<std::size_t>(next - map_texts);
    (void)store_text(next, fields[device_field]);
    const char *system = store_text(next, fields[system_field]);
    const char *port = store_text(next, fields[port_field]);
    entry.speed = devices_field_speed(buffer, fields[speed_field]);
    if (wanted.found < 0 &&
        holds(system, fields[system_field], wanted.system,
              wanted.system_size) &&
        holds(port, fields[port_field], wanted.port, wanted.port_size)) {
      wanted.found = filled;
    }
    ++filled;
  }
  return status < 0 ? -7 : filled;
}

// Loads the Devices table once per process. Returns the entry count, 0 for
// a file without entries, or a negative error code: -1 a read error while
// counting, -2 no memory, -3 to -6 an entry without its device, system, port
// or speed, -7 a read error while filling. Ends the process when the file
// cannot be opened.
int load_kova_devices_map() {
  // unreachable: a run looks up once, so the table is never loaded twice
  if (nentry != 0) {
    return nentry;
  }
  const file_ptr fp(open_devices(), close_file);

  // Counting first lets the table be allocated once, at exactly the size
  // the entries need, and its texts in one block.
  long count = 0;
  if (count_entries(fp.get(), count) < 0) {
    return nentry = -1;
  }
  if (count == 0) {
    return nentry = 0;
  }
  // unreachable: only a Devices file of over 2^31 entries (16 GB) takes it
  if (count > INT_MAX) {
    return nentry = -2;
  }
  // The three texts of an entry and their terminators never take more than
  // the piece they came from and one byte, so the bytes read and the count
  // bound the texts without a line being split here. The pages of the block
  // that the texts leave unwritten cost nothing. A stream without a
  // position cannot be rewound for the filling pass either.
  const long read = std::ftell(fp.get());
  if (read < 0) {
    return nentry = -7;
  }
  const std::size_t texts_size =
      static_cast<std::size_t>(read) + static_cast<std::size_t>(count);
  map = static_cast<struct map *>(std::calloc(count, sizeof(struct map)));
  // A text is stored in whole blocks, which may reach past its end.
  map_texts = static_cast<char *>(std::malloc(texts_size + devices_field_room));
  if (map == nullptr || map_texts == nullptr) {
    return nentry = -2;
  }
  // The table's pages are mapped in at once, and the texts' a run ahead of
  // their writes (map_ahead in fill_entries). Against the same build with both
  // a no-op, which is their plain version (bench/run --baseline --callgrind, 21
  // interleaved rounds): at 10^6 entries a hit takes 106.7 ms (plain 115.1,
  // 0.923 per round) and a miss 101.4 ms (plain 110.0, 0.935), for the same
  // instructions per entry from 10^4 entries, the calls being system calls:
  // 432.4 on a hit (plain 432.3), 427.8 on a miss (plain 427.8). At 10^4
  // entries the two are level (1.010 and 1.018 per round).
  //
  // The blocks stay on small pages. On the virtual machine measured, huge
  // pages cut a lookup at 10^6 entries run right after another large run
  // from 112 to 91 ms, but raised one run after three idle seconds, as a
  // lookup mostly is, from 102 to 203 ms: there a huge page of memory that
  // has lain free a while takes milliseconds to fault in.
  prefault(map, static_cast<std::size_t>(count) * sizeof(struct map));
  if (std::fseek(fp.get(), 0, SEEK_SET) != 0) {
    return nentry = -7;
  }
  return nentry = fill_entries(fp.get(), static_cast<int>(count), texts_size);
}

// Finds the first entry for system and port, which are lower-cased in
// place. Returns 0 with the entry's device and speed, or -1 when no entry
// matches. Ends the process, silently, when the table did not load or is
// empty: what the load found counts only once all of it has loaded.
int get_devices(char *system, char *port, char **device, long *speed) {
  util_lcase(system);
  util_lcase(port);
  wanted = {system, std::strlen(system), port, std::strlen(port), -1};
  nentry = load_kova_devices_map();
  if (nentry <= 0) {
    std::exit(EXIT_FAILURE);
  }
  if (wanted.found < 0) {
    return -1;
  }
  const struct map &entry = map[wanted.found];
  *device = map_texts + entry.texts;
  *speed = entry.speed;
  return 0;
}

}  // namespace

int main(int argc, char *argv[]) {
  const char *name = program_name(argv[0], "kova-devices");
  if (argc != 3) {
    (void)std::fprintf(stderr, "usage: %s system port\n", name);
    return EXIT_FAILURE;
  }
  char *device = nullptr;
  long speed = 0;
  if (get_devices(argv[1], argv[2], &device, &speed) != 0) {
    (void)std::fprintf(stderr, "%s: failed\n", name);
    return EXIT_FAILURE;
  }
  (void)printed(std::printf("%s %ld\n", device, speed));
  return close_stdout(name) ? EXIT_SUCCESS : EXIT_FAILURE;
}

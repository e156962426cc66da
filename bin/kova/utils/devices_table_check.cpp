// The check of a Devices table: each entry read as the lookup reads it,
// and each problem told as a line of the report.

#include "devices_table_check.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices_answers.h"
#include "devices_fix.h"
#include "devices_format.h"
#include "devices_keys.h"
#include "devices_report.h"
#include "program.h"
#include "util.h"

namespace {

constexpr const char *field_names[devices_field_count] = {"device", "system",
                                                          "port", "speed"};

// The reader that reads the table checked a block at a time.
util_reader reader;

// The entries of one physical line, gathered until the line ends: a line
// longer than a piece gives an entry for each tail piece that holds text.
// Those tails are fragments of the line, not entries anyone wrote, so the
// line gets one problem for all of them instead of one each.
struct long_line {
  long lineno;
  long entries;
  long tail_column;  // where the first entry from a tail piece starts
  long columns[4];   // where its first entries start
  long tails;        // entries from a tail piece
  long short_tails;  // tails with fewer than four fields
  // Whether a tail starts before the line's first comment: moving that
  // comment onto lines of its own leaves no tail when none does.
  bool tail_uncommented;
};

// An entry's system and port, lower-cased, and their hash.
struct pending_key {
  // The two copies may store devices_field_room bytes past the key.
  char key[devices_line_size + devices_field_room];
  std::size_t size;
  std::uint64_t hash;
};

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
  // The line's first piece as the file holds it, for an entry from a
  // line's start that lacks fields, or from the file's first line: what
  // the check asks the repair about.
  char piece[devices_piece_size];
  std::size_t piece_size;
};

// One check of one table.
struct check {
  const check_options &options;
  const char *path;
  // The path as the report shows it, escaped once for the whole table.
  const char *shown_path;
  check_result result;
  bool out_of_memory;
  // The entries that kova-devices-edit --fix leaves, as far as the check
  // can tell: all but those its promised repairs remove.
  long kept;
  key_set keys;
  long_line current;
  // Each line read, then its fields: one entry is read ahead of the one
  // checked.
  char lines[2][devices_line_buffer];
  read_entry_state entries[2];
};

// Whether the report can no longer be trusted or written.
bool void_check(const check &c) { return c.out_of_memory || stdout_error != 0; }

// Ends the check for want of memory, or for a read in memory that failed
// with error, and says so once.
void out_of_memory(check &c, int error) {
  if (!c.out_of_memory) {
    complain(c.options.name, c.path, error);
  }
  c.out_of_memory = true;
}

// The line of the file its user has that a line of the content that holds
// an entry is.
long shown_line(const check &c, long lineno) {
  return lineno <= c.options.origin_count ? c.options.origins[lineno - 1].line
                                          : lineno;
}

// Whether the report leaves out a message of the kind error says: every
// message of a listing, a silent check or a void one, and all but errors
// under errors_only.
bool unreported(const check &c, bool error) {
  return c.options.list || c.options.silent ||
         (c.options.errors_only && !error) || void_check(c);
}

// Counts one problem and prints it in the form compilers use; a line or a
// column of 0 is left out.
[[gnu::format(printf, 5, 6)]] void problem(check &c, long lineno, long column,
                                           bool error, const char *format,
                                           ...) {
  ++(error ? c.result.errors : c.result.warnings);
  if (lineno > 0 && lineno <= c.options.origin_count) {
    column = c.options.origins[lineno - 1].same_columns ? column : 0;
    lineno = c.options.origins[lineno - 1].line;
  }
  long &first = error ? c.result.first_error : c.result.first_warning;
  if (first == 0) {
    first = lineno;
  }
  if (unreported(c, error)) {
    return;
  }
  std::va_list args;
  va_start(args, format);
  report_vline(c.shown_path, lineno, column, error ? "error" : "warning",
               format, args);
  va_end(args);
}

// The end of the text of a problem that kova-devices-edit --fix may repair,
// as the repair's own rule tells: its promise, which it counts, or what the
// repair leaves; and the verdict it tells of.
struct fix_note {
  // The words and a field's name.
  char text[64];
  fix_verdict verdict;
};

fix_note note_of(check &c, fix_problem problem, const fix_line_view &line) {
  fix_note note{};
  bool failed = false;
  note.verdict = fix_judge(problem, line, failed);
  if (failed) {
    out_of_memory(c, errno);
  } else if (note.verdict.promise == fix_promise::repairs) {
    ++c.result.repairable;
    (void)std::snprintf(note.text, sizeof note.text,
                        "; kova-devices-edit --fix repairs it");
  } else if (note.verdict.promise == fix_promise::lacking) {
    (void)std::snprintf(note.text, sizeof note.text,
                        "; after --fix the entry still has no %s field",
                        field_names[note.verdict.fields]);
  }
  return note;
}

// What the lookup's reading shows of the line whose first piece pos tells
// of. That piece holds the whole line when it holds its newline, or when
// the file ended before the piece was full.
fix_line_view line_view(const read_entry_state &e) {
  const util_position &pos = e.pos;
  return {
      e.piece, e.piece_size,
      pos.next_column == 0 || pos.next_column - pos.column < devices_piece_size,
      pos.line == 1, false};
}

fix_note note_of(check &c, fix_problem problem, const read_entry_state &e) {
  return note_of(c, problem, line_view(e));
}

// Reports the line gathered in current when a tail of it became an entry:
// an error when a tail lacks fields, which fails every lookup, else a
// warning. Then starts gathering the line of the next entry.
void end_line(check &c) {
  const long_line &line = c.current;
  if (line.tail_column != 0) {
    // Four columns of at most 20 digits, their separators and the rest.
    char where[160];
    std::size_t used = 0;
    const long shown = line.entries < 4 ? line.entries : 4;
    for (long i = 0; i < shown; ++i) {
      const char *separator = i == 0 ? ""
                              : i + 1 == shown && shown == line.entries
                                  ? " and "
                                  : ", ";
      used += static_cast<std::size_t>(
          std::snprintf(where + used, sizeof where - used, "%s%ld", separator,
                        line.columns[i]));
    }
    if (shown < line.entries) {
      (void)std::snprintf(where + used, sizeof where - used, " and %ld more",
                          line.entries - shown);
    }
    // Four digits and the text around them.
    char lacking[64] = "";
    if (line.short_tails > 0) {
      (void)std::snprintf(lacking, sizeof lacking,
                          ", and %ld past column %d lack%s fields",
                          line.short_tails, devices_piece_size,
                          line.short_tails == 1 ? "s" : "");
    }
    const fix_note note =
        note_of(c, fix_problem::long_comment,
                fix_line_view{nullptr, 0, false, false, line.tail_uncommented});
    // The comment's move takes every entry read past column 126.
    if (note.verdict.promise == fix_promise::repairs) {
      c.kept -= line.tails;
    }
    problem(c, line.lineno, line.tail_column, line.short_tails > 0,
            "line longer than %d characters: the lookup reads it as %ld "
            "%s, starting at column%s %s%s%s",
            devices_piece_size, line.entries, entries_noun(line.entries),
            line.entries == 1 ? "" : "s", where, lacking, note.text);
  }
  c.current = {};
}

// Counts the entry into the physical line it came from. Returns whether
// it is a tail of a long line.
bool gather(check &c, const read_entry_state &e) {
  const util_position &pos = e.pos;
  long_line &line = c.current;
  if (pos.line != line.lineno) {
    end_line(c);
    line.lineno = pos.line;
  }
  if (line.entries < 4) {
    line.columns[line.entries] = pos.column;
  }
  ++line.entries;
  if (pos.column == 1) {
    return false;
  }
  if (line.tail_column == 0) {
    line.tail_column = pos.column;
  }
  ++line.tails;
  line.short_tails += e.found < devices_field_count ? 1 : 0;
  line.tail_uncommented = line.tail_uncommented || pos.line_comment == 0 ||
                          pos.line_comment >= pos.column;
  return true;
}

// Whether the field of the entry starts the file with a byte-order mark:
// a mark after spaces is text of the field's, which no repair takes.
bool starts_with_mark(const devices_field &f, const read_entry_state &e) {
  return e.pos.line == 1 && f.text == e.text &&
         f.size >= devices_byte_order_mark_size &&
         std::memcmp(f.text, devices_byte_order_mark,
                     devices_byte_order_mark_size) == 0;
}

// Whether the text of an entry, split into its fields, is spaces and
// carriage returns, one at least.
bool blank_returns(const read_entry_state &e) {
  bool returns = false;
  for (std::size_t i = 0; i < e.length; ++i) {
    const char c = e.text[i];
    // The split leaves a terminator where a field ended at a space.
    if (c != ' ' && c != '\0' && c != '\r') {
      return false;
    }
    returns = returns || c == '\r';
  }
  return returns;
}

// Reports an entry with fewer than four fields, and the likely cause. Each
// of its fields ends in a terminator. Returns whether kova-devices-edit
// --fix leaves an entry there.
bool check_short(check &c, const read_entry_state &e) {
  const util_position &pos = e.pos;
  fix_note note{};
  const char *missing = field_names[e.found];
  const devices_field &first = e.fields[0];
  const char *line = e.text;
  const char *tab =
      static_cast<const char *>(std::memchr(line, '\t', e.length));
  // A tab in the text comes before the NUL byte that ends it, and is named
  // first.
  if (pos.nul_cut != 0 && tab == nullptr) {
    note = note_of(c, fix_problem::nul_cut, e);
    problem(c, pos.line, pos.nul_cut, true,
            "entry has no %s field: a NUL byte at column %ld ends the line's "
            "text%s",
            missing, pos.nul_cut, note.text);
  } else if (starts_with_mark(first, e) &&
             (first.text[devices_byte_order_mark_size] == '\0' ||
              std::strcmp(first.text + devices_byte_order_mark_size, "\r") ==
                  0)) {
    note = note_of(c, fix_problem::byte_order_mark, e);
    problem(c, pos.line, 0, true,
            "entry has no %s field: the file starts with a UTF-8 byte-order "
            "mark%s",
            missing, note.text);
  } else if (blank_returns(e)) {
    const char *cause =
        pos.comment != 0 ? "a carriage return before the comment is text to "
                           "the lookup"
        : e.found == 1 && std::strcmp(first.text, "\r") == 0
            ? "a carriage return alone, a blank line of a file with CRLF "
              "line ends"
            : "a carriage return in a blank line is text to the lookup";
    note = note_of(c, fix_problem::carriage_return, e);
    problem(c, pos.line, 0, true, "entry has no %s field: %s%s", missing, cause,
            note.text);
  } else if (tab != nullptr) {
    note = note_of(c, fix_problem::separating_tab, e);
    problem(c, pos.line, pos.column + (tab - line), true,
            "entry has no %s field: fields are separated by a tab, and only "
            "spaces separate fields%s",
            missing, note.text);
  } else if (pos.comment != 0 &&
             pos.comment == pos.column + static_cast<long>(e.length)) {
    problem(c, pos.line, pos.comment, true,
            "entry has no %s field: a '%c' inside a field starts a comment",
            missing, devices_comment);
  } else {
    problem(c, pos.line, 0, true, "entry has no %s field", missing);
  }
  return note.verdict.promise != fix_promise::repairs ||
         note.verdict.fields != 0;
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

// Warns about a text field that holds a tab or a carriage return, which
// is part of the field to the lookup.
void check_field_bytes(check &c, const read_entry_state &e, int i) {
  const devices_field &f = e.fields[i];
  const bool tab = std::memchr(f.text, '\t', f.size) != nullptr;
  const bool cr = std::memchr(f.text, '\r', f.size) != nullptr;
  if (tab || cr) {
    problem(c, e.pos.line, e.pos.column + (f.text - e.text), false,
            "%s '%s' holds %s, which a lookup would have to type%s",
            field_names[i], escape(f).text,
            tab && cr ? "a tab and a carriage return"
            : tab     ? "a tab"
                      : "a carriage return",
            note_of(c, fix_problem::field_bytes, fix_line_view{}).text);
  }
}

// Adds the entry's system and port to the keys. Returns the line of an
// earlier entry with the same two, 0 when there is none, and -1 when out
// of memory, which it tells.
long add_key(check &c, const read_entry_state &e) {
  // The answer goes with its key when the answers are gathered.
  char payload[answers_payload_room];
  std::size_t payload_size = 0;
  if (c.options.answers != nullptr) {
    const devices_field &device = e.fields[device_field];
    payload_size = answers_payload(payload, device.text, device.size, e.speed);
  }
  long first = e.prepared ? keys_add(c.keys, e.key.key, e.key.size, e.key.hash,
                                     e.pos.line, payload, payload_size)
                          : -1;
  if (first > 0 && c.options.shadowed != nullptr &&
      first >= c.options.shadow_from && first <= c.options.shadow_to &&
      e.pos.line > c.options.shadow_to &&
      keys_add(c.options.shadowed->keys, e.key.key, e.key.size, e.key.hash,
               e.pos.line, payload, payload_size) < 0) {
    first = -1;
  }
  if (first < 0) {
    out_of_memory(c, ENOMEM);
  }
  return first;
}

// Warns about what the lookup reads otherwise than most likely meant, in
// the order of the columns the warnings name.
void check_entry(check &c, const read_entry_state &e) {
  const util_position &pos = e.pos;
  const devices_field(&fields)[devices_field_count] = e.fields;
  const char *line = e.text;
  const devices_field &device = fields[device_field];
  if (starts_with_mark(device, e) &&
      device.size == devices_byte_order_mark_size) {
    problem(c, pos.line, 0, false,
            "the file starts with a UTF-8 byte-order mark, which the lookup "
            "reads as a device of its own%s",
            note_of(c, fix_problem::byte_order_mark, e).text);
  } else if (starts_with_mark(device, e)) {
    problem(c, pos.line, 0, false,
            "the file starts with a UTF-8 byte-order mark, which the lookup "
            "keeps at the start of the device '%s'%s",
            escape(device.text + devices_byte_order_mark_size,
                   device.size - devices_byte_order_mark_size)
                .text,
            note_of(c, fix_problem::byte_order_mark, e).text);
  }
  if (e.tabs_or_crs) {
    check_field_bytes(c, e, device_field);
    check_field_bytes(c, e, system_field);
  }
  const long first = add_key(c, e);
  if (first > 0) {
    const devices_field &system = fields[system_field];
    problem(c, pos.line, pos.column + (system.text - line), false,
            "system '%s' and port '%s' repeat line %ld, which the lookup "
            "finds first: this entry is never found",
            escape(system).text, escape(fields[port_field]).text,
            shown_line(c, first));
  }
  if (e.tabs_or_crs) {
    check_field_bytes(c, e, port_field);
  }
  const devices_field &speed = fields[speed_field];
  if (!plain_speed(speed, e.speed_end, e.clamped, line + e.length)) {
    problem(c, pos.line, pos.column + (speed.text - line), false,
            "speed '%s' is %s: the lookup prints %ld", escape(speed).text,
            e.clamped ? "beyond the range of a long"
                      : "not a plain decimal integer",
            e.speed);
  }
}

// Prints the entry as the lookup stores it: line, device, system, port and
// speed, separated by tabs. The system and port are those of its key,
// lower-cased already; the device is lower-cased in place.
void list_entry(check &c, read_entry_state &e) {
  if (void_check(c)) {
    return;
  }
  devices_field &device = e.fields[device_field];
  util_lcase(device.text);
  const std::size_t system = e.fields[system_field].size;
  const std::size_t port = e.fields[port_field].size;
  (void)printed(std::printf("%ld\t%s\t%s\t%s\t%ld\n", e.pos.line,
                            escape(device).text, escape(e.key.key, system).text,
                            escape(e.key.key + system + 1, port).text,
                            e.speed));
}

// Prepares the key of an entry's system and port, and starts fetching the
// slot its hash leads to: the slots are probed at random, and the wait is
// hidden by the check of the entry before, which comes first. Returns
// false when out of memory.
bool prepare_key(check &c, const char (&line)[devices_line_buffer],
                 const devices_field &system, const devices_field &port,
                 pending_key &k) {
  k.size = system.size + 1 + port.size + 1;
  if (!keys_reserve(c.keys)) {
    return false;
  }
  // The port's copy replaces what the system's stores past its end.
  (void)devices_store_lower(k.key, line, system);
  (void)devices_store_lower(k.key + system.size + 1, line, port);
  k.hash = keys_hash(c.keys, k.key, k.size);
  keys_prefetch(c.keys, k.hash);
  return true;
}

void read_entry(check &c, char (&text)[devices_line_buffer],
                const util_position &pos, read_entry_state &e) {
  e.text = text;
  e.pos = pos;
  // One scan finds the first tab or carriage return or, on most lines,
  // which hold neither, the end.
  const std::size_t plain = std::strcspn(text, "\t\r");
  e.tabs_or_crs = text[plain] != '\0';
  e.length = e.tabs_or_crs ? plain + std::strlen(text + plain) : plain;
  e.found = devices_split(text, e.fields);
  // The check is read an entry ahead, so the piece is kept before the
  // reader reads on, for the few entries the repair is asked about.
  if (pos.column == 1 && (e.found < devices_field_count || pos.line == 1)) {
    std::size_t size = 0;
    const char *piece = util_reader_piece(&reader, &size);
    e.piece_size = std::min(size, sizeof e.piece);
    std::memcpy(e.piece, piece, e.piece_size);
  }
  if (e.found < devices_field_count) {
    return;
  }
  char *end = nullptr;
  errno = 0;
  e.speed = devices_speed(e.fields[speed_field].text, &end);
  e.speed_end = end;
  e.clamped = errno == ERANGE;
  e.prepared =
      prepare_key(c, text, e.fields[system_field], e.fields[port_field], e.key);
}

void check_read_entry(check &c, read_entry_state &e) {
  const bool tail = gather(c, e);
  if (e.found < devices_field_count) {
    // A tail that lacks fields is told of with its line, and stays unless
    // the comment it is read from moves.
    c.kept += tail || check_short(c, e) ? 1 : 0;
    return;
  }
  ++c.kept;
  if (tail) {
    // A tail is told of with its line; its key still hides any later
    // entry with the same system and port from the lookup.
    (void)add_key(c, e);
  } else {
    check_entry(c, e);
  }
  if (c.options.list) {
    list_entry(c, e);
  }
}

// Prints the summary line: the count of entries and of problems, and what
// they mean for a lookup.
void print_summary(const check &c) {
  const check_result &r = c.result;
  const char *verdict = r.errors > 0 ? ": every lookup fails"
                        : r.status == exit_status::refused ? ", taken as errors"
                        : r.warnings > 0                   ? ""
                                                           : ", OK";
  (void)(printed(std::printf("%s: %ld %s", c.shown_path, r.entries,
                             entries_noun(r.entries))) &&
         (r.errors == 0 ||
          printed(std::printf(", %ld error%s", r.errors, plural(r.errors)))) &&
         (r.warnings == 0 || printed(std::printf(", %ld warning%s", r.warnings,
                                                 plural(r.warnings)))) &&
         printed(std::printf("%s\n", verdict)));
}

// The entries after which a check that was not told how many entries to
// expect sizes its keys for the whole of a regular file: grown step by
// step, the slots are zeroed anew and every key placed again at each step.
// Against the same build growing them step by step, at 10^6 entries
// (bench/run's launcher, 21 interleaved rounds): 136.9 ms, grown 164.2
// (0.834), the same report and peak RSS.
constexpr long sizing_point = long{1} << 16;

// A guess makes room for at most one key per this many bytes of the file:
// a table of shorter lines gets the rest of its room by growing.
constexpr long sizing_line = 32;

// Makes room in the keys for the entries that the rest of the file holds
// at the rate of those read so far. The stream has read ahead of them, so
// the guess is a little low.
void size_keys(check &c, std::FILE *fp) {
  const int fd = fileno(fp);
  struct stat st {};
  // unreachable: only a stream in memory has no descriptor, and it comes
  // with the count of its lines to expect, save one of 65536 pieces of a
  // line and no newline, which no test makes
  if (fd < 0) {
    return;
  }
  // unreachable: fstat of an open descriptor
  if (fstat(fd, &st) != 0) {
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    return;
  }
  const long read = std::ftell(fp);
  // unreachable: the offset of a regular file that entries were read from
  if (read <= 0) {
    return;
  }
  // The rest of the file is read already.
  if (read >= st.st_size) {
    return;
  }
  const double rate =
      static_cast<double>(c.result.entries) / static_cast<double>(read);
  const double expected = rate * static_cast<double>(st.st_size);
  const double most = static_cast<double>(st.st_size) / sizing_line;
  if (!keys_expect(c.keys,
                   static_cast<std::size_t>(std::min(expected, most)))) {
    out_of_memory(c, ENOMEM);
  }
}

// Starts the reader of the table in fp, each line into line. A table longer
// than a table may be fails the read, so that a stream without end can
// neither hold the check forever nor fill the memory with its keys. Out of
// line, since the start inlined into the check's loop costs that loop 3
// instructions per entry (bench/run --callgrind, the checker at 10^6
// entries: 911.4 million, out of line 908.4, as before the limit).
[[gnu::noinline]] void start_reader(std::FILE *fp, char *line) {
  devices_reader_start(&reader, fp, line);
  (void)util_reader_limit(&reader, devices_max_bytes);
}

// Reads and checks every entry, each read and split, and its key's slot
// fetched, before the entry read ahead of it is checked. Returns the line
// reader's final status. At 10^6 entries, where the slots outgrow the
// caches, the check takes 258 ms so and 416 ms checking each entry as it
// is read.
int check_entries(check &c, std::FILE *fp) {
  util_position pos{};
  int status = 0;
  int next = 0;
  bool held = false;
  start_reader(fp, c.lines[next]);
  while (!void_check(c) &&
         (status = devices_reader_line_at(&reader, c.lines[next], &pos)) == 0) {
    ++c.result.entries;
    if (c.result.entries == sizing_point && c.options.expected_entries == 0) {
      size_keys(c, fp);
    }
    read_entry(c, c.lines[next], pos, c.entries[next]);
    next = 1 - next;
    if (held) {
      check_read_entry(c, c.entries[next]);
    }
    held = true;
  }
  // Only a check cut short leaves lines unread, which nothing reads after
  // it, so a stream that cannot be moved back to them is no failure; a read
  // that failed left the reader nothing to move back over, nor errno
  // changed.
  (void)util_reader_stop(&reader);
  // The entry in hand is checked before a read error is told, whose errno
  // the check would change.
  const errno_kept read_error;
  if (held && !void_check(c)) {
    check_read_entry(c, c.entries[1 - next]);
  }
  return status;
}

// Checks the whole table, once its entries are read.
void check_whole(check &c, std::FILE *fp) {
  end_line(c);
  // The lookup counts the entries, then rewinds the file to read them: a
  // pipe, which cannot be rewound, fails every lookup.
  const int rewind_error =
      c.options.rewind_error != 0 ? c.options.rewind_error
      : c.options.skip_rewind_check || std::fseek(fp, 0, SEEK_SET) == 0 ? 0
                                                                        : errno;
  if (rewind_error != 0) {
    problem(c, 0, 0, true,
            "the lookup reads the table twice, and this file cannot be "
            "rewound: %s",
            std::strerror(rewind_error));
  }
  if (c.result.entries == 0 && !c.options.part) {
    problem(c, 0, 0, true, "the table has no entries");
  }
  // Every entry is one that a promised repair removes: the repaired table
  // has none, which fails every lookup.
  if (c.result.entries > 0 && c.kept == 0 && !c.options.part &&
      !unreported(c, false)) {
    report_line(c.shown_path, 0, 0, "note",
                "after --fix the table has no entries");
  }
}

}  // namespace

check_result check_table(std::FILE *fp, const char *path,
                         const check_options &options) {
  // The reader reads whole blocks, which the stream of a file hands over
  // without passing them through a buffer of its own, so it needs none.
  // Failing to do without leaves it one, which works as well. A stream in
  // memory, which has no file, copies what it gives through its buffer, a
  // byte at a time where it has none: it keeps the one it has.
  if (fileno(fp) >= 0) {
    (void)std::setvbuf(fp, nullptr, _IONBF, 0);
  }
  shown_text room;
  const char *shown_path = shown(path, room);
  check c{options, path, shown_path, {}, false, 0, keys_empty(), {}, {}, {}};
  if (options.expected_entries > 0 &&
      !keys_expect(c.keys,
                   static_cast<std::size_t>(options.expected_entries))) {
    out_of_memory(c, ENOMEM);
  }
  const int status = check_entries(c, fp);
  if (status < 0) {
    complain(options.name, path, errno);
  } else if (!void_check(c)) {
    check_whole(c, fp);
  }
  if (options.answers != nullptr) {
    options.answers->keys = c.keys;
  } else {
    keys_free(c.keys);
  }
  check_result &r = c.result;
  if (status < 0 || void_check(c)) {
    r.status = exit_status::failed;
    return r;
  }
  r.status = r.errors > 0 || (options.strict && r.warnings > 0)
                 ? exit_status::refused
                 : exit_status::done;
  if (!options.quiet && !options.list && !options.silent) {
    print_summary(c);
    if (stdout_error != 0) {
      r.status = exit_status::failed;
    }
  }
  return r;
}

// Why a lookup answers as it does: the entry that answers and those it
// shadows or, when none answers, the entries and lines that come closest.

#include "devices_why.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "devices_bytes.h"
#include "devices_fold.h"
#include "devices_format.h"
#include "devices_report.h"
#include "devices_table_check.h"
#include "program.h"
#include "util.h"

namespace {

// The notes of one kind, and the entries shadowed, that are shown; the
// rest are counted on a line of their own, so that a table of a million
// entries of one system does not bury the answer to a question about one.
constexpr long notes_shown = 5;

// The longest text field an entry can hold: the piece of the line that
// holds it holds the three other fields and a space after each but the
// last too.
constexpr std::size_t longest_field =
    devices_piece_size - 2 * (devices_field_count - 1);

// The second reading of the table in memory, a line at a time, goes
// through a buffer of a block: the stream's default one is smaller, which
// would cost a read of the stream's own per few lines.
char stream_buffer[util_reader_block_size];

// A system or port as given, and lower-cased as the lookup compares it.
struct argument {
  const char *what;  // "system" or "port"
  const char *text;
  std::size_t size;
  // Whether it fits a piece of a line, and then its lower-cased copy; a
  // longer one equals no field.
  bool fits;
  char lower[devices_line_buffer];
};

struct query {
  argument system;
  argument port;
};

argument make_argument(const char *what, const char *text) {
  argument a{what, text, std::strlen(text), false, {}};
  a.fits = a.size <= devices_piece_size;
  if (a.fits) {
    std::memcpy(a.lower, text, a.size + 1);
    (void)util_lcase(a.lower);
  }
  return a;
}

// An argument for the report: escaped, in quotes, and cut after
// devices_line_size bytes, with "..." after the quote then.
struct quoted_text {
  char text[sizeof(escaped::text) + 8];
};

quoted_text quoted(const argument &a) {
  const bool cut = a.size > devices_line_size;
  quoted_text s{};
  (void)std::snprintf(s.text, sizeof s.text, "'%s'%s",
                      escape(a.text, cut ? devices_line_size : a.size).text,
                      cut ? "..." : "");
  return s;
}

// An entry of the system or of the port asked for, as written.
struct entry_note {
  long line;
  escaped system;
  escaped port;
};

struct note_list {
  entry_note first[notes_shown];
  long count;
};

// A shadowed entry, as kept until the table is known to load: its device
// follows it, lower-cased. The column is where the entry's piece of its
// line starts.
struct shadow_record {
  long line;
  long column;
  long speed;
  std::size_t size;
};

// What reading the table as the lookup does found.
struct reading {
  long entries;
  bool lacks_fields;  // an entry lacks fields, so that the load fails
  bool out_of_memory;
  bool answered;
  long line;  // of the entry that answers, with its speed and device
  long column;
  long speed;
  char device[devices_line_buffer];
  std::size_t device_size;
  // The first notes_shown entries shadowed, shadow_record and device one
  // after another, and the count of them all.
  table_bytes shadowed;
  long shadowed_count;
  note_list of_system;  // the entries of the system, other ports
  note_list of_port;    // the entries of the port, other systems
};

// Kept at file level for its size; one run explains one lookup.
reading found;

// Whether the field that devices_split found in line is the argument, as
// the lookup compares them: lower-cased, byte for byte.
bool matches(const argument &a, const char (&line)[devices_line_buffer],
             const devices_field &f) {
  if (!a.fits || f.size != a.size) {
    return false;
  }
  char lower[devices_line_buffer];
  (void)devices_store_lower(lower, line, f);
  return std::memcmp(lower, a.lower, f.size) == 0;
}

void add_note(note_list &list, long line,
              const devices_field (&fields)[devices_field_count]) {
  if (list.count < notes_shown) {
    list.first[list.count] = {line, escape(fields[system_field]),
                              escape(fields[port_field])};
  }
  ++list.count;
}

// Takes the entry at pos as the answer, or as shadowed by the answer.
void take_answer(const char (&line)[devices_line_buffer],
                 const util_position &pos,
                 const devices_field (&fields)[devices_field_count]) {
  const devices_field &device = fields[device_field];
  const long speed = devices_field_speed(line, fields[speed_field]);
  if (!found.answered) {
    found.answered = true;
    found.line = pos.line;
    found.column = pos.column;
    found.speed = speed;
    found.device_size = device.size;
    (void)devices_store_lower(found.device, line, device);
    return;
  }
  if (++found.shadowed_count > notes_shown) {
    return;
  }
  char record[sizeof(shadow_record) + devices_line_buffer];
  const shadow_record r{pos.line, pos.column, speed, device.size};
  std::memcpy(record, &r, sizeof r);
  (void)devices_store_lower(record + sizeof r, line, device);
  found.out_of_memory =
      !bytes_append(found.shadowed, record, sizeof r + device.size);
}

// Reads the entries of fp as the lookup loads them, up to the first that
// lacks fields: the load fails then, whatever follows. Returns the line
// reader's final status.
int read_entries(std::FILE *fp, const query &q) {
  // The split reads the buffer whole: its bytes past the text hold zeros.
  static char line[devices_line_buffer];
  util_position pos{};
  int status = 0;
  while (!found.out_of_memory &&
         (status = devices_read_at(fp, line, &pos)) == 0) {
    ++found.entries;
    devices_field fields[devices_field_count];
    if (devices_split(line, fields) < devices_field_count) {
      found.lacks_fields = true;
      break;
    }
    const bool system = matches(q.system, line, fields[system_field]);
    const bool port = matches(q.port, line, fields[port_field]);
    if (system && port) {
      take_answer(line, pos, fields);
    } else if (system) {
      add_note(found.of_system, pos.line, fields);
    } else if (port) {
      add_note(found.of_port, pos.line, fields);
    }
  }
  return status;
}

// A stream that reads content as a file of it is read; buffered gives it
// the buffer of a block, for a reading a line at a time. The check's block
// reader takes the stream's own buffer as it is.
file_ptr open_content(const table_bytes &content, bool buffered) {
  std::FILE *fp = fmemopen(content.data, content.size, "r");
  if (fp != nullptr && buffered) {
    (void)std::setvbuf(fp, stream_buffer, _IOFBF, sizeof stream_buffer);
  }
  return {fp, close_file};
}

// Prints the check's report of the errors that fail every lookup, and its
// summary. rewind_error is why the table's own file cannot be rewound,
// or 0.
exit_status report_errors(const table_bytes &content, const char *path,
                          const char *name, int rewind_error) {
  const file_ptr fp = open_content(content, false);
  if (fp == nullptr) {
    complain(name, path, errno);
    return exit_status::failed;
  }
  check_options options{name, false, false, false};
  options.errors_only = true;
  // The content is in memory, and whether its file can be rewound is
  // known.
  options.skip_rewind_check = true;
  options.rewind_error = rewind_error;
  const exit_status status = check_table(fp.get(), path, options).status;
  return status == exit_status::failed ? status : exit_status::refused;
}

// The column that a line of the answer gives for an entry whose piece of
// its line starts at column, as the report gives it: none for an entry read
// from the line's start, which is the line's own.
long answer_column(long column) { return column > 1 ? column : 0; }

// Prints the line of the entry at line and column that answers, or that it
// shadows, as kind says: the device and speed as the lookup prints them,
// then, of a device that holds a byte-order mark, which the lookup prints
// as it is and no terminal shows, a note that shows it escaped.
void print_answer_line(const char *path, long line, long column,
                       const char *kind, const char *device, std::size_t size,
                       long speed) {
  column = answer_column(column);
  report_line(path, line, column, kind, "%.*s %ld", static_cast<int>(size),
              device, speed);
  if (memmem(device, size, devices_byte_order_mark,
             devices_byte_order_mark_size) != nullptr) {
    report_line(path, line, column, "note",
                "the device '%s' holds a UTF-8 byte-order mark, which the "
                "lookup prints but no terminal shows",
                escape(device, size).text);
  }
}

void print_answer(const char *path, const query &q) {
  print_answer_line(path, found.line, found.column, "answers", found.device,
                    found.device_size, found.speed);
  const table_bytes &s = found.shadowed;
  for (std::size_t at = 0; at < s.size;) {
    shadow_record r{};
    std::memcpy(&r, s.data + at, sizeof r);
    at += sizeof r;
    print_answer_line(path, r.line, r.column, "shadowed", s.data + at, r.size,
                      r.speed);
    at += r.size;
  }
  if (found.shadowed_count > notes_shown) {
    const long more = found.shadowed_count - notes_shown;
    report_line(path, 0, 0, "note",
                "and %ld more %s of system %s port %s, shadowed", more,
                entries_noun(more), quoted(q.system).text, quoted(q.port).text);
  }
}

// Tells of an argument that no field can equal, by the first reason.
void argument_note(const char *path, const argument &a) {
  const auto holds = [&a](char c) {
    return std::memchr(a.text, c, a.size) != nullptr;
  };
  const char *why = a.size == 0   ? "is empty, and no field is"
                    : holds('\n') ? "holds a newline, which ends a line"
                    : holds(' ')  ? "holds a space, and spaces separate fields"
                    : holds(devices_comment)
                        ? "holds a '#', which starts a comment"
                        : nullptr;
  if (why != nullptr) {
    report_line(path, 0, 0, "note", "the %s given %s", a.what, why);
  } else if (a.size > longest_field) {
    report_line(path, 0, 0, "note",
                "the %s given is %zu bytes long, and a field of an entry "
                "holds at most %zu",
                a.what, a.size, longest_field);
  }
}

// The entries of the system asked for, with their ports, or of the port,
// with their systems.
void entry_notes(const char *path, const note_list &list, const argument &a,
                 bool of_system) {
  for (long i = 0; i < list.count && i < notes_shown; ++i) {
    const entry_note &n = list.first[i];
    if (of_system) {
      report_line(path, n.line, 0, "note", "system '%s' has port '%s'",
                  n.system.text, n.port.text);
    } else {
      report_line(path, n.line, 0, "note", "port '%s' is on system '%s'",
                  n.port.text, n.system.text);
    }
  }
  if (list.count > notes_shown) {
    report_line(path, 0, 0, "note", "and %ld more entries of %s %s",
                list.count - notes_shown, a.what, quoted(a).text);
  }
}

// A line as its author most likely meant it: up to its first '#', without
// its NUL bytes, with tabs and carriage returns read as spaces, whole where
// the lookup reads it in pieces, and without the byte-order mark that
// starts the file. Its system and port, when they fit a piece, whether a
// speed follows, and where, before the speed, the line differs from what
// the lookup reads.
struct meant_entry {
  int fields;                         // that start, up to the speed
  char text[2][devices_line_buffer];  // the system and the port
  std::size_t size[2];
  long port_end;  // the column of the port's last byte
  // The column of the first of each before the speed, 0 when none is.
  long nul;
  long tab;
  long cr;
  bool mark;  // a byte-order mark that the lookup reads as a field
};

meant_entry meant;

// Notes column in seen unless an earlier byte of its kind is noted there.
void note_first(long &seen, long column) { seen = seen == 0 ? column : seen; }

// Whether c is a byte that the line, as meant, reads as a space.
bool meant_space(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Reads the line from p to end, the file's first when first, as meant.
void read_meant(const char *p, const char *end, bool first) {
  meant_entry &e = meant;
  e.fields = 0;
  e.size[0] = e.size[1] = 0;
  e.nul = e.tab = e.cr = 0;
  e.mark = false;
  long column = 1;
  // A mark that ends the line is an entry of its own, which lacks fields.
  constexpr auto mark = static_cast<long>(devices_byte_order_mark_size);
  if (first && end - p > mark &&
      std::memcmp(p, devices_byte_order_mark, devices_byte_order_mark_size) ==
          0) {
    e.mark = meant_space(p[mark]);
    p += mark;
    column += mark;
  }
  bool in_field = false;
  for (; p < end && *p != devices_comment; ++p, ++column) {
    const char c = *p;
    if (c == '\0') {
      note_first(e.nul, column);
      continue;
    }
    if (meant_space(c)) {
      if (c != ' ') {
        note_first(c == '\t' ? e.tab : e.cr, column);
      }
      in_field = false;
      continue;
    }
    if (!in_field && ++e.fields == devices_field_count) {
      return;
    }
    in_field = true;
    if (e.fields >= 2) {
      const int i = e.fields - 2;
      if (e.size[i] < devices_piece_size) {
        e.text[i][e.size[i]] = c;
      }
      ++e.size[i];
      e.port_end = column;
    }
  }
}

// Whether the meant field i is the argument as meant: without the carriage
// returns that end it, and with case beyond ASCII folded. Notes in cased
// when the lookup's folding would not make them equal, and in returns
// when the argument ends in a carriage return.
bool meant_match(int i, const argument &a, bool &cased, bool &returns) {
  std::size_t size = a.size;
  while (size > 0 && a.text[size - 1] == '\r') {
    --size;
  }
  const std::size_t field = meant.size[i];
  if (!a.fits || field != size || !fold_equal(meant.text[i], a.text, size)) {
    return false;
  }
  char lower[devices_line_buffer];
  std::memcpy(lower, meant.text[i], size);
  lower[size] = '\0';
  (void)util_lcase(lower);
  cased = cased || std::memcmp(lower, a.lower, size) != 0;
  returns = size < a.size;
  return true;
}

// Appends ", TEXT" to a list of reasons, or TEXT to an empty one; the last
// comma becomes " and " when the list is told.
[[gnu::format(printf, 3, 4)]] void add_reason(char *list, std::size_t size,
                                              const char *format, ...) {
  const std::size_t used = std::strlen(list);
  if (used > 0) {
    (void)std::snprintf(list + used, size - used, ", ");
  }
  const std::size_t start = std::strlen(list);
  std::va_list args;
  va_start(args, format);
  (void)std::vsnprintf(list + start, size - start, format, args);
  va_end(args);
}

// Tells of the line meant as an entry that would answer, and why the
// lookup reads it otherwise.
void print_near_miss(const char *path, long lineno, bool cased,
                     bool system_returns, bool port_returns) {
  const meant_entry &e = meant;
  // Seven reasons of at most 70 characters each.
  char reasons[512] = "";
  if (e.mark) {
    add_reason(reasons, sizeof reasons,
               "the byte-order mark that starts the file");
  }
  if (e.nul != 0) {
    add_reason(reasons, sizeof reasons, "a NUL byte at column %ld", e.nul);
  }
  if (e.tab != 0) {
    add_reason(reasons, sizeof reasons, "a tab at column %ld", e.tab);
  }
  if (e.cr != 0) {
    add_reason(reasons, sizeof reasons, "a carriage return at column %ld",
               e.cr);
  }
  if (e.port_end > devices_piece_size) {
    add_reason(reasons, sizeof reasons, "the cut of the line after column %d",
               devices_piece_size);
  }
  if (cased) {
    add_reason(reasons, sizeof reasons, "the case of letters beyond ASCII");
  }
  if (system_returns || port_returns) {
    add_reason(reasons, sizeof reasons,
               "the carriage return that ends the %s given",
               system_returns && port_returns ? "system and the port"
               : system_returns               ? "system"
                                              : "port");
  }
  char *last = std::strrchr(reasons, ',');
  char told[sizeof reasons + 8] = "";
  (void)std::snprintf(
      told, sizeof told, "%.*s%s%s",
      static_cast<int>(last == nullptr ? std::strlen(reasons) : last - reasons),
      reasons, last == nullptr ? "" : " and", last == nullptr ? "" : last + 1);
  report_line(path, lineno, 0, "note",
              "system '%s' and port '%s' would answer but for %s",
              escape(e.text[0], e.size[0]).text,
              escape(e.text[1], e.size[1]).text, told);
}

// The lines that would answer as their authors most likely meant them.
void near_misses(const table_bytes &content, const query &q, const char *path) {
  long count = 0;
  long lineno = 0;
  const char *end = content.data + content.size;
  for (const char *p = content.data; p < end && stdout_error == 0;) {
    const auto *newline = static_cast<const char *>(
        std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const char *line_end = newline != nullptr ? newline : end;
    read_meant(p, line_end, ++lineno == 1);
    bool cased = false;
    bool system_returns = false;
    bool port_returns = false;
    if (meant.fields == devices_field_count &&
        meant_match(0, q.system, cased, system_returns) &&
        meant_match(1, q.port, cased, port_returns)) {
      if (count < notes_shown) {
        print_near_miss(path, lineno, cased, system_returns, port_returns);
      }
      ++count;
    }
    p = newline != nullptr ? newline + 1 : end;
  }
  if (count > notes_shown) {
    report_line(path, 0, 0, "note", "and %ld more lines that nearly answer",
                count - notes_shown);
  }
}

void print_no_answer(const table_bytes &content, const query &q,
                     const char *path) {
  // Nothing has been written yet that could have failed.
  (void)printed(std::printf("%s: no entry answers system %s port %s\n", path,
                            quoted(q.system).text, quoted(q.port).text));
  argument_note(path, q.system);
  argument_note(path, q.port);
  entry_notes(path, found.of_system, q.system, true);
  entry_notes(path, found.of_port, q.port, false);
  near_misses(content, q, path);
}

// Explains the lookup of q in content, the table at path, whose file could
// not be rewound for rewind_error when it is not 0.
exit_status explain(const table_bytes &content, const char *path,
                    const query &q, const char *name, int rewind_error) {
  {
    const file_ptr fp = open_content(content, true);
    if (fp == nullptr) {
      complain(name, path, errno);
      return exit_status::failed;
    }
    if (read_entries(fp.get(), q) < 0 || found.out_of_memory) {
      complain(name, path, found.out_of_memory ? ENOMEM : errno);
      return exit_status::failed;
    }
  }
  bool fails = found.lacks_fields || found.entries == 0 || rewind_error != 0;
  // unreachable: a table of over 16 GB, more entries than the lookup loads
  if (found.entries > INT_MAX) {
    fails = true;
  }
  if (fails) {
    return report_errors(content, path, name, rewind_error);
  }
  // The lines of the report show the path escaped, once for them all.
  shown_text room;
  const char *shown_path = shown(path, room);
  if (found.answered) {
    print_answer(shown_path, q);
    return exit_status::done;
  }
  print_no_answer(content, q, shown_path);
  return exit_status::refused;
}

// Reads the table at fd, named path, whole into content. Returns false
// with errno when it cannot. With rewind_error, says why the file cannot
// be read a second time, as the lookup reads it, or 0 when it can.
bool read_table(int fd, table_bytes &content, int *rewind_error) {
  if (!read_all(fd, content)) {
    return false;
  }
  if (rewind_error != nullptr) {
    *rewind_error = lseek(fd, 0, SEEK_SET) == 0 ? 0 : errno;
  }
  return true;
}

}  // namespace

exit_status why_lookup(const why_query &query_given, const char *file,
                       const char *name) {
  char home_table[devices_path_size];
  if (file == nullptr && !find_table(home_table, name)) {
    return exit_status::failed;
  }
  const char *source = file != nullptr ? file : home_table;
  const bool from_stdin = std::strcmp(source, "-") == 0;
  const char *path = from_stdin ? check_stdin_name : source;
  const int fd = from_stdin ? STDIN_FILENO : open(source, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    complain(name, path, errno);
    return exit_status::failed;
  }
  table_bytes content{};
  int rewind_error = 0;
  // Standard input is the table that kova-devices-edit -i - installs: a
  // regular file, which can always be rewound.
  bool read = read_table(fd, content, from_stdin ? nullptr : &rewind_error);
  if (!read) {
    complain(name, path, errno);
  }
  if (!from_stdin) {
    (void)close(fd);
  }
  const query q{make_argument("system", query_given.system),
                make_argument("port", query_given.port)};
  const exit_status status = read
                                 ? explain(content, path, q, name, rewind_error)
                                 : exit_status::failed;
  bytes_free(content);
  bytes_free(found.shadowed);
  return status;
}

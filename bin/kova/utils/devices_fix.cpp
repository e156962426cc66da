// The repairs of a Devices table: each line read as the lookup reads it,
// before and after a repair, and the repair kept only where the rule of
// devices_fix.h lets it be.

#include "devices_fix.h"

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "devices_format.h"
#include "devices_report.h"
#include "program.h"
#include "util.h"

namespace {

constexpr std::size_t tab_stop = 8;
constexpr auto piece = static_cast<std::size_t>(devices_piece_size);

// The texts that tell the repairs of one line, in the order they are told:
// at most one of each kind of repair, each its words and a count of at most
// 20 digits.
constexpr int repair_kinds = 5;
constexpr std::size_t told_size = 128;
struct told_line {
  char texts[repair_kinds][told_size];
  int count;
};

// Consecutive lines whose repairs are told alike, not yet printed: a table
// of a million CRLF line ends is told in one line, not a million.
struct told_run {
  long first;
  long last;  // 0 when there is none
  told_line repairs;
};

// Room the repair of a table works in, kept from line to line.
struct workspace {
  table_bytes stream;     // a line and its newline, read as a stream
  table_bytes before;     // the entries of a line as given
  table_bytes after;      // the entries of a candidate
  table_bytes line;       // a line as the repairs so far leave it
  table_bytes candidate;  // the line with one more repair
  // What precedes a comment that moves, and its entries.
  table_bytes entry;
  table_bytes entry_records;
  table_bytes none;   // the entries of a comment line: none
  table_bytes whole;  // a line whose comment moves
  // The first line's entries with the marks that start it, and as its
  // repairs without them are judged.
  table_bytes marked;
  table_bytes unmarked;
  table_bytes first;  // the first line once repaired with its marks
  told_run run;
  int error;  // why the repair failed
};

// The first c of the size bytes at text, or null; text may be null when
// size is 0, as the data of bytes that never held any are.
const char *find_byte(const char *text, std::size_t size, char c) {
  return size > 0 ? static_cast<const char *>(std::memchr(text, c, size))
                  : nullptr;
}

// The buffers of the workspace that hold anything.
std::array<table_bytes *, 11> buffers(workspace &w) {
  return {&w.stream,    &w.before,   &w.after,         &w.line,
          &w.candidate, &w.entry,    &w.entry_records, &w.whole,
          &w.marked,    &w.unmarked, &w.first};
}

// Whether a buffer of the workspace ran out of memory, which it then says
// in error.
bool out_of_memory(workspace &w) {
  for (const table_bytes *b : buffers(w)) {
    if (b->failed) {
      w.error = ENOMEM;
      return true;
    }
  }
  return false;
}

// How the lookup reads a line.
//
// The entries of a line are kept as records, one for each, back to back:
// its kind, 'H' for the entry from the line's column 1, 'T' for one from
// past column 126 that starts before the line's first '#' and 'C' for one
// that starts after it; the number of fields it has, at most four; those
// fields as the lookup stores them, device, system and port lower-cased
// and the speed converted, each after a space; and a newline. No field
// holds a space or a newline, so two records hold the same entry exactly
// when their bytes after the kind are the same.

// Appends a space and n in decimal.
void append_number(table_bytes &b, long n) {
  char text[24];
  std::size_t at = sizeof text;
  unsigned long v = n < 0 ? 0UL - static_cast<unsigned long>(n)
                          : static_cast<unsigned long>(n);
  do {
    text[--at] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (n < 0) {
    text[--at] = '-';
  }
  text[--at] = ' ';
  (void)bytes_append(b, text + at, sizeof text - at);
}

// Reads the line of size bytes at text, without its newline, as the lookup
// reads it, into records. Returns false, with w.error set, when the read
// in memory fails or memory runs out.
bool read_entries(workspace &w, const char *text, std::size_t size,
                  table_bytes &records) {
  records.size = 0;
  w.stream.size = 0;
  (void)bytes_append(w.stream, text, size);
  (void)bytes_append(w.stream, "\n", 1);
  if (out_of_memory(w)) {
    return false;
  }
  std::FILE *fp = fmemopen(w.stream.data, w.stream.size, "r");
  if (fp == nullptr) {
    w.error = errno;
    return false;
  }
  const file_ptr stream(fp, close_file);
  const char *hash = find_byte(text, size, devices_comment);
  const long comment = hash != nullptr ? hash - text + 1 : 0;
  // The kernels read words past a field's terminator: that room holds
  // defined bytes, though they decide nothing.
  char line[devices_line_buffer] = {};
  util_position pos{};
  int status = 0;
  while ((status = devices_read_at(fp, line, &pos)) == 0) {
    const char kind = pos.column == 1                        ? 'H'
                      : comment != 0 && comment < pos.column ? 'C'
                                                             : 'T';
    devices_field fields[devices_field_count];
    const int found = devices_split(line, fields);
    const char head[2] = {kind, static_cast<char>('0' + found)};
    (void)bytes_append(records, head, sizeof head);
    for (int i = 0; i < found && i < devices_text_fields; ++i) {
      char stored[devices_line_size + devices_field_room];
      (void)devices_store_lower(stored, line, fields[i]);
      (void)bytes_append(records, " ", 1);
      (void)bytes_append(records, stored, fields[i].size);
    }
    if (found == devices_field_count) {
      append_number(records, devices_field_speed(line, fields[speed_field]));
    }
    (void)bytes_append(records, "\n", 1);
  }
  if (status < 0) {
    w.error = errno;
    return false;
  }
  return !out_of_memory(w);
}

// A record, without its newline.
struct record {
  const char *text;
  std::size_t size;
};

// The record of records at offset at, and at moved past it. Returns false
// at the end.
bool next_record(const table_bytes &records, std::size_t &at, record &r) {
  if (at >= records.size) {
    return false;
  }
  const auto *end = static_cast<const char *>(
      std::memchr(records.data + at, '\n', records.size - at));
  r = {records.data + at, static_cast<std::size_t>(end - (records.data + at))};
  at += r.size + 1;
  return true;
}

bool complete(const record &r) {
  return r.text[1] == '0' + devices_field_count;
}

bool same_entry(const record &a, const record &b) {
  return a.size == b.size &&
         std::memcmp(a.text + 1, b.text + 1, a.size - 1) == 0;
}

// Whether a repair whose line reads as after may replace the line that
// reads as before, by the rule of devices_fix.h. With marks, the repair is
// the removal of the marks that start the file, which may change the entry
// from the line's start, but not make one with all four fields lack any.
bool keeps(const table_bytes &before, const table_bytes &after,
           bool marks = false) {
  std::size_t i = 0;
  std::size_t j = 0;
  record b{};
  record a{};
  bool more_before = next_record(before, i, b);
  bool more_after = next_record(after, j, a);
  const bool head_before = more_before && b.text[0] == 'H';
  const bool head_after = more_after && a.text[0] == 'H';
  if (head_before && complete(b)) {
    if (!head_after || (marks ? !complete(a) : !same_entry(a, b))) {
      return false;
    }
  } else if (!head_before && head_after) {
    return false;
  }
  if (head_before) {
    more_before = next_record(before, i, b);
  }
  if (head_after) {
    more_after = next_record(after, j, a);
  }
  // The entries past column 126 after are those before, less some that may
  // go; taking each as early as it matches finds them whenever they are.
  // Each is read as before from before the line's first '#', or from after
  // it: one that must stay stays before it, since the same entry read from
  // the comment would go with it when the comment moves, and one read from
  // the comment stays there, since the comment's move is to take every
  // entry read from it.
  for (; more_before; more_before = next_record(before, i, b)) {
    if (more_after && same_entry(a, b) && a.text[0] == b.text[0]) {
      more_after = next_record(after, j, a);
    } else if (b.text[0] == 'T' && complete(b)) {
      return false;
    }
  }
  return !more_after;
}

// Whether the lookup reads an entry from past column 126 of the line
// whose records these are.
bool reads_past_piece(const table_bytes &records) {
  std::size_t at = 0;
  record r{};
  while (next_record(records, at, r)) {
    if (r.text[0] != 'H') {
      return true;
    }
  }
  return false;
}

// Whether the records read of a line start with an entry that lacks
// fields.
bool head_lacks_fields(const table_bytes &records) {
  return records.size > 0 && records.data[0] == 'H' &&
         records.data[1] != '0' + devices_field_count;
}

// The repairs within a line.

// What the repairs of one line did, for its report and its origin.
struct line_repairs {
  long nuls;
  long end_returns;   // carriage returns that ended the line
  long text_returns;  // others, which the lookup read as text
  long tabs;
  bool stops;          // a tab widened to its stop
  long comment_lines;  // the lines a moved comment went to
  bool entry_line;     // and what preceded it, on a line below them
};

// The first '#' of the size bytes at text, or their end.
std::size_t comment_at(const char *text, std::size_t size) {
  const char *hash = find_byte(text, size, devices_comment);
  return hash != nullptr ? static_cast<std::size_t>(hash - text) : size;
}

// The width of text with its tabs turned into spaces to the tab stops.
std::size_t untabbed_size(const char *text, std::size_t size) {
  std::size_t column = 0;
  for (std::size_t i = 0; i < size; ++i) {
    column += text[i] == '\t' ? tab_stop - column % tab_stop : 1;
  }
  return column;
}

// Appends to out the bytes of in other than c, and returns how many it
// left out.
long remove_byte(const table_bytes &in, char c, table_bytes &out) {
  long removed = 0;
  for (std::size_t i = 0; i < in.size;) {
    const auto *found =
        static_cast<const char *>(std::memchr(in.data + i, c, in.size - i));
    const std::size_t stop =
        found != nullptr ? static_cast<std::size_t>(found - in.data) : in.size;
    (void)bytes_append(out, in.data + i, stop - i);
    removed += found != nullptr ? 1 : 0;
    i = stop + (found != nullptr ? 1 : 0);
  }
  return removed;
}

// Appends to out the line in without the carriage returns that end it, and
// returns how many.
long remove_end_returns(const table_bytes &in, table_bytes &out) {
  std::size_t size = in.size;
  while (size > 0 && in.data[size - 1] == '\r') {
    --size;
  }
  (void)bytes_append(out, in.data, size);
  return static_cast<long>(in.size - size);
}

// Appends to out the line in without the carriage returns before its
// comment, where they stand among white space alone, and returns how many;
// 0 where they do not.
long remove_blank_returns(const table_bytes &in, table_bytes &out) {
  const std::size_t data = comment_at(in.data, in.size);
  long returns = 0;
  for (std::size_t i = 0; i < data; ++i) {
    const char c = in.data[i];
    if (c != ' ' && c != '\t' && c != '\r') {
      return 0;
    }
    returns += c == '\r' ? 1 : 0;
  }
  for (std::size_t i = 0; i < in.size; ++i) {
    if (i >= data || in.data[i] != '\r') {
      (void)bytes_append(out, in.data + i, 1);
    }
  }
  return returns;
}

// Appends to out the line in with the tabs before its comment turned into
// spaces: to the stops where the line then stays within a piece, else one
// space each within the first piece. Returns how many, and says in stops
// whether they went to the stops.
long replace_tabs(const table_bytes &in, table_bytes &out, bool &stops) {
  static const char spaces[tab_stop + 1] = "        ";
  const std::size_t data = comment_at(in.data, in.size);
  stops = untabbed_size(in.data, data) + (in.size - data) <= piece;
  const std::size_t reach = stops ? data : data < piece ? data : piece;
  long tabs = 0;
  std::size_t column = 0;
  for (std::size_t i = 0; i < in.size; ++i) {
    const bool tab = i < reach && in.data[i] == '\t';
    const std::size_t n = !tab ? 1 : stops ? tab_stop - column % tab_stop : 1;
    (void)bytes_append(out, tab ? spaces : in.data + i, n);
    tabs += tab ? 1 : 0;
    column += n;
  }
  return tabs;
}

enum class step { nuls, end_returns, blank_returns, tabs };

// Puts in w.candidate the line in w.line with the repair s made, and
// returns how much it repaired, 0 where s does not apply: the last two only
// in a line whose entry lacks fields, and the tabs only when tabs is set.
long make_step(workspace &w, step s, bool lacks_fields, bool tabs,
               bool &stops) {
  w.candidate.size = 0;
  if (s == step::nuls) {
    return remove_byte(w.line, '\0', w.candidate);
  }
  if (s == step::end_returns) {
    return remove_end_returns(w.line, w.candidate);
  }
  if (!lacks_fields) {
    return 0;
  }
  if (s == step::blank_returns) {
    return remove_blank_returns(w.line, w.candidate);
  }
  return tabs ? replace_tabs(w.line, w.candidate, stops) : 0;
}

// Where done counts what the repair s made; ends_line is whether the line
// ends where a line as given ends.
long &tally(line_repairs &done, step s, bool ends_line) {
  if (s == step::nuls) {
    return done.nuls;
  }
  if (s == step::tabs) {
    return done.tabs;
  }
  return ends_line && s == step::end_returns ? done.end_returns
                                             : done.text_returns;
}

// Repairs the line in w.line, whose entries as given are before, in place,
// and adds to done what it did. ends_line is whether the line's end is that
// of a line as given; tabs whether its tabs are repaired. Returns false
// when the repair fails.
bool repair_line(workspace &w, const table_bytes &before, bool ends_line,
                 bool tabs, line_repairs &done) {
  const bool lacks_fields = head_lacks_fields(before);
  for (bool changed = true; changed;) {
    changed = false;
    for (const step s :
         {step::nuls, step::end_returns, step::blank_returns, step::tabs}) {
      bool stops = false;
      const long made = make_step(w, s, lacks_fields, tabs, stops);
      if (made == 0) {
        continue;
      }
      if (!read_entries(w, w.candidate.data, w.candidate.size, w.after)) {
        return false;
      }
      if (!keeps(before, w.after)) {
        continue;
      }
      tally(done, s, ends_line) += made;
      done.stops |= stops;
      // The candidate becomes the line, and the line's room the next
      // candidate's.
      const table_bytes line = w.line;
      w.line = w.candidate;
      w.candidate = line;
      changed = true;
    }
  }
  return true;
}

// Where the comment of size bytes is broken onto the lines it goes to: the
// end of the part that goes on a line, at most room bytes after start,
// before a space where one leaves more than a byte on the line.
std::size_t comment_break(const char *comment, std::size_t size,
                          std::size_t start, std::size_t room) {
  if (size - start <= room) {
    return size;
  }
  for (std::size_t k = start + room; k >= start + 2; --k) {
    if (comment[k] == ' ') {
      return k;
    }
  }
  return start + room;
}

void add_origin(fixed_table &out, long line, bool same_columns) {
  if (out.lines == out.room) {
    const long room = out.room == 0 ? 64 : out.room * 2;
    auto *grown = static_cast<check_line_origin *>(std::realloc(
        out.origins, static_cast<std::size_t>(room) * sizeof *out.origins));
    if (grown == nullptr) {
      out.failed = true;
      return;
    }
    out.origins = grown;
    out.room = room;
  }
  out.renumbers |= (line != out.lines + 1) | !same_columns;
  out.origins[out.lines++] = {line, same_columns};
}

// Adds to done what the repairs of a line it holds made.
void add_repairs(line_repairs &done, const line_repairs &here) {
  done.nuls += here.nuls;
  done.end_returns += here.end_returns;
  done.text_returns += here.text_returns;
  done.tabs += here.tabs;
}

// Writes the line in w.line, of which size bytes are kept, to out as a line
// of its own, and its origin, lineno, to out.
void put_bytes(workspace &w, std::size_t size, long lineno, bool columns,
               bool newline, fixed_table &out) {
  (void)bytes_append(out.content, w.line.data, size);
  if (newline) {
    (void)bytes_append(out.content, "\n", 1);
  }
  add_origin(out, lineno, columns);
}

// Repairs w.line, which reads as before, and writes it to out as a line of
// its own, adding what it did to done and the line's origin, lineno, to
// out. columns is whether its columns were those of that line before the
// repairs. Returns false when the repair fails.
bool put_line(workspace &w, const table_bytes &before, long lineno,
              bool ends_line, bool columns, bool newline, line_repairs &done,
              fixed_table &out) {
  line_repairs here{};
  if (!repair_line(w, before, ends_line, true, here)) {
    return false;
  }
  // A removal before the end, or a tab widened, moves what follows it.
  put_bytes(w, w.line.size, lineno,
            columns && here.nuls == 0 && here.text_returns == 0 && !here.stops,
            newline, out);
  add_repairs(done, here);
  return true;
}

// Repairs the line in w.line that a comment went to, which reads as
// nothing, and writes it to out as put_line does, without the white space
// that ends it: the words of a comment broken between them, or the spaces
// that ended the line, would be left at its end.
bool put_comment_line(workspace &w, long lineno, bool ends_line, bool newline,
                      line_repairs &done, fixed_table &out) {
  line_repairs here{};
  if (!repair_line(w, w.none, ends_line, true, here)) {
    return false;
  }
  // The line starts with its '#', which stays.
  std::size_t size = w.line.size;
  while (size > 1 &&
         (w.line.data[size - 1] == ' ' || w.line.data[size - 1] == '\t' ||
          w.line.data[size - 1] == '\r')) {
    --size;
  }
  put_bytes(w, size, lineno, false, newline, out);
  add_repairs(done, here);
  return true;
}

// Sets moves to whether the comment of w.line moves onto lines of its own,
// by the rule of devices_fix.h; the line reads as w.before. When it moves,
// what precedes it is in w.entry, and reads as w.entry_records. Returns
// false when that cannot be read.
bool moves_comment(workspace &w, bool &moves) {
  moves = false;
  const table_bytes &line = w.line;
  const std::size_t hash = comment_at(line.data, line.size);
  std::size_t kept = hash;
  while (kept > 0 && line.data[kept - 1] == ' ') {
    --kept;
  }
  const bool widened =
      head_lacks_fields(w.before) && find_byte(line.data, hash, '\t') &&
      untabbed_size(line.data, hash) + (line.size - hash) > piece;
  // A line of spaces and a comment moves only where the lookup reads its
  // comment as entries.
  if (hash == line.size || (line.size <= piece && !widened) ||
      (kept == 0 && !reads_past_piece(w.before))) {
    return true;
  }
  // What precedes the comment goes with it where it is white space alone
  // and the lookup then reads as the line did.
  bool blank = true;
  for (std::size_t i = 0; i < kept; ++i) {
    blank = blank && (line.data[i] == '\t' || line.data[i] == '\r' ||
                      line.data[i] == ' ');
  }
  w.entry_records.size = 0;
  if (blank && keeps(w.before, w.entry_records)) {
    w.entry.size = 0;
    moves = true;
    return true;
  }
  w.entry.size = 0;
  (void)bytes_append(w.entry, line.data, kept);
  if (out_of_memory(w) ||
      !read_entries(w, w.entry.data, w.entry.size, w.entry_records)) {
    return false;
  }
  // The comment moves only where what precedes it then fits: the lookup
  // reads no entry from past column 126 of it. It then reads as the line
  // does: its first piece is the line's, whose text the reader cuts at that
  // '#' or before, and any entry past column 126 before the '#' of the
  // line, which would have to stay, would be one of its own.
  moves = !reads_past_piece(w.entry_records);
  return true;
}

// Adds a text to those that tell a line's repairs.
[[gnu::format(printf, 2, 3)]] void told(told_line &t, const char *format, ...) {
  std::va_list args;
  va_start(args, format);
  (void)std::vsnprintf(t.texts[t.count++], told_size, format, args);
  va_end(args);
}

// The texts that tell what the repairs of a line did.
told_line tell_of(const line_repairs &done) {
  told_line t{};
  if (done.nuls > 0) {
    told(t, "removed %ld NUL byte%s", done.nuls, plural(done.nuls));
  }
  if (done.end_returns == 1) {
    told(t, "removed the carriage return of a CRLF line end");
  } else if (done.end_returns > 1) {
    told(t, "removed the %ld carriage returns that end the line",
         done.end_returns);
  }
  if (done.text_returns > 0) {
    told(t, "removed %ld carriage return%s before the end of the line",
         done.text_returns, plural(done.text_returns));
  }
  if (done.tabs > 0) {
    told(t, "replaced %ld tab%s by spaces", done.tabs, plural(done.tabs));
  }
  if (done.comment_lines > 0 && !done.entry_line) {
    told(t, "broke the comment onto %ld line%s of its own", done.comment_lines,
         plural(done.comment_lines));
  } else if (done.comment_lines == 1) {
    told(t,
         "moved the trailing comment onto a line of its own above the entry");
  } else if (done.comment_lines > 1) {
    told(t,
         "moved the trailing comment onto %ld lines of its own above the "
         "entry",
         done.comment_lines);
  }
  return t;
}

bool told_alike(const told_line &a, const told_line &b) {
  if (a.count != b.count) {
    return false;
  }
  for (int i = 0; i < a.count; ++i) {
    if (std::strcmp(a.texts[i], b.texts[i]) != 0) {
      return false;
    }
  }
  return true;
}

// Prints the run of lines told alike, unless path is null, and ends it.
void print_run(told_run &run, const char *path) {
  for (int i = 0; path != nullptr && run.last != 0 && i < run.repairs.count;
       ++i) {
    report_lines(path, run.first, run.last, "fixed", run.repairs.texts[i]);
  }
  run.last = 0;
}

// Counts the repairs of the line lineno that done tells of, and tells them
// with those of the lines before it when they are the same, else after
// those.
void tell(workspace &w, long &count, const char *path, long lineno,
          const line_repairs &done) {
  const told_line now = tell_of(done);
  count += now.count;
  if (now.count == 0) {
    return;
  }
  told_run &run = w.run;
  if (run.last != 0 && run.last + 1 == lineno && told_alike(run.repairs, now)) {
    run.last = lineno;
    return;
  }
  print_run(run, path);
  run = {lineno, lineno, now};
}

// Puts the line whose comment moves, in w.line, into out: the comment's
// lines first, each read as nothing, then what precedes it, which reads as
// the line did. Returns false when that fails.
bool put_moved(workspace &w, long lineno, bool newline, bool columns,
               line_repairs &done, fixed_table &out) {
  w.whole.size = 0;
  if (!bytes_append(w.whole, w.line.data, w.line.size)) {
    w.error = ENOMEM;
    return false;
  }
  const std::size_t hash = comment_at(w.whole.data, w.whole.size);
  const char *comment = w.whole.data + hash;
  const std::size_t comment_size = w.whole.size - hash;
  for (std::size_t start = 0; start < comment_size;) {
    const std::size_t end = comment_break(comment, comment_size, start,
                                          start == 0 ? piece : piece - 1);
    w.line.size = 0;
    if (start > 0) {
      (void)bytes_append(w.line, "#", 1);
    }
    (void)bytes_append(w.line, comment + start, end - start);
    ++done.comment_lines;
    // Without an entry line below, the last of them ends as the line did.
    // The line's room holds it, a part of the line.
    const bool last = end == comment_size;
    if (!put_comment_line(w, lineno, last, !last || w.entry.size > 0 || newline,
                          done, out)) {
      return false;
    }
    start = end;
  }
  done.entry_line = w.entry.size > 0;
  w.line.size = 0;
  (void)bytes_append(w.line, w.entry.data, w.entry.size);
  return !done.entry_line || put_line(w, w.entry_records, lineno, false,
                                      columns, newline, done, out);
}

// Repairs the line of size bytes at text, without its newline, into out,
// and adds what it repaired to done. columns is whether its columns are
// those of the line as given. Its repairs are judged against its entries
// as it reads, or against given where given is not null. Returns false when
// the repair fails.
bool fix_line(workspace &w, const char *text, std::size_t size, long lineno,
              bool newline, bool columns, fixed_table &out, line_repairs &done,
              const table_bytes *given = nullptr) {
  // Most lines hold nothing that a repair takes, and are copied at once.
  if (find_byte(text, size, '\0') == nullptr &&
      find_byte(text, size, '\r') == nullptr &&
      find_byte(text, size, '\t') == nullptr &&
      (size <= piece || find_byte(text, size, devices_comment) == nullptr)) {
    (void)bytes_append(out.content, text, size);
    if (newline) {
      (void)bytes_append(out.content, "\n", 1);
    }
    add_origin(out, lineno, columns);
    return true;
  }
  w.line.size = 0;
  (void)bytes_append(w.line, text, size);
  if (given != nullptr) {
    w.before.size = 0;
    (void)bytes_append(w.before, given->data, given->size);
  }
  if (out_of_memory(w) ||
      (given == nullptr && !read_entries(w, text, size, w.before))) {
    return false;
  }
  // The repairs that take bytes come first, since what they take may be
  // what keeps the comment from moving; the tabs wait for the move, which
  // may leave room for their stops.
  bool moves = false;
  if (!repair_line(w, w.before, true, false, done) ||
      !moves_comment(w, moves)) {
    return false;
  }
  columns = columns && done.nuls == 0 && done.text_returns == 0;
  return moves
             ? put_moved(w, lineno, newline, columns, done, out)
             : put_line(w, w.before, lineno, true, columns, newline, done, out);
}

// The size of the byte-order mark at text, of size bytes, and of the NUL
// bytes before and among its bytes, which the lookup reads as nothing; 0
// when none starts there. nuls receives how many NUL bytes it holds.
std::size_t mark_at(const char *text, std::size_t size, long &nuls) {
  std::size_t at = 0;
  nuls = 0;
  for (std::size_t i = 0; i < devices_byte_order_mark_size; ++i) {
    for (; at < size && text[at] == '\0'; ++at) {
      ++nuls;
    }
    if (at == size || text[at] != devices_byte_order_mark[i]) {
      return 0;
    }
    ++at;
  }
  return at;
}

// Tells the removal of the marks that started the file, and of the NUL
// bytes among their bytes, unless path is null; counts it.
void marks_removed(long &count, const char *path, long marks, long nuls) {
  told_line t{};
  const char *where = "at the start of the file";
  if (marks == 1 && nuls == 0) {
    told(t, "removed the UTF-8 byte-order mark %s", where);
  } else if (marks == 1) {
    told(t,
         "removed the UTF-8 byte-order mark %s, and %ld NUL byte%s among its "
         "bytes",
         where, nuls, plural(nuls));
  } else if (nuls == 0) {
    told(t, "removed %ld UTF-8 byte-order marks %s", marks, where);
  } else {
    told(t,
         "removed %ld UTF-8 byte-order marks %s, and %ld NUL byte%s among "
         "their bytes",
         marks, where, nuls, plural(nuls));
  }
  ++count;
  if (path != nullptr) {
    report_lines(path, 1, 1, "fixed", t.texts[0]);
  }
}

// Where the marks that start the size bytes at text end, the NUL bytes
// before and among their bytes with them: a mark repeated goes whole, and
// so do NUL bytes that hold its bytes apart, which would make one of them
// once removed. marks and nuls receive how many of each.
const char *marks_end(const char *text, std::size_t size, long &marks,
                      long &nuls) {
  const char *p = text;
  marks = 0;
  nuls = 0;
  for (long held = 0;; ++marks, nuls += held) {
    const std::size_t at =
        mark_at(p, size - static_cast<std::size_t>(p - text), held);
    if (at == 0) {
      return p;
    }
    p += at;
  }
}

// The last line of content, which ends in a newline when newline is set.
record last_line(const table_bytes &content, bool newline) {
  std::size_t size = content.size;
  if (newline) {
    --size;
  }
  const auto *before = static_cast<const char *>(
      size > 0 ? memrchr(content.data, '\n', size) : nullptr);
  const char *start = before != nullptr ? before + 1 : content.data;
  return {start, size - static_cast<std::size_t>(start - content.data)};
}

// Repairs the first line, from start to its newline or to end, into out,
// which is empty, and adds what it repaired to done. The marks that start
// it end at text: they are removed where the line without them, once
// repaired, reads as the rule of devices_fix.h lets the removal leave it,
// which removed then says, and stay as text of the line otherwise. Returns
// false when the repair fails.
bool fix_first_once(workspace &w, const char *start, const char *text,
                    const char *end, bool &removed, fixed_table &out,
                    line_repairs &done) {
  const auto *newline = static_cast<const char *>(
      std::memchr(start, '\n', static_cast<std::size_t>(end - start)));
  const char *line_end = newline != nullptr ? newline : end;
  removed = false;
  if (text > start) {
    // The repairs of the line without the marks are judged against the
    // line as given, with them, but for the entry from its start: one with
    // all four fields is to read after as it reads without the marks.
    if (!read_entries(w, start, static_cast<std::size_t>(line_end - start),
                      w.marked) ||
        !read_entries(w, text, static_cast<std::size_t>(line_end - text),
                      w.unmarked)) {
      return false;
    }
    std::size_t at = 0;
    record head{};
    if (next_record(w.marked, at, head) && head.text[0] == 'H' &&
        complete(head)) {
      // The marks end the device, or are all of it: the system, port and
      // speed stay, 3 columns or more nearer the start, and the line without
      // the marks gives an entry from its start too, its first record.
      std::size_t bare = 0;
      record without{};
      (void)next_record(w.unmarked, bare, without);
      w.unmarked.size = bare;
    } else {
      w.unmarked.size = 0;
      at = 0;
    }
    // Records that could not be kept fail the next read in memory, which
    // every way below makes.
    (void)bytes_append(w.unmarked, w.marked.data + at, w.marked.size - at);
    if (!fix_line(w, text, static_cast<std::size_t>(line_end - text), 1,
                  newline != nullptr, false, out, done, &w.unmarked)) {
      return false;
    }
    if (out.content.failed || out.failed) {
      w.error = ENOMEM;
      return false;
    }
    // The entries of the last line of the repair, which is what precedes
    // the comment, if it moved.
    const record after = last_line(out.content, newline != nullptr);
    if (!read_entries(w, after.text, after.size, w.after)) {
      return false;
    }
    removed = keeps(w.marked, w.after, true);
    if (removed) {
      return true;
    }
    out.content.size = 0;
    out.lines = 0;
    out.renumbers = false;
    done = {};
  }
  return fix_line(w, start, static_cast<std::size_t>(line_end - start), 1,
                  newline != nullptr, true, out, done);
}

// Repairs the first line as fix_first_once() does, and where its marks
// stay, tries them again on the line so repaired: a NUL byte or a carriage
// return that kept them there may be gone, and a second repair is to find
// nothing to do. nuls receives the NUL bytes among the marks that went
// with them. Returns false when the repair fails.
bool fix_first(workspace &w, const char *start, const char *text,
               const char *end, long &nuls, bool &removed, fixed_table &out,
               line_repairs &done) {
  if (!fix_first_once(w, start, text, end, removed, out, done)) {
    return false;
  }
  // A comment that moved starts the file, and the marks start no more. A
  // line that no repair changed is tried as it was, to the same end.
  if (text == start || removed || out.lines != 1) {
    return true;
  }
  // Where out ran out of memory, it stays out of it, which the callers
  // see: what is tried again here is then never used.
  w.first.size = 0;
  (void)bytes_append(w.first, out.content.data, out.content.size);
  const char *again = w.first.data;
  long marks = 0;
  const char *again_text = marks_end(again, w.first.size, marks, nuls);
  out.content.size = 0;
  out.lines = 0;
  out.renumbers = false;
  line_repairs more{};
  if (out_of_memory(w) ||
      !fix_first_once(w, again, again_text, again + w.first.size, removed, out,
                      more)) {
    return false;
  }
  add_repairs(done, more);
  done.stops |= more.stops;
  done.comment_lines = more.comment_lines;
  done.entry_line = more.entry_line;
  return true;
}

// Room the check's questions are answered in, kept from one to the next,
// since a check may ask of every line of a table.
workspace judging;
fixed_table judged;

}  // namespace

fix_verdict fix_judge(fix_problem problem, const fix_line_view &line,
                      bool &failed) {
  failed = false;
  const fix_verdict none{fix_promise::none, 0};
  if (problem == fix_problem::field_bytes) {
    return none;
  }
  // Lines of its own take the comment and the entries cut from it, and
  // leave what precedes it alone.
  if (problem == fix_problem::long_comment) {
    return line.tail_before_comment ? none
                                    : fix_verdict{fix_promise::repairs, 0};
  }
  const char *start = line.piece;
  std::size_t size = line.size;
  // The piece holds the entry: it is never empty.
  if (line.whole && start[size - 1] == '\n') {
    --size;
  }
  long marks = 0;
  long nuls = 0;
  const char *text =
      line.first_line ? marks_end(start, size, marks, nuls) : start;
  // Of a longer line, what precedes its first '#' in the first piece is
  // what a repair leaves of the entry from its start, where nothing there
  // moves when bytes are removed: the comment goes onto lines of its own,
  // or stays after that entry; and bytes past the piece stay past it,
  // where nothing before the '#' is removed. The marks that start such a
  // line are judged with what follows the piece, which the check does not
  // hold: whether they go, and what the entry is then, it cannot tell.
  if (!line.whole) {
    const std::size_t data = comment_at(start, size);
    const auto rest = static_cast<std::size_t>(start + data - text);
    if (text > start || find_byte(text, rest, '\0') != nullptr ||
        find_byte(text, rest, '\r') != nullptr) {
      return none;
    }
    size = data;
  }
  workspace &w = judging;
  fixed_table &out = judged;
  for (table_bytes *b : buffers(w)) {
    b->failed = false;
  }
  out.content.size = 0;
  out.content.failed = false;
  out.lines = 0;
  out.failed = false;
  line_repairs done{};
  bool removed = false;
  if (!fix_first(w, start, text, start + size, nuls, removed, out, done) ||
      out.content.failed || out.failed) {
    failed = true;
    errno = out.content.failed || out.failed ? ENOMEM : w.error;
    return none;
  }
  if (problem == fix_problem::byte_order_mark && !removed) {
    return none;
  }
  // What the repair leaves is one line within a piece: the line had at
  // most 125 characters, or was cut before its comment, and its tabs widen
  // only within 126 characters. It gives at most one entry, from its start.
  if (!read_entries(w, out.content.data, out.content.size, w.after)) {
    failed = true;
    errno = w.error;
    return none;
  }
  std::size_t at = 0;
  record entry{};
  if (!next_record(w.after, at, entry)) {
    return {fix_promise::repairs, 0};
  }
  const int fields = entry.text[1] - '0';
  return {complete(entry) ? fix_promise::repairs : fix_promise::lacking,
          fields};
}

long fix_table(const table_bytes &in, fixed_table &out, const char *path) {
  // The lines of the report show the path escaped, once for them all.
  shown_text room;
  const char *shown_path = path != nullptr ? shown(path, room) : nullptr;
  long count = 0;
  const char *p = in.data;
  const char *const end = in.data + in.size;
  long marks = 0;
  long nuls = 0;
  const char *text = marks_end(p, in.size, marks, nuls);
  workspace w{};
  bool read = true;
  for (long lineno = 1; read && p < end && !out.content.failed && !out.failed;
       ++lineno) {
    const auto *newline = static_cast<const char *>(
        std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const char *line_end = newline != nullptr ? newline : end;
    line_repairs done{};
    bool removed = false;
    // The removal of the marks moves the first line's columns.
    read = lineno == 1 ? fix_first(w, p, text, end, nuls, removed, out, done)
                       : fix_line(w, p, static_cast<std::size_t>(line_end - p),
                                  lineno, newline != nullptr, true, out, done);
    if (read && removed) {
      marks_removed(count, shown_path, marks, nuls);
    }
    if (read) {
      tell(w, count, shown_path, lineno, done);
    }
    p = line_end + (newline != nullptr ? 1 : 0);
  }
  print_run(w.run, shown_path);
  for (table_bytes *b : buffers(w)) {
    bytes_free(*b);
  }
  if (!read || out.content.failed || out.failed) {
    errno = read ? ENOMEM : w.error;
    return -1;
  }
  return count;
}

void fixed_free(fixed_table &t) {
  bytes_free(t.content);
  std::free(t.origins);
  t = {};
}

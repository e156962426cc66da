#ifndef KOVA_BIN_KOVA_UTILS_DEVICES_FIX_H
#define KOVA_BIN_KOVA_UTILS_DEVICES_FIX_H

// The repairs of a Devices table, and the one rule of what a repair is,
// which the check asks before it says that --fix repairs a problem.
//
// A repair changes no answer of the lookup. Each line is read as the
// lookup reads it (devices_format.h), as it is and as a repair would leave
// it, and the repair is made only where
//   - the entry that the lookup reads from the line's start, when it has
//     all four fields, reads the same after, and a line that gives no
//     entry there gives none after; an entry there that lacks fields, which
//     fails every lookup, may become what its line means;
//   - the entries read from past column 126, each piece of the line an
//     entry of its own, are among those read before, in their order: a
//     repair makes up none, and what was read from the line's comment is
//     not read from before its first '#' after. Every one of them with all
//     four fields that starts before the line's first '#' stays. The
//     others may go: the pieces of a long comment, and those that lack
//     fields.
// What has no single meaning thus stays as it is, and the check reports
// it. A tab inside a field of an entry with all four fields is one: the
// lookup reads it as part of the field, and a space in its place would
// split the field, so that the entry read otherwise.
//
// The repairs:
//   - a UTF-8 byte-order mark at the start of the file is removed, with the
//     NUL bytes before and among its bytes, which would make one once
//     removed, and so is a mark repeated: this is the one repair that may
//     change what the first line reads;
//   - NUL bytes are removed;
//   - the carriage returns that end a line are removed;
//   - in a line whose entry from its start lacks fields, the carriage
//     returns before its comment are removed where they stand among white
//     space alone;
//   - a comment that carries its line past 126 characters, from the line's
//     first '#' on, goes onto lines of its own just above what precedes
//     it, each of at most 126 characters, starting with '#' and ending in
//     no white space, broken between words where it can be; a line counts
//     as long also where its tabs, to the stops, carry it past 126
//     characters. What precedes the comment goes with it where it is white
//     space alone, and a line of spaces and a comment is broken only where
//     the lookup reads entries from its comment;
//   - in a line whose entry from its start lacks fields, the tabs before
//     its comment become spaces, up to the next multiple of 8 where the
//     line then stays within 126 characters, and otherwise one space each,
//     then only within its first 126.
// Each is made on the line as the ones before it leave it, and each of a
// line's is tried again once another has been made there, until none is
// left to make, so that a repaired table needs no repair. The tabs come
// after the comment's move, which may leave room for their stops. A line
// that needs none of them is copied as it is, byte for byte.

#include <cstddef>

#include "devices_bytes.h"
#include "devices_table_check.h"

// The problems of the check that a repair may remove.
enum class fix_problem {
  byte_order_mark,  // the file starts with a UTF-8 byte-order mark
  nul_cut,          // a NUL byte ends the text of an entry that lacks fields
  carriage_return,  // an entry that lacks fields is white space and carriage
                    // returns
  separating_tab,   // a tab in the text of an entry that lacks fields
  field_bytes,      // a tab or carriage return inside a field of an entry
                    // that has all four
  long_comment,     // a line whose pieces past column 126 are its comment's
};

// What the lookup's reading shows of the line of a problem.
struct fix_line_facts {
  // The line ends within its first piece: it has at most 125 bytes before
  // its newline, or before the end of the file.
  bool short_line;
  // An entry starts past column 126 before the first '#' that ends the
  // text of a piece of the line.
  bool tail_before_comment;
};

// Whether --fix repairs the problem on a line of which the lookup reads
// what line says: the cases where the rule above lets the repair be made
// whatever else the line holds.
constexpr bool fix_repairs(fix_problem problem, const fix_line_facts &line) {
  // What the removal moves up could otherwise reach past column 126 into
  // entries of their own, or change those there.
  if (problem == fix_problem::nul_cut ||
      problem == fix_problem::carriage_return) {
    return line.short_line;
  }
  // Lines of its own take the comment and the entries cut from it, and
  // leave what precedes it alone.
  if (problem == fix_problem::long_comment) {
    return !line.tail_before_comment;
  }
  // The mark goes whatever it leaves; tabs that become one space each
  // within the first piece change no entry but the one that lacks fields.
  // A tab or carriage return inside a field that loads has no repair.
  return problem == fix_problem::byte_order_mark ||
         problem == fix_problem::separating_tab;
}

// A repaired table, and where each of its lines stands in the table as
// given: a line the repairs add is one of the lines its comment went to.
struct fixed_table {
  table_bytes content;
  check_line_origin *origins;  // one for each line of content
  long lines;
  long room;
  bool failed;  // the origins ran out of memory
  // A line of the repaired table stands at another line of the table as
  // given, or at other columns.
  bool renumbers;
};

// Repairs in into out, which starts empty, and prints each repair on
// standard output as "PATH:LINE: fixed: WHAT", LINE counted in the table
// as given and path shown escaped (shown()); a run of consecutive lines
// whose repairs are the same is told once for them all, as
// "PATH:FIRST-LAST: fixed: WHAT". With path null, prints nothing. Returns
// the number of repairs, or -1 with errno when out of memory or when
// reading a line in memory fails.
long fix_table(const table_bytes &in, fixed_table &out, const char *path);

void fixed_free(fixed_table &t);

#endif  // KOVA_BIN_KOVA_UTILS_DEVICES_FIX_H

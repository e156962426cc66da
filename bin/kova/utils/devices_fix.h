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
//     change the entry read from the first line's start, which may lose
//     the mark from its device, or read the mark no more as a device of
//     its own. The marks are removed where the first line without them,
//     once its own repairs are made, reads past column 126 as the rule
//     above lets it, and where an entry from its start with all four
//     fields has all four after; otherwise they stay, as text of the line;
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
//
// The promise. The check says that --fix repairs a problem only where the
// repair is made and leaves the line with no error of its own: the entry
// from its start, where it had one, then has all four fields or is gone.
// Where the repair is made but the entry still lacks fields, the check
// says which instead. It judges a line from its first piece, as the
// lookup's reader cut it, which holds the whole line when the line has at
// most 125 characters. Of a longer line it can tell what the repair leaves
// of the entry from its start only where the piece holds neither a NUL
// byte nor a carriage return before the line's first '#', and where the
// line starts with no mark; of the other
// problems of a longer line it promises only the move of a comment that
// every entry past column 126 is read from.

#include <cstddef>

#include "devices_bytes.h"
#include "devices_origin.h"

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

// What the check knows of the line of a problem.
struct fix_line_view {
  // The line's first piece as the file holds it, NUL bytes, comment and
  // all, with its newline where it has one; for long_comment, none.
  const char *piece;
  std::size_t size;
  // The piece holds the whole line: it ends in its newline, or at the end
  // of the file, within 125 characters.
  bool whole;
  bool first_line;  // the file's first line, which the marks start
  // For long_comment: an entry starts past column 126 before the first
  // '#' that ends the text of a piece of the line.
  bool tail_before_comment;
};

// What --fix makes of a problem.
enum class fix_promise {
  none,     // no repair that the check can promise
  repairs,  // the repair is made, and leaves the line no error of its own
  lacking,  // the repair is made, and the entry from the line's start
            // still lacks fields
};

struct fix_verdict {
  fix_promise promise;
  // The fields of the entry from the line's start once the line is
  // repaired: 0 where it then gives none, 4 where it has all; with
  // lacking, how many it has.
  int fields;
};

// What --fix makes of the problem on a line that the check reads as line
// says, by the rule above. Returns none, with errno, when out of memory or
// when reading a line in memory fails; failed then says so.
fix_verdict fix_judge(fix_problem problem, const fix_line_view &line,
                      bool &failed);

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

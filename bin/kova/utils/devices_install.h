#ifndef KOVA_BIN_KOVA_UTILS_DEVICES_INSTALL_H
#define KOVA_BIN_KOVA_UTILS_DEVICES_INSTALL_H

// The install of a new table, put in place whole, by a rename in its
// directory, so that a lookup started at any moment reads the old table or
// the new one.

#include "devices_bytes.h"
#include "devices_target.h"
#include "program.h"

// How an install is made.
struct install_how {
  // Refuse, saying so, if the table is no longer the one first read: the
  // same file, or still missing, with the same content.
  bool check_unchanged;
  // Keep the table replaced as TABLE~ beside it, a copy with its mode,
  // owner and attributes, made before the rename and replacing any earlier
  // one. A new table has none.
  bool backup;
};

// Installs content as the table: written to a new file in the table's
// directory with the table's mode, owner, group and extended attributes,
// its access control list among them (a new table: 0644 and the caller's
// owner and group), flushed to the disk, renamed over the table, and the
// directory flushed, as how says. Returns done when installed, refused
// when the table was changed since it was read, and failed on a failure, with a
// message; on a failure before the rename, the table is as it was and the new
// file is gone, and after it, t.replaced tells that the table is the new one.
//
// Before the renames, the path is walked again, and a table that it no
// longer leads to is refused as one changed. With a backup, TABLE~ is
// renamed and the directory flushed before the table is replaced, so that
// after a crash the old table is the table or TABLE~.
//
// SIGHUP, SIGINT, SIGQUIT, SIGTERM and SIGPIPE, unless ignored, are noted
// while the new files are written, and held from the renames on, never
// across a wait, until release_signals(): one noted makes the install
// remove its files and install nothing, and a run that replaced the table
// ends as the install did, whatever arrived meanwhile.
exit_status install_table(table_target &t, const table_bytes &content,
                          install_how how);

// The same install in two steps, for a caller that has something to say
// once the install is sure to go ahead, and only then: install_begin does
// all that comes before the renames, the new files written and the table
// found as first read, with the messages and results of install_table, and
// install_finish, once it returned done, the renames and what follows.
// install_abandon instead removes the new files, installing nothing. The
// signals are noted from install_begin on, so that one that comes before
// install_finish makes it install nothing, as one that comes while the new
// files are written does.
struct staged_install {
  beside_file staged;  // the new table
  beside_file backup;  // the table's backup, when backs_up
  bool backs_up;
};

exit_status install_begin(table_target &t, const table_bytes &content,
                          install_how how, staged_install &s);
exit_status install_finish(table_target &t, const staged_install &s);
void install_abandon(const table_target &t, const staged_install &s);

// Lets go of the signals that install_table notes and holds: one that
// arrived meanwhile then takes effect, as it would have without them. Does
// nothing when none are.
void release_signals();

#endif  // KOVA_BIN_KOVA_UTILS_DEVICES_INSTALL_H

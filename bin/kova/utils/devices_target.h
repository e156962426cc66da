#ifndef KOVA_BIN_KOVA_UTILS_DEVICES_TARGET_H
#define KOVA_BIN_KOVA_UTILS_DEVICES_TARGET_H

// The table a change is made to: the file its path names, reached by a
// walk that no other user can steer, its directory held open, the lock
// that keeps out a second change while this one lasts, the table as first
// read, and the files that a change makes beside it.
//
// The program is run as root, on paths that other users may have prepared.
// The walk follows a symbolic link only where the system's rule for sticky
// directories would, and refuses a path through a directory that a user
// other than root, the caller and the table's owner may change. Once the
// walk is done, every file is made, read, renamed and removed relative to
// the directory held, never by its path, so that no swap of a directory on
// the path can move what the change does.
//
// Every function that fails says why on standard error, as "NAME: PATH:
// TEXT", and leaves the table as it was.

#include <sys/stat.h>

#include <climits>

#include "devices_bytes.h"
#include "program.h"

struct table_target {
  const char *name;  // the program's, for messages
  const char *path;  // as given or found: what messages show
  // The file the path names once the symbolic links at its end are
  // followed, which is the one replaced, and its directory, as messages
  // show them.
  char file[PATH_MAX];
  char dir[PATH_MAX];
  const char *base;  // the last component of file, within it
  int dir_fd;        // the directory, held from the walk to the end
  // The lock, held while the change lasts, or -1 where the caller may make
  // no file in the directory, and so can install nothing.
  int lock_fd;
  // A directory on the way may be changed by the table's owner, who is
  // neither root nor the caller: the editor is then given its copy through
  // the directory held, not by a path that the owner could move.
  bool owner_may_move;
  // The table as first read: whether it existed, its identity and its
  // content, and the file itself, open, or -1.
  bool existed;
  struct stat seen;
  table_bytes content;
  int fd;
  // The new table was renamed into place, even if what followed failed.
  bool replaced;
};

// What a run does with the lock of the table.
enum class table_lock {
  take,  // takes it, for a run that may change the table
  none,  // takes none, and changes nothing beside the table: for a run
         // that reads the table alone, which a rename replaces whole
};

// Walks to the file that path names, takes the lock of the table as lock
// says, and reads the table, which may be missing. With the lock, removes
// on the way the new tables that killed installs left beside it, and names
// the copies that earlier edits left, saying so of each; without it, those
// may be another run's, at work, and are left alone and unnamed. Returns
// false when any of that fails, with a message; a lock that another change
// still holds after wait_seconds is one.
bool open_target(table_target &t, const char *name, const char *path,
                 long wait_seconds = 0, table_lock lock = table_lock::take);

// The most seconds a change waits for the lock: enough for any change.
constexpr long max_wait_seconds = 1'000'000'000L;

// Releases the lock and what the target holds.
void close_target(table_target &t);

// The files a change makes beside the table.
enum class beside {
  staged,  // a new table, before its rename: ".BASE.new-XXXXXX"
  copy,    // a copy for the user to edit: "BASE.edit-XXXXXX"
};

// A file made beside the table: its name in the table's directory, and its
// path as messages show it.
struct beside_file {
  char name[NAME_MAX + 1];
  char path[PATH_MAX];
};

// Creates a new file of the kind in the table's directory, exclusively,
// with mode 0600 and no access control list of the directory's, and puts
// its names in f. Returns its descriptor, open for writing, or -1 with
// errno.
int create_beside(const table_target &t, beside kind, beside_file &f);

// Renames from, a file beside the table, to to, in the same directory; or
// removes it. Both return false with errno.
bool rename_beside(const table_target &t, const char *from, const char *to);
bool remove_beside(const table_target &t, const char *name);

// Reads the regular file of that name beside the table into bytes, and its
// identity into st. A link there is not followed, and anything but a
// regular file fails, with EINVAL.
file_read read_beside(const table_target &t, const char *name, struct stat &st,
                      table_bytes &bytes);

// Puts in path what the editor is given to open the copy of that name: its
// path beside the table, made to start with "/" or "./", or, where the
// table's owner could move a directory on the way, its path through the
// directory that this process holds. Returns false, with errno, when it
// is too long.
bool editor_path(const table_target &t, const char *copy,
                 char (&path)[PATH_MAX]);

// Whether the path still leads to the table first found, the same name in
// the same directory: done when it does; refused, saying that the table
// was changed by someone else, when it leads elsewhere; failed, saying
// why, when the walk fails.
exit_status table_still_there(const table_target &t);

// Splits path into its directory, put in dir, and its last component,
// within path: "." for a path without a slash, "/" for one in the root
// directory, and the path up to its last slash otherwise.
void split_path(const char *path, char (&dir)[PATH_MAX], const char **base);

// Whether a and b are the identities of one file, unchanged as far as its
// size and its times of change tell.
bool same_file(const struct stat &a, const struct stat &b);

#endif  // KOVA_BIN_KOVA_UTILS_DEVICES_TARGET_H

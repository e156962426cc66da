#ifndef KOVA_BIN_KOVA_UTILS_DEVICES_TARGET_H
#define KOVA_BIN_KOVA_UTILS_DEVICES_TARGET_H

// The table a change is made to: the file its path names, the lock that
// keeps out a second change while this one lasts, the table as first read,
// and the files that a change makes beside it.
//
// Every function that fails says why on standard error, as "NAME: PATH:
// TEXT", and leaves the table as it was.

#include <sys/stat.h>

#include <climits>

#include "devices_bytes.h"

struct table_target {
  const char *name;  // the program's, for messages
  const char *path;  // as given or found: what messages show
  // The file the path names once symbolic links are followed, which is
  // the one replaced, and its directory, where every new file goes.
  char file[PATH_MAX];
  char dir[PATH_MAX];
  const char *base;  // the last component of file, within it
  int dir_fd;        // the directory, locked while the change lasts
  // The table as first read: whether it existed, its identity and its
  // content, and the file itself, open, or -1.
  bool existed;
  struct stat seen;
  table_bytes content;
  int fd;
  // The new table was renamed into place, even if what followed failed.
  bool replaced;
};

// Finds the file that path names, takes the lock of its directory and
// reads the table, which may be missing. On the way, removes the new
// tables that killed installs left beside it, and names the copies that
// earlier edits left, saying so of each. Returns false when any of that
// fails, with a message; a lock that another change still holds after
// wait_seconds is one.
bool open_target(table_target &t, const char *name, const char *path,
                 long wait_seconds = 0);

// The most seconds a change waits for the lock: enough for any change.
constexpr long max_wait_seconds = 1'000'000'000L;

// Releases the lock and what the target holds.
void close_target(table_target &t);

// The files a change makes beside the table.
enum class beside {
  staged,  // a new table, before its rename: ".BASE.new-XXXXXX"
  copy,    // a copy for the user to edit: "BASE.edit-XXXXXX"
};

// Creates a new file of the kind in the table's directory, exclusively and
// with mode 0600, and puts its path in path. Returns its descriptor, or -1
// with errno.
int create_beside(const table_target &t, beside kind, char (&path)[PATH_MAX]);

// Splits path into its directory, put in dir, and its last component,
// within path: "." for a path without a slash, "/" for one in the root
// directory, and the path up to its last slash otherwise.
void split_path(const char *path, char (&dir)[PATH_MAX], const char **base);

// Whether a and b are the identities of one file, unchanged as far as its
// size and its times of change tell.
bool same_file(const struct stat &a, const struct stat &b);

#endif  // KOVA_BIN_KOVA_UTILS_DEVICES_TARGET_H

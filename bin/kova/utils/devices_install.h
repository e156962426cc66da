#ifndef KOVA_BIN_KOVA_UTILS_DEVICES_INSTALL_H
#define KOVA_BIN_KOVA_UTILS_DEVICES_INSTALL_H

// Changing the Devices table safely: one change at a time, and a new table
// put in place whole, by a rename in its directory, so that a lookup
// started at any moment reads the old table or the new one.
//
// Every function that fails says why on standard error, as "NAME: PATH:
// TEXT", and leaves the table as it was.

#include <sys/stat.h>

#include <climits>
#include <cstddef>

// Bytes held in memory: a table's content.
struct table_bytes {
  char *data;
  std::size_t size;
  std::size_t room;
  // An append failed for want of memory; nothing is appended after it.
  bool failed;
};

// Appends size bytes to the content. Returns false, with errno ENOMEM and
// failed set, when out of memory, and once failed is set.
bool bytes_append(table_bytes &bytes, const char *data, std::size_t size);
void bytes_free(table_bytes &bytes);
bool bytes_equal(const table_bytes &a, const table_bytes &b);

// The table a change is made to.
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
// fails, with a message; a lock held by another change is one.
bool open_target(table_target &t, const char *name, const char *path);

// Releases the lock and what the target holds.
void close_target(table_target &t);

// Reads the whole file at path into bytes, and its identity into st.
// Returns 1 when read, 0 when there is no such file, -1 with errno on a
// failure.
int read_path(const char *path, struct stat &st, table_bytes &bytes);

// Reads the whole file at fd into bytes, or writes size bytes of data to
// fd. Both return false with errno on a failure.
bool read_all(int fd, table_bytes &bytes);
bool write_all(int fd, const char *data, std::size_t size);

// Splits path into its directory, put in dir, and its last component,
// within path: "." for a path without a slash, "/" for one in the root
// directory, and the path up to its last slash otherwise.
void split_path(const char *path, char (&dir)[PATH_MAX], const char **base);

// Whether a and b are the identities of one file, unchanged as far as its
// size and its times of change tell.
bool same_file(const struct stat &a, const struct stat &b);

// Writes content into a new file in the table's directory, named after the
// table and created with mode 0600 and nothing in it before, for the user
// to edit. Puts its path in copy. Returns false, with a message, leaving no
// file behind.
bool make_copy(table_target &t, const table_bytes &content,
               char (&copy)[PATH_MAX]);

// Whether the table is still the one first read: the same file, or still
// missing, with the same content. Returns 1 when it is, 0 when it is not,
// and -1 with errno when it cannot be read again. Prints nothing.
int target_unchanged(const table_target &t);

// Installs content as the table: written to a new file in the table's
// directory with the table's mode, owner, group and extended attributes,
// its access control list among them (a new table: 0644 and the caller's
// owner and group), flushed to the disk, renamed over the table, and the
// directory flushed. When check_unchanged, refuses, saying so, if the
// table is no longer the one first read. Returns 0 when installed, 1 when
// refused so, 2 on a failure, with a message; on a failure before the
// rename, the table is as it was and the new file is gone, and after it,
// t.replaced tells that the table is the new one.
//
// SIGHUP, SIGINT, SIGQUIT, SIGTERM and SIGPIPE are held from the start of
// the install until release_signals(), so that a run that replaced the
// table can end as the install did, whatever arrived meanwhile.
int install_table(table_target &t, const table_bytes &content,
                  bool check_unchanged);

// Lets go of the signals that install_table holds: one that arrived
// meanwhile then takes effect, as it would have without the hold. Does
// nothing when none are held.
void release_signals();

#endif  // KOVA_BIN_KOVA_UTILS_DEVICES_INSTALL_H

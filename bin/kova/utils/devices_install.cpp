#include "devices_install.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "program.h"

namespace {

// Symbolic links followed at most, as the system itself allows.
constexpr int max_links = 40;
constexpr mode_t new_table_mode = 0644;

// Says "NAME: WHAT: TEXT" for the error, and returns false.
bool fail(const table_target &t, const char *what, int error) {
  complain(t.name, what, error);
  return false;
}

}  // namespace

void split_path(const char *path, char (&dir)[PATH_MAX], const char **base) {
  const char *slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    (void)std::snprintf(dir, sizeof dir, ".");
    *base = path;
    return;
  }
  // The root directory keeps its slash.
  const int length = slash == path ? 1 : static_cast<int>(slash - path);
  (void)std::snprintf(dir, sizeof dir, "%.*s", length, path);
  *base = slash + 1;
}

namespace {

// Puts in t.file the file that t.path names, each symbolic link on the way
// followed, and its directory in t.dir.
bool resolve(table_target &t) {
  char current[PATH_MAX];
  if (std::snprintf(current, sizeof current, "%s", t.path) >=
      static_cast<int>(sizeof current)) {
    return fail(t, t.path, ENAMETOOLONG);
  }
  for (int links = 0;; ++links) {
    struct stat st {};
    if (lstat(current, &st) != 0) {
      // What says that nothing is there, or that a directory on the way
      // cannot be reached, is told by the open of the directory or the read
      // of the table, as for a table that is no link. Any other error leaves
      // unknown whether the path is a link, whose file would be replaced by
      // one of its own.
      if (errno == ENOENT || errno == ENOTDIR || errno == EACCES ||
          errno == ELOOP || errno == ENAMETOOLONG) {
        break;
      }
      return fail(t, t.path, errno);
    }
    if (!S_ISLNK(st.st_mode)) {
      break;
    }
    if (links == max_links) {
      return fail(t, t.path, ELOOP);
    }
    char target[PATH_MAX];
    const ssize_t n = readlink(current, target, sizeof target - 1);
    if (n < 0) {
      return fail(t, t.path, errno);
    }
    target[n] = '\0';
    char dir[PATH_MAX];
    const char *base = nullptr;
    split_path(current, dir, &base);
    // A relative target is taken from the link's own directory.
    const int length =
        target[0] == '/'
            ? std::snprintf(current, sizeof current, "%s", target)
            : std::snprintf(current, sizeof current, "%s/%s", dir, target);
    if (length >= static_cast<int>(sizeof current)) {
      return fail(t, t.path, ENAMETOOLONG);
    }
  }
  (void)std::snprintf(t.file, sizeof t.file, "%s", current);
  split_path(t.file, t.dir, &t.base);
  if (*t.base == '\0') {
    return fail(t, t.path, EISDIR);
  }
  return true;
}

// A new file in the table's directory, named after the table and made
// exclusively with mode 0600. Returns its descriptor, or -1 with errno.
int create_beside(const table_target &t, const char *format,
                  char (&path)[PATH_MAX]) {
  if (std::snprintf(path, sizeof path, format, t.dir, t.base) >=
      static_cast<int>(sizeof path)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  return mkostemp(path, O_CLOEXEC);
}

// The names of a new table and of an edited copy, beside the table:
// ".BASE.new-" and "BASE.edit-", then a random part.
constexpr const char *staged_format = "%s/.%s.new-XXXXXX";
constexpr const char *copy_format = "%s/%s.edit-XXXXXX";
constexpr std::size_t random_part = 6;

// Goes through the files named by format that earlier runs left beside the
// table: removes each, saying so, when remove, else names it. Only the
// holder of the lock makes them, so while the lock is held, any there is an
// earlier run's. Returns false, with a message, when the directory cannot
// be read or a file cannot be removed.
bool left_behind(const table_target &t, const char *format, bool remove) {
  char pattern[PATH_MAX];
  // A name too long to be made was never made.
  if (std::snprintf(pattern, sizeof pattern, format, t.dir, t.base) >=
      static_cast<int>(sizeof pattern)) {
    return true;
  }
  const char *prefix = pattern + std::strlen(t.dir) + 1;
  const std::size_t length = std::strlen(prefix) - random_part;
  DIR *dir = opendir(t.dir);
  if (dir == nullptr) {
    return fail(t, t.dir, errno);
  }
  bool ok = true;
  for (;;) {
    errno = 0;
    const dirent *entry = readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) {
        ok = fail(t, t.dir, errno);
      }
      break;
    }
    const char *name = entry->d_name;
    if (std::strncmp(name, prefix, length) != 0 ||
        std::strlen(name) != length + random_part) {
      continue;
    }
    if (!remove) {
      say(t.name, "%s: the copy of an earlier edit is kept in %s/%s", t.path,
          t.dir, name);
    } else if (unlinkat(t.dir_fd, name, 0) == 0) {
      say(t.name, "%s: removed %s/%s, left by an install that was killed",
          t.path, t.dir, name);
    } else {
      say(t.name, "%s/%s: %s", t.dir, name, std::strerror(errno));
      ok = false;
      break;
    }
  }
  (void)closedir(dir);
  return ok;
}

// The most that the system keeps of a file's extended attributes: the list
// of their names, and the value of one.
constexpr std::size_t attribute_names_room = XATTR_LIST_MAX;
constexpr std::size_t attribute_value_room = XATTR_SIZE_MAX;
char attribute_names[attribute_names_room];
char attribute_value[attribute_value_room];
char attribute_there[attribute_value_room];

// Gives the new file at fd the extended attributes of the table, its access
// control list among them (system.posix_acl_access). A file system that
// keeps none has none to give. One that the new file has already with the
// same value, such as the security label that every new file gets, is left
// as it is: setting it again could take a right that nothing needs.
// Returns false, with errno, when one cannot be read or given.
bool copy_attributes(const table_target &t, int fd) {
  const ssize_t size =
      flistxattr(t.fd, attribute_names, sizeof attribute_names);
  if (size < 0) {
    return errno == ENOTSUP;
  }
  for (const char *name = attribute_names; name < attribute_names + size;
       name += std::strlen(name) + 1) {
    const ssize_t length =
        fgetxattr(t.fd, name, attribute_value, sizeof attribute_value);
    if (length < 0) {
      return false;
    }
    const auto n = static_cast<std::size_t>(length);
    if (fgetxattr(fd, name, attribute_there, sizeof attribute_there) ==
            length &&
        std::memcmp(attribute_there, attribute_value, n) == 0) {
      continue;
    }
    if (fsetxattr(fd, name, attribute_value, n, 0) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool same_file(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino &&
         a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

namespace {

// Makes room for size more bytes. Returns false, with errno ENOMEM and
// failed set, when out of memory, and once failed is set.
bool bytes_reserve(table_bytes &bytes, std::size_t size) {
  if (bytes.failed) {
    errno = ENOMEM;
    return false;
  }
  if (bytes.room - bytes.size >= size) {
    return true;
  }
  std::size_t room = bytes.room == 0 ? 1 << 16 : bytes.room;
  while (room - bytes.size < size) {
    // unreachable: content of 2^63 bytes
    if (room > SIZE_MAX / 2) {
      errno = ENOMEM;
      bytes.failed = true;
      return false;
    }
    room *= 2;
  }
  auto *grown = static_cast<char *>(std::realloc(bytes.data, room));
  if (grown == nullptr) {
    errno = ENOMEM;
    bytes.failed = true;
    return false;
  }
  bytes.data = grown;
  bytes.room = room;
  return true;
}

}  // namespace

bool bytes_append(table_bytes &bytes, const char *data, std::size_t size) {
  if (!bytes_reserve(bytes, size)) {
    return false;
  }
  if (size > 0) {
    std::memcpy(bytes.data + bytes.size, data, size);
  }
  bytes.size += size;
  return true;
}

void bytes_free(table_bytes &bytes) {
  std::free(bytes.data);
  bytes = {};
}

bool bytes_equal(const table_bytes &a, const table_bytes &b) {
  return a.size == b.size &&
         (a.size == 0 || std::memcmp(a.data, b.data, a.size) == 0);
}

// The program catches no signal, so no read or write of a file is ever
// interrupted; and a write of some bytes to a file writes some, or fails.
bool write_all(int fd, const char *data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0) {
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The file is read straight into the content, a chunk's room at a time.
bool read_all(int fd, table_bytes &bytes) {
  constexpr std::size_t chunk = std::size_t{1} << 16;
  for (;;) {
    if (!bytes_reserve(bytes, chunk)) {
      return false;
    }
    const ssize_t n =
        read(fd, bytes.data + bytes.size, bytes.room - bytes.size);
    if (n < 0) {
      return false;
    }
    if (n == 0) {
      return true;
    }
    bytes.size += static_cast<std::size_t>(n);
  }
}

namespace {

// Reads the whole file at path, opened with flags besides O_RDONLY, as
// read_path does. With kept, a file read whole stays open there.
int read_opened(const char *path, int flags, struct stat &st,
                table_bytes &bytes, int *kept) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC | flags);
  if (fd < 0) {
    return errno == ENOENT ? 0 : -1;
  }
  // A directory fails the read, with EISDIR.
  const bool ok = fstat(fd, &st) == 0 && read_all(fd, bytes);
  if (ok && kept != nullptr) {
    *kept = fd;
    return 1;
  }
  const int error = errno;
  const bool closed = close(fd) == 0;
  if (!ok) {
    errno = error;
    return -1;
  }
  return closed ? 1 : -1;
}

}  // namespace

int read_path(const char *path, struct stat &st, table_bytes &bytes) {
  return read_opened(path, 0, st, bytes, nullptr);
}

bool open_target(table_target &t, const char *name, const char *path) {
  t = {};
  t.name = name;
  t.path = path;
  t.dir_fd = -1;
  t.fd = -1;
  if (!resolve(t)) {
    return false;
  }
  t.dir_fd = open(t.dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (t.dir_fd < 0) {
    return fail(t, t.dir, errno);
  }
  // The lock is the directory's, so that it holds whatever file the table
  // is, or none: a rename replaces the file, and a lock taken on the old
  // one would not keep out a change begun after it. The system releases it
  // when the process ends, however it ends.
  if (flock(t.dir_fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      say(name,
          "%s: the table is being changed: another edit "
          "holds the lock of %s",
          path, t.dir);
      return false;
    }
    return fail(t, t.dir, errno);
  }
  // The new tables that a killed install left go, and the copies that
  // earlier edits left are named, since they may hold a user's work.
  if (!left_behind(t, staged_format, true) ||
      !left_behind(t, copy_format, false)) {
    return false;
  }
  // The file is no link, once its links are followed; one that is, here,
  // is refused rather than replaced by a file.
  const int read = read_opened(t.file, O_NOFOLLOW, t.seen, t.content, &t.fd);
  if (read < 0) {
    return fail(t, t.path, errno);
  }
  t.existed = read == 1;
  return true;
}

void close_target(table_target &t) {
  for (int *fd : {&t.fd, &t.dir_fd}) {
    if (*fd >= 0) {
      (void)close(*fd);
      *fd = -1;
    }
  }
  bytes_free(t.content);
}

bool make_copy(table_target &t, const table_bytes &content,
               char (&copy)[PATH_MAX]) {
  const int fd = create_beside(t, copy_format, copy);
  if (fd < 0) {
    return fail(t, t.dir, errno);
  }
  if (!write_all(fd, content.data, content.size)) {
    const int error = errno;
    (void)close(fd);
    (void)unlink(copy);
    return fail(t, copy, error);
  }
  if (close(fd) != 0) {
    const int error = errno;
    (void)unlink(copy);
    return fail(t, copy, error);
  }
  return true;
}

int target_unchanged(const table_target &t) {
  struct stat now {};
  table_bytes bytes{};
  const int read = read_path(t.file, now, bytes);
  const int error = errno;
  const bool same =
      read == (t.existed ? 1 : 0) &&
      (!t.existed || (same_file(now, t.seen) && bytes_equal(bytes, t.content)));
  bytes_free(bytes);
  errno = error;
  return read < 0 ? -1 : same ? 1 : 0;
}

namespace {

int install_staged(table_target &t, const table_bytes &content,
                   bool check_unchanged);

}  // namespace

namespace {

// The signals held from the start of an install, and the mask before.
bool holding;
sigset_t unheld;

}  // namespace

int install_table(table_target &t, const table_bytes &content,
                  bool check_unchanged) {
  // A signal that would end the process waits until the new file is
  // renamed or removed, so that only a kill that cannot be caught leaves
  // it behind, and then until the caller lets it go: once the table is the
  // new one, the run ends as the install did.
  sigset_t ending;
  (void)sigemptyset(&ending);
  for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE}) {
    (void)sigaddset(&ending, signal);
  }
  (void)sigprocmask(SIG_BLOCK, &ending, holding ? nullptr : &unheld);
  holding = true;
  return install_staged(t, content, check_unchanged);
}

void release_signals() {
  if (holding) {
    holding = false;
    (void)sigprocmask(SIG_SETMASK, &unheld, nullptr);
  }
}

namespace {

int install_staged(table_target &t, const table_bytes &content,
                   bool check_unchanged) {
  char staged[PATH_MAX];
  const int fd = create_beside(t, staged_format, staged);
  if (fd < 0) {
    (void)fail(t, t.dir, errno);
    return 2;
  }
  // Whatever fails from here on, the new file goes.
  const char *failed = t.path;
  bool ok = write_all(fd, content.data, content.size);
  if (ok) {
    const mode_t mode = t.existed ? t.seen.st_mode & 07777 : new_table_mode;
    ok = fchmod(fd, mode) == 0;
  }
  // Only a change of owner needs the right to make it.
  if (ok && t.existed &&
      (t.seen.st_uid != geteuid() || t.seen.st_gid != getegid())) {
    ok = fchown(fd, t.seen.st_uid, t.seen.st_gid) == 0;
  }
  // After the owner, whose change would drop a file's capabilities.
  if (ok && t.existed) {
    ok = copy_attributes(t, fd);
  }
  ok = ok && fsync(fd) == 0;
  int error = errno;
  const bool closed = close(fd) == 0;
  if (ok && !closed) {
    ok = false;
    error = errno;
  }
  // A table that cannot be read again is a failure, not a change.
  const int unchanged = ok && check_unchanged ? target_unchanged(t) : 1;
  if (unchanged < 0) {
    ok = false;
    error = errno;
  } else if (unchanged == 0) {
    say(t.name,
        "%s: the table was changed by someone else since it was "
        "read: nothing installed",
        t.path);
    if (unlink(staged) != 0) {
      (void)fail(t, staged, errno);
      return 2;
    }
    return 1;
  }
  if (ok && rename(staged, t.file) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    // The next change removes the new file if this removal fails too.
    (void)unlink(staged);
    (void)fail(t, failed, error);
    return 2;
  }
  t.replaced = true;
  // The new name lasts a crash only once the directory is on the disk.
  if (fsync(t.dir_fd) != 0) {
    say(t.name, "%s: installed, but %s could not be flushed to the disk: %s",
        t.path, t.dir, std::strerror(errno));
    return 2;
  }
  return 0;
}

}  // namespace

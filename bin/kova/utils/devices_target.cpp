// The table a change is made to: the path followed to its file, the lock
// of its directory, the table as first read, and the files made beside it.

#include "devices_target.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "program.h"

namespace {

// Symbolic links followed at most, as the system itself allows.
constexpr int max_links = 40;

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

// The names of the files made beside the table, each ending in a random
// part.
constexpr const char *staged_format = "%s/.%s.new-XXXXXX";
constexpr const char *copy_format = "%s/%s.edit-XXXXXX";
constexpr std::size_t random_part = 6;

const char *format_of(beside kind) {
  return kind == beside::staged ? staged_format : copy_format;
}

// Goes through the files named by format that earlier runs left beside the
// table: removes each, saying so, when remove, else names it. Only the
// holder of the lock makes them, so while the lock is held, any there is an
// earlier run's. Returns false, with a message, when the directory cannot
// be read or a file cannot be removed.
bool left_behind(const table_target &t, beside kind, bool remove) {
  const char *format = format_of(kind);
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

// How long a change that waits for the lock sleeps between two tries.
constexpr long lock_poll_ns = 50'000'000;

// Takes the lock of the table's directory, trying again for up to
// wait_seconds while another change holds it. The lock is the directory's,
// so that it holds whatever file the table is, or none: a rename replaces
// the file, and a lock taken on the old one would not keep out a change
// begun after it. The system releases it when the process ends, however
// it ends.
bool take_lock(const table_target &t, long wait_seconds) {
  timespec start{};
  (void)clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    if (flock(t.dir_fd, LOCK_EX | LOCK_NB) == 0) {
      return true;
    }
    if (errno != EWOULDBLOCK) {
      return fail(t, t.dir, errno);
    }
    timespec now{};
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    const long long waited_ns = (now.tv_sec - start.tv_sec) * 1'000'000'000LL +
                                (now.tv_nsec - start.tv_nsec);
    if (waited_ns >= wait_seconds * 1'000'000'000LL) {
      say(t.name,
          "%s: the table is being changed: another edit "
          "holds the lock of %s",
          t.path, t.dir);
      return false;
    }
    const timespec pause{0, lock_poll_ns};
    (void)nanosleep(&pause, nullptr);
  }
}

}  // namespace

int create_beside(const table_target &t, beside kind, char (&path)[PATH_MAX]) {
  if (std::snprintf(path, sizeof path, format_of(kind), t.dir, t.base) >=
      static_cast<int>(sizeof path)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  return mkostemp(path, O_CLOEXEC);
}

bool same_file(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino &&
         a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

bool open_target(table_target &t, const char *name, const char *path,
                 long wait_seconds) {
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
  if (!take_lock(t, wait_seconds)) {
    return false;
  }
  // The new tables that a killed install left go, and the copies that
  // earlier edits left are named, since they may hold a user's work.
  if (!left_behind(t, beside::staged, true) ||
      !left_behind(t, beside::copy, false)) {
    return false;
  }
  // The file is no link, once its links are followed; one that is, here,
  // is refused rather than replaced by a file.
  const file_read read =
      read_path(t.file, t.seen, t.content, O_NOFOLLOW, &t.fd);
  if (read == file_read::failed) {
    return fail(t, t.path, errno);
  }
  t.existed = read == file_read::found;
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

// The table a change is made to: the walk to its file, the lock beside it,
// the table as first read, and the files made beside it, all relative to
// the directory held.

#include "devices_target.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <utility>

#include "program.h"

namespace {

// Symbolic links followed at most, as the system itself allows.
constexpr int max_links = 40;

// Says "NAME: WHAT: TEXT" for the error, and returns false.
bool fail(const table_target &t, const char *what, int error) {
  complain(t.name, what, error);
  return false;
}

void close_fd(int &fd) {
  if (fd >= 0) {
    (void)close(fd);
    fd = -1;
  }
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

// The walk from a path to the table's directory and name.
struct walk {
  uid_t caller;
  int fd;              // the directory reached, opened with O_PATH
  struct stat dir;     // its identity, owner and mode
  char way[PATH_MAX];  // the way walked, for messages
  // What is left to walk, and where its next component starts.
  char todo[PATH_MAX];
  const char *next;
  int links;
  // The file at the end, as messages show it: the path, with the links at
  // its end followed.
  char shown_file[PATH_MAX];
  // The table's name in the directory reached, and what is there: its
  // identity, or missing.
  char base[NAME_MAX + 1];
  bool found;
  struct stat table;
  // The first directory on the way owned by a user who is neither root
  // nor the caller: that user may change it, which only the table's owner
  // may.
  bool owned;
  uid_t owner;
  char owned_dir[PATH_MAX];
};

// Why a walk stops.
enum class walk_end {
  done,     // the table's directory and name are reached
  error,    // a call failed, with errno, on the way to the directory
  at_path,  // a call failed, with errno, at the path's own file
  refused,  // an unsafe step, said
};

// Appends the component of size n to way, a way walked, which from the
// working directory starts with the component itself.
void join_way(char (&way)[PATH_MAX], const char *component, std::size_t n) {
  if (std::strcmp(way, ".") == 0) {
    way[0] = '\0';
  }
  const std::size_t length = std::strlen(way);
  const char *slash = length > 0 && way[length - 1] != '/' ? "/" : "";
  (void)std::snprintf(way + length, sizeof way - length, "%s%.*s", slash,
                      static_cast<int>(n), component);
}

// Puts in other the one user, neither root nor the caller, who is a member
// of group gid, by the group's list or as their own group, and sets any
// when there is one. Returns false where there are more, or where the
// group is unknown, so that its members cannot be told.
bool sole_other_member(gid_t gid, uid_t caller, bool &any, uid_t &other) {
  any = false;
  const auto count = [&](uid_t uid) {
    // unreachable: in a test, only a caller other than root who is a
    // member of the group: the tests run as another user as nobody, of no
    // group of a directory's
    if (uid == 0 || uid == caller || (any && uid == other)) {
      return true;
    }
    if (any) {
      return false;
    }
    any = true;
    other = uid;
    return true;
  };
  const group *g = getgrgid(gid);
  if (g == nullptr) {
    return false;
  }
  bool ok = true;
  // The list is read whole before the users are looked up, which may
  // reuse the group's storage.
  std::size_t members = 0;
  while (g->gr_mem[members] != nullptr) {
    ++members;
  }
  constexpr std::size_t most_members = 256;
  char names[most_members][LOGIN_NAME_MAX + 1];
  if (members > most_members) {
    return false;
  }
  for (std::size_t i = 0; i < members; ++i) {
    if (std::snprintf(names[i], sizeof names[i], "%s", g->gr_mem[i]) >=
        static_cast<int>(sizeof names[i])) {
      return false;
    }
  }
  for (std::size_t i = 0; ok && i < members; ++i) {
    const passwd *user = getpwnam(names[i]);
    ok = user != nullptr && count(user->pw_uid);
  }
  setpwent();
  for (const passwd *user = getpwent(); ok && user != nullptr;
       user = getpwent()) {
    ok = user->pw_gid != gid || count(user->pw_uid);
  }
  endpwent();
  return ok;
}

// Takes fd, a directory reached, as the walk's, after judging it: a
// directory that a user other than root and the caller may write is
// refused, unless that user is one alone, who may be the table's owner,
// and is then noted. Its owner may always write it, and, without the
// sticky bit that keeps each user to their own entries, the members of
// its group and every user may, as its mode says.
walk_end enter(const table_target &t, walk &w, int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const errno_kept error;
    (void)close(fd);
    return walk_end::error;
  }
  close_fd(w.fd);
  w.fd = fd;
  w.dir = st;
  const bool sticky = (st.st_mode & S_ISVTX) != 0;
  if (!sticky && (st.st_mode & S_IWOTH) != 0) {
    say(t.name,
        "%s: refused: %s can be written by every user and has no sticky "
        "bit, so anyone could put another file in the table's place",
        shown(t.path).text, shown(w.way).text);
    return walk_end::refused;
  }
  bool other = st.st_uid != 0 && st.st_uid != w.caller;
  uid_t writer = st.st_uid;
  if (!sticky && (st.st_mode & S_IWGRP) != 0) {
    bool any = false;
    uid_t member = 0;
    if (!sole_other_member(st.st_gid, w.caller, any, member) ||
        (any && other && member != writer)) {
      say(t.name,
          "%s: refused: %s can be written by group %u and has no sticky "
          "bit, so its members could put another file in the table's place",
          shown(t.path).text, shown(w.way).text,
          static_cast<unsigned>(st.st_gid));
      return walk_end::refused;
    }
    if (any && !other) {
      other = true;
      writer = member;
    }
  }
  if (!other) {
    return walk_end::done;
  }
  if (w.owned && writer != w.owner) {
    // Two users, of whom at most one owns the table.
    say(t.name,
        "%s: refused: %s can be written by user %u, who could put another "
        "file in the table's place",
        shown(t.path).text, shown(w.way).text, static_cast<unsigned>(writer));
    return walk_end::refused;
  }
  if (!w.owned) {
    w.owned = true;
    w.owner = writer;
    (void)std::snprintf(w.owned_dir, sizeof w.owned_dir, "%s", w.way);
  }
  return walk_end::done;
}

// Starts the walk at the root directory or the working one.
walk_end start_at(const table_target &t, walk &w, bool root) {
  const int fd = open(root ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return walk_end::error;
  }
  (void)std::snprintf(w.way, sizeof w.way, "%s", root ? "/" : ".");
  return enter(t, w, fd);
}

// Follows the link at link_fd, named name in the walk's directory, whose
// remaining path is rest; last says it is the last component. In a sticky
// directory that others may write, a link is followed only when it is the
// caller's or the directory owner's, as the system itself does where it
// protects links: anyone may put a link there.
walk_end follow(const table_target &t, walk &w, int link_fd, const char *name,
                const char *rest, bool last) {
  struct stat link {};
  if (fstat(link_fd, &link) != 0) {
    return walk_end::error;
  }
  const mode_t open_to_others = S_IWGRP | S_IWOTH;
  if ((w.dir.st_mode & S_ISVTX) != 0 && (w.dir.st_mode & open_to_others) != 0 &&
      link.st_uid != w.caller && link.st_uid != w.dir.st_uid) {
    char shown_link[PATH_MAX];
    std::memcpy(shown_link, w.way, sizeof shown_link);
    join_way(shown_link, name, std::strlen(name));
    say(t.name,
        "%s: refused: the link %s belongs to user %u, neither the caller "
        "nor the owner of its sticky directory, and is not followed",
        shown(t.path).text, shown(shown_link).text,
        static_cast<unsigned>(link.st_uid));
    return walk_end::refused;
  }
  if (++w.links > max_links) {
    errno = ELOOP;
    return last ? walk_end::at_path : walk_end::error;
  }
  char target[PATH_MAX];
  // A link that cannot be read is the path's failure, wherever it is.
  const ssize_t n = readlinkat(link_fd, "", target, sizeof target - 1);
  if (n < 0) {
    return walk_end::at_path;
  }
  target[n] = '\0';
  if (last) {
    // A link that the system resolves to a pipe or a device, as those of
    // /dev/fd do, names no file that its target's text could name: what
    // it names is told as it is.
    const int peek = openat(w.fd, name, O_PATH | O_CLOEXEC);
    struct stat st {};
    if (peek >= 0 && fstat(peek, &st) == 0 && !S_ISREG(st.st_mode) &&
        !S_ISDIR(st.st_mode)) {
      (void)close(peek);
      say(t.name, "%s: not a regular file", shown(t.path).text);
      return walk_end::refused;
    }
    if (peek >= 0) {
      (void)close(peek);
    }
    // The file shown is the link's target, taken from the link's own
    // directory when relative.
    char dir[PATH_MAX];
    const char *base = nullptr;
    char was[PATH_MAX];
    (void)std::snprintf(was, sizeof was, "%s", w.shown_file);
    split_path(was, dir, &base);
    const int length =
        target[0] == '/'
            ? std::snprintf(w.shown_file, sizeof w.shown_file, "%s", target)
            : std::snprintf(w.shown_file, sizeof w.shown_file, "%s/%s", dir,
                            target);
    if (length >= static_cast<int>(sizeof w.shown_file)) {
      errno = ENAMETOOLONG;
      return walk_end::at_path;
    }
  }
  char todo[PATH_MAX];
  const int length = std::snprintf(todo, sizeof todo, "%s%s%s", target,
                                   *rest != '\0' ? "/" : "", rest);
  // Only a link on the way has a rest to make too long a path with.
  if (length >= static_cast<int>(sizeof todo)) {
    errno = ENAMETOOLONG;
    return walk_end::error;
  }
  std::memcpy(w.todo, todo, static_cast<std::size_t>(length) + 1);
  w.next = w.todo;
  return target[0] == '/' ? start_at(t, w, true) : walk_end::done;
}

// Takes the next component of the walk: a directory entered, a link
// followed, or the table's name reached.
walk_end step(const table_target &t, walk &w, bool &reached) {
  const char *p = w.next + std::strspn(w.next, "/");
  const std::size_t n = std::strcspn(p, "/");
  const char *rest = p + n + std::strspn(p + n, "/");
  const bool last = *rest == '\0';
  const bool dot = n == 1 && p[0] == '.';
  const bool dot_dot = n == 2 && p[0] == '.' && p[1] == '.';
  // A path that ends in a directory, or in a slash, names no table.
  if (n == 0 || (last && (dot || dot_dot || p[n] == '/'))) {
    errno = EISDIR;
    return walk_end::at_path;
  }
  if (dot) {
    w.next = rest;
    return walk_end::done;
  }
  char name[NAME_MAX + 1];
  if (n > NAME_MAX) {
    errno = ENAMETOOLONG;
    return last ? walk_end::at_path : walk_end::error;
  }
  std::memcpy(name, p, n);
  name[n] = '\0';
  w.next = rest;
  if (dot_dot) {
    const int up = openat(w.fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (up < 0) {
      return walk_end::error;
    }
    join_way(w.way, name, n);
    return enter(t, w, up);
  }
  const int fd = openat(w.fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (last && errno == ENOENT) {
      // A table still to be made.
      std::memcpy(w.base, name, n + 1);
      w.found = false;
      reached = true;
      return walk_end::done;
    }
    return walk_end::error;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const errno_kept error;
    (void)close(fd);
    return walk_end::error;
  }
  if (S_ISLNK(st.st_mode)) {
    const walk_end end = follow(t, w, fd, name, rest, last);
    (void)close(fd);
    return end;
  }
  if (last) {
    (void)close(fd);
    if (S_ISDIR(st.st_mode)) {
      errno = EISDIR;
      return walk_end::at_path;
    }
    std::memcpy(w.base, name, n + 1);
    w.found = true;
    w.table = st;
    reached = true;
    return walk_end::done;
  }
  if (!S_ISDIR(st.st_mode)) {
    (void)close(fd);
    errno = ENOTDIR;
    return walk_end::error;
  }
  join_way(w.way, name, n);
  return enter(t, w, fd);
}

// Walks the path to the table's directory and name, as the walk's header
// says. The directory reached is left open in w.fd, with O_PATH, whatever
// the end; the caller closes it.
walk_end walk_to(const table_target &t, const char *path, walk &w) {
  w = {};
  w.caller = geteuid();
  w.fd = -1;
  const std::size_t length = std::strlen(path);
  if (length >= sizeof w.todo) {
    errno = ENAMETOOLONG;
    return walk_end::at_path;
  }
  std::memcpy(w.todo, path, length + 1);
  std::memcpy(w.shown_file, path, length + 1);
  w.next = w.todo;
  walk_end end = start_at(t, w, path[0] == '/');
  bool reached = false;
  while (end == walk_end::done && !reached) {
    end = step(t, w, reached);
  }
  return end;
}

// Says why a walk that did not reach the table stopped, naming the table's
// path where the error is its own file's, and else its directory.
bool walk_failed(const table_target &t, walk_end end) {
  if (end == walk_end::refused) {
    return false;
  }
  return fail(t, end == walk_end::at_path ? t.path : t.dir, errno);
}

// The names of the files made beside the table, each ending in a random
// part, and the lock's.
constexpr const char *staged_format = ".%s.new-";
constexpr const char *copy_format = "%s.edit-";
constexpr const char *lock_format = ".%s.lock";
constexpr std::size_t random_part = 6;

// The attribute that holds a file's access control list.
constexpr const char *acl_access = "system.posix_acl_access";

// Removes from the new file at fd the access control list that its
// directory's default one gave it. A file system that keeps none has none
// to remove. Returns false with errno.
bool drop_inherited_list(int fd) {
  return fremovexattr(fd, acl_access) == 0 || errno == ENODATA ||
         errno == ENOTSUP;
}

const char *format_of(beside kind) {
  return kind == beside::staged ? staged_format : copy_format;
}

// Joins the table's directory and a name in it, as messages show it.
// Returns false where the path is too long, and then cut.
bool beside_path(const table_target &t, const char *name,
                 char (&path)[PATH_MAX]) {
  const std::size_t dir = std::strlen(t.dir);
  const std::size_t base = std::strlen(name);
  if (dir + 1 + base >= sizeof path) {
    path[0] = '\0';
    return false;
  }
  std::memcpy(path, t.dir, dir);
  path[dir] = '/';
  std::memcpy(path + dir + 1, name, base + 1);
  return true;
}

// Whether the file st, found at a name that this program gives its own
// files, can be one: a regular file of the caller's or root's. Another
// user may put anything at such a name, where the directory lets them.
bool ours(const struct stat &st) {
  return S_ISREG(st.st_mode) && (st.st_uid == 0 || st.st_uid == geteuid());
}

// Goes through the files named by format that earlier runs left beside the
// table: removes each, saying so, when remove, else names it. Only the
// holder of the lock makes them, so while the lock is held, any there is an
// earlier run's. A file that is not ours is left alone, with a warning.
// Returns false, with a message, when the directory cannot be read or a
// file cannot be removed.
bool left_behind(const table_target &t, beside kind, bool remove) {
  char prefix[NAME_MAX + 1];
  // A name too long to be made was never made.
  const int length =
      std::snprintf(prefix, sizeof prefix, format_of(kind), t.base);
  if (length + random_part >= sizeof prefix) {
    return true;
  }
  const auto prefix_length = static_cast<std::size_t>(length);
  const int fd = openat(t.dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR *dir = fd < 0 ? nullptr : fdopendir(fd);
  if (dir == nullptr) {
    const errno_kept error;
    if (fd >= 0) {
      (void)close(fd);
    }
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
    if (std::strncmp(name, prefix, prefix_length) != 0 ||
        std::strlen(name) != prefix_length + random_part) {
      continue;
    }
    char path[PATH_MAX];
    (void)beside_path(t, name, path);
    struct stat st {};
    if (fstatat(t.dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // Gone since it was listed: nothing is left to say of it.
      if (errno == ENOENT) {
        continue;
      }
      ok = fail(t, path, errno);
      break;
    }
    if (!ours(st)) {
      say(t.name,
          "%s: left alone: %s is not a regular file of the caller's or "
          "root's, so no earlier change made it",
          shown(t.path).text, shown(path).text);
    } else if (!remove) {
      say(t.name, "%s: the copy of an earlier edit is kept in %s",
          shown(t.path).text, shown(path).text);
    } else if (unlinkat(t.dir_fd, name, 0) == 0) {
      say(t.name, "%s: removed %s, left by an install that was killed",
          shown(t.path).text, shown(path).text);
    } else {
      ok = fail(t, path, errno);
      break;
    }
  }
  (void)closedir(dir);
  return ok;
}

// The mode of the lock: read and write for exactly those whom the table's
// mode lets write it, so that only they can take it.
mode_t lock_mode(const struct stat &table, bool found) {
  if (!found) {
    return S_IRUSR | S_IWUSR;
  }
  mode_t mode = 0;
  for (const auto &[write, both] :
       {std::pair<mode_t, mode_t>{S_IWUSR, S_IRUSR | S_IWUSR},
        {S_IWGRP, S_IRGRP | S_IWGRP},
        {S_IWOTH, S_IROTH | S_IWOTH}}) {
    mode |= (table.st_mode & write) != 0 ? both : 0;
  }
  return mode;
}

// How long a change that waits for the lock sleeps between two tries.
constexpr long lock_poll_ns = 50'000'000;

// Opens the lock of the table, a file of its own beside it, making it
// where there is none: owned by the table's owner and group, and open to
// those who may write the table. It is never removed, so that it never
// goes stale. Puts -1 in t.lock_fd, and returns true, where the caller may
// make no file in the directory: such a caller can install nothing either.
bool open_lock(table_target &t, const struct stat &table, bool found) {
  char name[NAME_MAX + 1];
  char path[PATH_MAX];
  if (std::snprintf(name, sizeof name, lock_format, t.base) >=
      static_cast<int>(sizeof name)) {
    return fail(t, t.path, ENAMETOOLONG);
  }
  (void)beside_path(t, name, path);
  const mode_t mode = lock_mode(table, found);
  const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  for (;;) {
    t.lock_fd = openat(t.dir_fd, name, flags);
    if (t.lock_fd >= 0 || errno != ENOENT) {
      break;
    }
    t.lock_fd = openat(t.dir_fd, name, flags | O_CREAT | O_EXCL, mode);
    if (t.lock_fd >= 0) {
      // Nor does the directory's default access control list open it to
      // others; and its mode is its own, whatever the umask took of it.
      if (!drop_inherited_list(t.lock_fd) || fchmod(t.lock_fd, mode) != 0) {
        return fail(t, path, errno);
      }
      break;
    }
    if (errno == EACCES || errno == EROFS) {
      // No file can be made here by this caller.
      return true;
    }
    // Another run made the lock between this run's two opens: it is
    // opened again.
    if (errno != EEXIST) {
      return fail(t, path, errno);
    }
  }
  if (t.lock_fd < 0) {
    return fail(t, path, errno);
  }
  struct stat st {};
  if (fstat(t.lock_fd, &st) != 0) {
    return fail(t, path, errno);
  }
  if (!S_ISREG(st.st_mode)) {
    say(t.name, "%s: refused: the lock %s is not a regular file",
        shown(t.path).text, shown(path).text);
    return false;
  }
  const uid_t owner = found ? table.st_uid : geteuid();
  const gid_t group = found ? table.st_gid : getegid();
  if (st.st_uid != 0 && st.st_uid != geteuid() && st.st_uid != owner) {
    say(t.name,
        "%s: refused: the lock %s belongs to user %u, who may not change "
        "the table",
        shown(t.path).text, shown(path).text, static_cast<unsigned>(st.st_uid));
    return false;
  }
  // The lock follows the table's owner and mode, where the caller may
  // give them.
  const bool may_give = geteuid() == 0 || geteuid() == st.st_uid;
  if (may_give && (st.st_mode & 07777) != mode &&
      fchmod(t.lock_fd, mode) != 0) {
    return fail(t, path, errno);
  }
  if (geteuid() == 0 && (st.st_uid != owner || st.st_gid != group) &&
      fchown(t.lock_fd, owner, group) != 0) {
    return fail(t, path, errno);
  }
  return true;
}

// Takes the lock, trying again for up to wait_seconds while another change
// holds it. The lock is a file of its own, not the table, which a rename
// replaces: a lock taken on the old table would not keep out a change
// begun after it. The system releases it when the process ends, however
// it ends.
bool take_lock(const table_target &t, long wait_seconds) {
  timespec start{};
  (void)clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    if (flock(t.lock_fd, LOCK_EX | LOCK_NB) == 0) {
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
          shown(t.path).text, shown(t.dir).text);
      return false;
    }
    const timespec pause{0, lock_poll_ns};
    (void)nanosleep(&pause, nullptr);
  }
}

// Opens the file of that name beside the table for reading: never through
// a link, never waiting, as a pipe or a device would make it, and only a
// regular file. Returns -1 with errno, EINVAL for anything else.
int open_regular(const table_target &t, const char *name, struct stat &st) {
  const int fd =
      openat(t.dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return -1;
  }
  const bool stated = fstat(fd, &st) == 0;
  if (!stated || !S_ISREG(st.st_mode)) {
    const int error = stated ? EINVAL : errno;
    (void)close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// Finds the table's directory and name, and holds the directory. Returns
// false with a message.
bool find(table_target &t, walk &w) {
  const walk_end end = walk_to(t, t.path, w);
  (void)std::snprintf(t.file, sizeof t.file, "%s", w.shown_file);
  split_path(t.file, t.dir, &t.base);
  if (end != walk_end::done) {
    return walk_failed(t, end);
  }
  if (w.owned && (!w.found || w.table.st_uid != w.owner)) {
    say(t.name,
        "%s: refused: %s can be written by user %u, who could put another "
        "file in the table's place",
        shown(t.path).text, shown(w.owned_dir).text,
        static_cast<unsigned>(w.owner));
    return false;
  }
  t.owner_may_move = w.owned;
  if (w.found && !S_ISREG(w.table.st_mode)) {
    say(t.name, "%s: not a regular file", shown(t.path).text);
    return false;
  }
  // Held as a directory that can be read and flushed.
  t.dir_fd = openat(w.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (t.dir_fd < 0) {
    return fail(t, t.dir, errno);
  }
  return true;
}

}  // namespace

int create_beside(const table_target &t, beside kind, beside_file &f) {
  static constexpr char letters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const int length =
      std::snprintf(f.name, sizeof f.name, format_of(kind), t.base);
  if (length + random_part >= sizeof f.name) {
    errno = ENAMETOOLONG;
    return -1;
  }
  // Names taken by other files are tried again, each with new letters.
  constexpr int tries = 100;
  for (int i = 0; i < tries; ++i) {
    for (std::size_t j = 0; j < random_part; ++j) {
      f.name[static_cast<std::size_t>(length) + j] =
          letters[arc4random_uniform(sizeof letters - 1)];
    }
    f.name[static_cast<std::size_t>(length) + random_part] = '\0';
    // A file whose path could not be told is not made.
    if (!beside_path(t, f.name, f.path)) {
      errno = ENAMETOOLONG;
      return -1;
    }
    const int fd =
        openat(t.dir_fd, f.name,
               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
      continue;
    }
    if (fd < 0) {
      return -1;
    }
    // The directory's default access control list, which a new file takes,
    // would open it to others: it goes, and the mode is the file's own.
    if (!drop_inherited_list(fd) || fchmod(fd, 0600) != 0) {
      const errno_kept error;
      (void)close(fd);
      (void)unlinkat(t.dir_fd, f.name, 0);
      return -1;
    }
    return fd;
  }
  errno = EEXIST;
  return -1;
}

bool rename_beside(const table_target &t, const char *from, const char *to) {
  return renameat(t.dir_fd, from, t.dir_fd, to) == 0;
}

bool remove_beside(const table_target &t, const char *name) {
  return unlinkat(t.dir_fd, name, 0) == 0;
}

file_read read_beside(const table_target &t, const char *name, struct stat &st,
                      table_bytes &bytes) {
  const int fd = open_regular(t, name, st);
  if (fd < 0) {
    return errno == ENOENT ? file_read::missing : file_read::failed;
  }
  if (!read_all(fd, bytes)) {
    const errno_kept error;
    (void)close(fd);
    return file_read::failed;
  }
  return close(fd) == 0 ? file_read::found : file_read::failed;
}

bool editor_path(const table_target &t, const char *copy,
                 char (&path)[PATH_MAX]) {
  const int length =
      t.owner_may_move
          ? std::snprintf(path, sizeof path, "/proc/%ld/fd/%d/%s",
                          static_cast<long>(getpid()), t.dir_fd, copy)
          // A path that starts with '-' would be taken for an option.
          : std::snprintf(path, sizeof path, "%s%s/%s",
                          t.dir[0] == '/' || t.dir[0] == '.' ? "" : "./", t.dir,
                          copy);
  if (length >= static_cast<int>(sizeof path)) {
    errno = ENAMETOOLONG;
    return false;
  }
  return true;
}

exit_status table_still_there(const table_target &t) {
  walk w{};
  const walk_end end = walk_to(t, t.path, w);
  const int error = errno;
  struct stat held {};
  // unreachable: in a test: the path turned to a directory of another
  // file system, which the tests that turn it have none of
  const bool same = end == walk_end::done && fstat(t.dir_fd, &held) == 0 &&
                    held.st_dev == w.dir.st_dev &&
                    held.st_ino == w.dir.st_ino &&
                    std::strcmp(w.base, t.base) == 0;
  const int stat_error = errno;
  close_fd(w.fd);
  if (end != walk_end::done) {
    errno = error;
    (void)walk_failed(t, end);
    return exit_status::failed;
  }
  if (!same && held.st_ino == 0) {
    (void)fail(t, t.dir, stat_error);
    return exit_status::failed;
  }
  if (!same) {
    say(t.name,
        "%s: the table was changed by someone else since it was "
        "read: nothing installed",
        shown(t.path).text);
    return exit_status::refused;
  }
  return exit_status::done;
}

bool same_file(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino &&
         a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

bool open_target(table_target &t, const char *name, const char *path,
                 long wait_seconds, table_lock lock) {
  t = {};
  t.name = name;
  t.path = path;
  t.dir_fd = -1;
  t.lock_fd = -1;
  t.fd = -1;
  walk w{};
  const bool found = find(t, w);
  close_fd(w.fd);
  if (!found) {
    return false;
  }
  if (lock == table_lock::take) {
    if (!open_lock(t, w.table, w.found)) {
      return false;
    }
    const bool locked = t.lock_fd >= 0;
    if (locked && !take_lock(t, wait_seconds)) {
      return false;
    }
    // The new tables that a killed install left go, and the copies that
    // earlier edits left are named, since they may hold a user's work.
    // Without the lock, a new table there may be another change's own.
    if ((locked && !left_behind(t, beside::staged, true)) ||
        !left_behind(t, beside::copy, false)) {
      return false;
    }
  }
  t.fd = open_regular(t, t.base, t.seen);
  if (t.fd < 0 && errno == ENOENT) {
    return true;
  }
  if (t.fd < 0 && errno == EINVAL) {
    say(t.name, "%s: not a regular file", shown(t.path).text);
    return false;
  }
  if (t.fd < 0 || !read_all(t.fd, t.content)) {
    return fail(t, t.path, errno);
  }
  t.existed = true;
  return true;
}

void close_target(table_target &t) {
  for (int *fd : {&t.fd, &t.lock_fd, &t.dir_fd}) {
    close_fd(*fd);
  }
  bytes_free(t.content);
}

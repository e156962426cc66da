// The install of a new table: written beside the table with its mode,
// owner and attributes, flushed, and renamed over it.

#include "devices_install.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "program.h"

namespace {

constexpr mode_t new_table_mode = 0644;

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

// Gives the new file at fd the table's mode, owner, group and extended
// attributes, and flushes it to the disk. Returns false with errno.
bool dress_staged(const table_target &t, int fd) {
  const mode_t mode = t.existed ? t.seen.st_mode & 07777 : new_table_mode;
  if (fchmod(fd, mode) != 0) {
    return false;
  }
  // Only a change of owner needs the right to make it.
  if (t.existed && (t.seen.st_uid != geteuid() || t.seen.st_gid != getegid()) &&
      fchown(fd, t.seen.st_uid, t.seen.st_gid) != 0) {
    return false;
  }
  // After the owner, whose change would drop a file's capabilities.
  return (!t.existed || copy_attributes(t, fd)) && fsync(fd) == 0;
}

// What the table is, read again just before the rename.
enum class since_read {
  same,        // the same file, or still missing, with the same content
  changed,     // someone else changed it
  unreadable,  // it cannot be read again, with errno
};

since_read table_since_read(const table_target &t) {
  struct stat now {};
  table_bytes bytes{};
  const file_read read = read_path(t.file, now, bytes);
  const errno_kept error;
  const bool same = t.existed
                        ? read == file_read::found && same_file(now, t.seen) &&
                              bytes_equal(bytes, t.content)
                        : read == file_read::missing;
  bytes_free(bytes);
  return read == file_read::failed ? since_read::unreadable
         : same                    ? since_read::same
                                   : since_read::changed;
}

// Keeps the table, as first read, as TABLE~ beside it: a copy with its
// mode, owner, group and extended attributes, written and flushed to the
// disk under a new name, then renamed, so that TABLE~ is always whole.
// Returns false with errno, the copy gone.
bool keep_backup(const table_target &t) {
  char backup[PATH_MAX];
  if (std::snprintf(backup, sizeof backup, "%s~", t.file) >=
      static_cast<int>(sizeof backup)) {
    errno = ENAMETOOLONG;
    return false;
  }
  char staged[PATH_MAX];
  const int fd = create_beside(t, beside::staged, staged);
  if (fd < 0) {
    return false;
  }
  bool ok =
      write_all(fd, t.content.data, t.content.size) && dress_staged(t, fd);
  int error = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && rename(staged, backup) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    (void)unlink(staged);
    errno = error;
  }
  return ok;
}

// Installs content from a new file beside the table, as install_table
// does once the signals are held.
exit_status install_staged(table_target &t, const table_bytes &content,
                           install_how how) {
  char staged[PATH_MAX];
  const int fd = create_beside(t, beside::staged, staged);
  if (fd < 0) {
    complain(t.name, t.dir, errno);
    return exit_status::failed;
  }
  // Whatever fails from here on, the new file goes.
  bool ok = write_all(fd, content.data, content.size) && dress_staged(t, fd);
  int error = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  // A table that cannot be read again is a failure, not a change.
  const since_read now =
      ok && how.check_unchanged ? table_since_read(t) : since_read::same;
  if (now == since_read::changed) {
    say(t.name,
        "%s: the table was changed by someone else since it was "
        "read: nothing installed",
        t.path);
    if (unlink(staged) != 0) {
      complain(t.name, staged, errno);
      return exit_status::failed;
    }
    return exit_status::refused;
  }
  if (ok && now == since_read::same && how.backup && t.existed &&
      !keep_backup(t)) {
    const int failure = errno;
    (void)unlink(staged);
    say(t.name, "%s: not installed: the table cannot be kept as %s~: %s",
        t.path, t.file, std::strerror(failure));
    return exit_status::failed;
  }
  if (now == since_read::unreadable || (ok && rename(staged, t.file) != 0)) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    // The next change removes the new file if this removal fails too.
    (void)unlink(staged);
    complain(t.name, t.path, error);
    return exit_status::failed;
  }
  t.replaced = true;
  // The new name lasts a crash only once the directory is on the disk.
  if (fsync(t.dir_fd) != 0) {
    say(t.name, "%s: installed, but %s could not be flushed to the disk: %s",
        t.path, t.dir, std::strerror(errno));
    return exit_status::failed;
  }
  return exit_status::done;
}

// The signals held from the start of an install, and the mask before.
bool holding;
sigset_t unheld;

}  // namespace

exit_status install_table(table_target &t, const table_bytes &content,
                          install_how how) {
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
  return install_staged(t, content, how);
}

void release_signals() {
  if (holding) {
    holding = false;
    (void)sigprocmask(SIG_SETMASK, &unheld, nullptr);
  }
}

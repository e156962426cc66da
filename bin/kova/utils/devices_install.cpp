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
#include <iterator>

#include "devices_signals.h"
#include "program.h"

namespace {

constexpr mode_t new_table_mode = 0644;

// The signals that end a process, unless the caller ignores them.
constexpr int ending_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE};

// The first of those that came while an install wrote its new files, or
// 0: the install then renames nothing, removes them, and the run ends by
// it once all is said.
volatile sig_atomic_t ending_signal;

// unreachable: run only in a process that the signal noted then ends,
// whose coverage profile is never written; the fault tests send each
// signal at every call of an install, and find its new files gone
void note_signal(int signal) {
  if (ending_signal == 0) {
    ending_signal = signal;
  }
}

// The signals noted from the start of an install, with what they did
// before; and those held from its renames on, with the mask before.
bool noting;
struct sigaction unnoted[std::size(ending_signals)];
bool holding;
sigset_t unheld;

// Notes the signals that would end the process from here on, rather than
// end it with new files left beside the table, until release_signals().
// One that the caller ignores stays ignored. Calls are restarted, not
// failed, when one comes.
void note_signals() {
  if (noting) {
    return;
  }
  noting = true;
  const struct sigaction noter =
      holding_action(note_signal, SA_RESTART, ending_signals);
  for (std::size_t i = 0; i < std::size(ending_signals); ++i) {
    (void)sigaction(ending_signals[i], nullptr, &unnoted[i]);
    if (unnoted[i].sa_handler != SIG_IGN) {
      (void)sigaction(ending_signals[i], &noter, nullptr);
    }
  }
}

// Holds the signals that would end the process, until release_signals().
void hold_signals() {
  const sigset_t ending = signal_set(ending_signals);
  (void)sigprocmask(SIG_BLOCK, &ending, holding ? nullptr : &unheld);
  holding = true;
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
    // unreachable: in a test: a new file has no attribute of its own before
    // this but a security module's label, and no security module labels
    // files on the machines the tests run on; the access control list that
    // a directory's default one gives it is taken off as it is made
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
  const file_read read = read_beside(t, t.base, now, bytes);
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

// Writes content into a new file beside the table, dressed as the table,
// flushed and closed, its names put in f. Returns false with errno, the
// file gone, and made false when the file could not even be made.
bool write_staged(const table_target &t, const table_bytes &content,
                  beside_file &f, bool &made) {
  const int fd = create_beside(t, beside::staged, f);
  made = fd >= 0;
  if (fd < 0) {
    return false;
  }
  bool ok = write_all(fd, content.data, content.size) && dress_staged(t, fd);
  int error = errno;
  const bool closed = close(fd) == 0;
  if (ok && !closed) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    (void)remove_beside(t, f.name);
    errno = error;
  }
  return ok;
}

// Renames the backup, written beside the table, to TABLE~, and flushes the
// directory, so that the old table lasts a crash as TABLE~ before the new
// one replaces it. Returns false, with a message, the backup's file gone.
bool keep_backup(const table_target &t, const beside_file &staged) {
  char backup[NAME_MAX + 1];
  // unreachable: the new table's name, made before the backup, is longer
  // than TABLE~
  if (std::snprintf(backup, sizeof backup, "%s~", t.base) >=
      static_cast<int>(sizeof backup)) {
    errno = ENAMETOOLONG;
    return false;
  }
  if (!rename_beside(t, staged.name, backup)) {
    const errno_kept error;
    (void)remove_beside(t, staged.name);
    return false;
  }
  return fsync(t.dir_fd) == 0;
}

// Removes the new table, staged, and says that it is not installed since
// the table cannot be kept as TABLE~, for the reason errno gives.
void unkept(const table_target &t, const beside_file &staged) {
  const int failure = errno;
  (void)remove_beside(t, staged.name);
  say(t.name, "%s: not installed: the table cannot be kept as %s~: %s",
      shown(t.path).text, shown(t.file).text, std::strerror(failure));
}

}  // namespace

exit_status install_begin(table_target &t, const table_bytes &content,
                          install_how how, staged_install &s) {
  note_signals();
  s = {};
  bool made = false;
  if (!write_staged(t, content, s.staged, made)) {
    // A file that cannot be made is the directory's failure; one that
    // cannot be written, the table's.
    complain(t.name, made ? t.path : t.dir, errno);
    return exit_status::failed;
  }
  // A table that cannot be read again is a failure, not a change.
  const since_read now =
      how.check_unchanged ? table_since_read(t) : since_read::same;
  const int read_error = errno;
  // The path that led to the table may lead elsewhere now, through a link
  // changed meanwhile: the lookup would not read what is installed here.
  const exit_status there =
      now == since_read::same ? table_still_there(t) : exit_status::done;
  if (now == since_read::changed || there != exit_status::done) {
    if (now == since_read::changed) {
      say(t.name,
          "%s: the table was changed by someone else since it was "
          "read: nothing installed",
          shown(t.path).text);
    }
    if (!remove_beside(t, s.staged.name)) {
      complain(t.name, s.staged.path, errno);
      return exit_status::failed;
    }
    return now == since_read::changed ? exit_status::refused : there;
  }
  if (now == since_read::unreadable) {
    (void)remove_beside(t, s.staged.name);
    if (read_error == EINVAL) {
      say(t.name, "%s: not a regular file", shown(t.path).text);
    } else {
      complain(t.name, t.path, read_error);
    }
    return exit_status::failed;
  }
  s.backs_up = how.backup && t.existed;
  if (s.backs_up && !write_staged(t, t.content, s.backup, made)) {
    unkept(t, s.staged);
    return exit_status::failed;
  }
  return exit_status::done;
}

void install_abandon(const table_target &t, const staged_install &s) {
  (void)remove_beside(t, s.staged.name);
  if (s.backs_up) {
    (void)remove_beside(t, s.backup.name);
  }
}

exit_status install_finish(table_target &t, const staged_install &s) {
  // From here to the end, nothing waits: a signal that would end the
  // process waits instead, so that the run ends as the install did. One
  // that came while the new files were written ends the run with them
  // removed, and nothing installed.
  hold_signals();
  // unreachable: a run with a signal noted ends by it, its coverage
  // profile never written
  if (ending_signal != 0) {
    install_abandon(t, s);
    return exit_status::failed;
  }
  if (s.backs_up && !keep_backup(t, s.backup)) {
    unkept(t, s.staged);
    return exit_status::failed;
  }
  if (!rename_beside(t, s.staged.name, t.base)) {
    const int failure = errno;
    // The next change removes the new file if this removal fails too.
    (void)remove_beside(t, s.staged.name);
    complain(t.name, t.path, failure);
    return exit_status::failed;
  }
  t.replaced = true;
  // The new name lasts a crash only once the directory is on the disk.
  if (fsync(t.dir_fd) != 0) {
    say(t.name, "%s: installed, but %s could not be flushed to the disk: %s",
        shown(t.path).text, shown(t.dir).text, std::strerror(errno));
    return exit_status::failed;
  }
  return exit_status::done;
}

exit_status install_table(table_target &t, const table_bytes &content,
                          install_how how) {
  staged_install s{};
  const exit_status begun = install_begin(t, content, how, s);
  return begun == exit_status::done ? install_finish(t, s) : begun;
}

void release_signals() {
  if (noting) {
    noting = false;
    for (std::size_t i = 0; i < std::size(ending_signals); ++i) {
      (void)sigaction(ending_signals[i], &unnoted[i], nullptr);
    }
    // The signal noted takes effect as it would have when it came.
    // unreachable: it ends the process, whose coverage profile is never
    // written
    if (ending_signal != 0) {
      (void)raise(ending_signal);
    }
  }
  if (holding) {
    holding = false;
    (void)sigprocmask(SIG_SETMASK, &unheld, nullptr);
  }
}

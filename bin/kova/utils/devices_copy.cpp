// The copy of the table that a user edits, from its making to its end.

#include "devices_copy.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "program.h"

bool make_copy(const table_target &t, const table_bytes &content,
               char (&copy)[PATH_MAX]) {
  const int fd = create_beside(t, beside::copy, copy);
  if (fd < 0) {
    complain(t.name, t.dir, errno);
    return false;
  }
  const bool written = write_all(fd, content.data, content.size);
  // close may overwrite errno, so the write's error is saved first.
  const int error = errno;
  const bool closed = close(fd) == 0;
  if (!written || !closed) {
    // A failed write is reported ahead of a failed close, and the error is picked before unlink
    // can change errno.
    const int failure = written ? errno : error;
    (void)unlink(copy);
    complain(t.name, copy, failure);
    return false;
  }
  return true;
}

bool end_copy(const table_target &t, const char *copy, copy_fate fate) {
  if (fate == copy_fate::kept) {
    say(t.name, "%s: not installed; the edited copy is kept in %s", t.path,
        copy);
    return true;
  }
  // For a copy already gone, unlink is skipped, since it would fail with ENOENT.
  if (fate == copy_fate::gone || unlink(copy) == 0) {
    return true;
  }
  // The new table is in place by now, so the message says so before naming the leftover copy.
  if (fate == copy_fate::installed) {
    say(t.name,
        "%s: installed, but the edited copy %s could not be removed: %s",
        t.path, copy, std::strerror(errno));
  } else {
    complain(t.name, copy, errno);
  }
  // edit turns this into exit_status::failed, even after a successful install.
  return false;
}

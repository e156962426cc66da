// The copy of the table that a user edits, from its making to its end.

#include "devices_copy.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "program.h"

bool make_copy(const table_target &t, const table_bytes &content,
               beside_file &copy) {
  const int fd = create_beside(t, beside::copy, copy);
  if (fd < 0) {
    complain(t.name, t.dir, errno);
    return false;
  }
  const bool written = write_all(fd, content.data, content.size);
  // The close below may overwrite errno, so the write's error is saved before it.
  const int error = errno;
  const bool closed = close(fd) == 0;
  if (!written || !closed) {
    // A failed write is reported ahead of a failed close, and errno is taken here because the
    // removal that follows may change it.
    const int failure = written ? errno : error;
    (void)remove_beside(t, copy.name);
    complain(t.name, copy.path, failure);
    return false;
  }
  return true;
}

bool end_copy(const table_target &t, const beside_file &copy, copy_fate fate) {
  if (fate == copy_fate::kept) {
    say(t.name, "%s: not installed; the edited copy is kept in %s",
        shown(t.path).text, shown(copy.path).text);
    return true;
  }
  // For a copy that is gone no removal is tried; for the other two fates, a removal that fails
  // leaves its errno for the messages below.
  if (fate == copy_fate::gone || remove_beside(t, copy.name)) {
    return true;
  }
  if (fate == copy_fate::installed) {
    say(t.name,
        "%s: installed, but the edited copy %s could not be removed: %s",
        shown(t.path).text, shown(copy.path).text, std::strerror(errno));
  } else {
    complain(t.name, copy.path, errno);
  }
  // On false, edit() returns failed even when the table was installed.
  return false;
}

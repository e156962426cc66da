// Bytes held in memory, and whole files read into them and written from
// them.

#include "devices_bytes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "program.h"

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
  // A large buffer is moved by remapping its pages, not by copying them.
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

// A signal that the programs catch either restarts the call it interrupts
// or ends the run, so no write to a file is ever interrupted; and a write
// of some bytes to a file writes some, or fails.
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

bool size_fits(const struct stat &st, std::size_t most) {
  if (S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) > most) {
    errno = EFBIG;
    return false;
  }
  return true;
}

namespace {

// The file at fd, which st tells of, is read straight into the content, a
// chunk at a time, and never past most bytes: the room, doubled from 64 KiB
// as the bytes need it, stays below twice most, or at 64 KiB. A read asks
// for a chunk at most, however much room there is: memcheck checks the
// whole buffer that a read is given, and 1 GiB from a pipe, which gives a
// few pages a read, took it minutes read into all the room.
bool read_told(int fd, const struct stat &st, table_bytes &bytes,
               std::size_t most) {
  constexpr std::size_t chunk = util_reader_block_size;
  if (!size_fits(st, most)) {
    return false;
  }
  for (std::size_t taken = 0;;) {
    if (taken == most) {
      // One byte more tells a file that holds more from one that ends here.
      char past = 0;
      const ssize_t n = read(fd, &past, 1);
      if (n > 0) {
        errno = EFBIG;
      }
      return n == 0;
    }
    const std::size_t left = most - taken;
    const std::size_t want = left < chunk ? left : chunk;
    if (!bytes_reserve(bytes, want)) {
      return false;
    }
    const ssize_t n = read(fd, bytes.data + bytes.size, want);
    if (n < 0) {
      return false;
    }
    if (n == 0) {
      return true;
    }
    bytes.size += static_cast<std::size_t>(n);
    taken += static_cast<std::size_t>(n);
  }
}

}  // namespace

bool read_all(int fd, table_bytes &bytes, std::size_t most) {
  struct stat st {};
  return fstat(fd, &st) == 0 && read_told(fd, st, bytes, most);
}

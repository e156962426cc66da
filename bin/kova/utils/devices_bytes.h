#ifndef KOVA_BIN_KOVA_UTILS_DEVICES_BYTES_H
#define KOVA_BIN_KOVA_UTILS_DEVICES_BYTES_H

// Bytes held in memory and grown as they come, such as a table's content,
// and whole files read into them and written from them.

#include <sys/stat.h>

#include <cstddef>

#include "devices_format.h"

struct table_bytes {
  char *data;
  std::size_t size;
  std::size_t room;
  // Growing failed for want of memory; nothing is added after it.
  bool failed;
};

// Makes room for size more bytes, doubling the room from 64 KiB, so that a
// large buffer is moved seldom. Returns false, with errno ENOMEM and failed
// set, when out of memory, and once failed is set.
bool bytes_reserve(table_bytes &bytes, std::size_t size);

// Appends size bytes to the content. Returns false as bytes_reserve does.
bool bytes_append(table_bytes &bytes, const char *data, std::size_t size);
void bytes_free(table_bytes &bytes);
bool bytes_equal(const table_bytes &a, const table_bytes &b);

// Whether a file that st tells of may be read whole within most bytes: a
// regular file is known by its size, any other only once it is read.
// Returns false, with errno EFBIG, for a regular file of more.
bool size_fits(const struct stat &st, std::size_t most);

// Reads the whole file at fd into bytes, or writes size bytes of data to
// fd. Both return false with errno on a failure. A file of more than most
// bytes, by default the most a table may hold, fails the read with EFBIG:
// a regular file unread, any other once it has given one byte more, so
// that the bytes never take more room than most asks.
bool read_all(int fd, table_bytes &bytes, std::size_t most = devices_max_bytes);
bool write_all(int fd, const char *data, std::size_t size);

// What reading a whole file found.
enum class file_read {
  found,    // the file was read whole
  missing,  // there is no such file
  failed,   // it could not be read, with errno
};

#endif  // KOVA_BIN_KOVA_UTILS_DEVICES_BYTES_H

// The reads of whole files, in process: a file longer than the limit is
// refused, a regular one unread and any other once it has given a byte
// more, within the room the limit asks.

#include "devices_bytes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

TEST(DevicesBytesTest, KnowsARegularFileTooLongByItsSize) {
  struct size_case {
    const char *name;
    mode_t kind;
    off_t size;
    std::size_t most;
    bool fits;
  };
  const size_case cases[] = {
      {"as long as the limit", S_IFREG, 1000, 1000, true},
      {"a byte longer", S_IFREG, 1001, 1000, false},
      {"empty, under a limit of none", S_IFREG, 0, 0, true},
      {"as long as a table may be", S_IFREG,
       static_cast<off_t>(devices_max_bytes), devices_max_bytes, true},
      {"a byte longer than a table may be", S_IFREG,
       static_cast<off_t>(devices_max_bytes) + 1, devices_max_bytes, false},
      // The size of any other file tells nothing of what it gives.
      {"a pipe", S_IFIFO, 5000, 1000, true},
      {"a device", S_IFCHR, 5000, 1000, true},
  };
  for (const size_case &row : cases) {
    SCOPED_TRACE(row.name);
    struct stat st {};
    st.st_mode = row.kind | 0644;
    st.st_size = row.size;
    errno = 0;
    EXPECT_EQ(size_fits(st, row.most), row.fits);
    EXPECT_EQ(errno, row.fits ? 0 : EFBIG);
  }
}

// A file of size bytes, all 'x', that reads as a regular file, a pipe
// whose writer stops once the reader goes, or /dev/zero, which never ends.
enum class source { file, pipe, endless };

struct opened {
  int fd = -1;
  std::thread writer;
};

opened open_source(source kind, std::size_t size, const std::string &dir) {
  opened o;
  const std::string content(size, 'x');
  if (kind == source::endless) {
    o.fd = open("/dev/zero", O_RDONLY | O_CLOEXEC);
  } else if (kind == source::file) {
    const std::string path = dir + "/file";
    std::FILE *fp = std::fopen(path.c_str(), "w");
    EXPECT_NE(fp, nullptr);
    if (fp != nullptr) {
      EXPECT_EQ(std::fwrite(content.data(), 1, size, fp), size);
      EXPECT_EQ(std::fclose(fp), 0);
    }
    o.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } else {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    o.fd = fds[0];
    o.writer = std::thread([fd = fds[1], content] {
      // A reader that goes first fails the write, and must not kill the
      // test with SIGPIPE, which stays with this thread as it ends.
      sigset_t pipe_signal;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      (void)pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
      for (std::size_t done = 0; done < content.size();) {
        const ssize_t n =
            write(fd, content.data() + done, content.size() - done);
        if (n <= 0) {
          break;
        }
        done += static_cast<std::size_t>(n);
      }
      (void)close(fd);
    });
  }
  EXPECT_GE(o.fd, 0);
  return o;
}

// The limit reaches past a pipe's 64 KiB and a read's chunk, so that each
// is read in several.
constexpr std::size_t most = 100000;

TEST(DevicesBytesTest, ReadsAWholeFileNoFurtherThanTheLimit) {
  struct read_case {
    const char *name;
    source kind;
    std::size_t size;
    std::size_t most;
    int error;  // 0 when read whole
  };
  const read_case cases[] = {
      {"a file as long as the limit", source::file, most, most, 0},
      {"a file a byte longer, unread", source::file, most + 1, most, EFBIG},
      {"a pipe as long as the limit", source::pipe, most, most, 0},
      {"a pipe a byte longer", source::pipe, most + 1, most, EFBIG},
      {"a pipe far longer", source::pipe, 10 * most, most, EFBIG},
      {"/dev/zero", source::endless, 0, most, EFBIG},
      {"an empty pipe, under a limit of none", source::pipe, 0, 0, 0},
      {"a byte of a pipe, under a limit of none", source::pipe, 1, 0, EFBIG},
  };
  std::string dir =
      std::filesystem::temp_directory_path() / "kova-bytes-XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  for (const read_case &row : cases) {
    SCOPED_TRACE(row.name);
    opened o = open_source(row.kind, row.size, dir);
    table_bytes bytes{};
    errno = 0;
    const bool read = read_all(o.fd, bytes, row.most);
    const int error = errno;
    EXPECT_EQ(read, row.error == 0);
    if (row.error != 0) {
      EXPECT_EQ(error, row.error);
    } else {
      EXPECT_EQ(std::string(bytes.data, bytes.size),
                std::string(row.size, 'x'));
    }
    // What was read, and the room taken, stay within the limit; a regular
    // file that is refused is not read at all.
    EXPECT_LE(bytes.size, row.most);
    EXPECT_LE(bytes.room, std::max(std::size_t{1} << 16, 2 * row.most));
    if (row.kind == source::file && row.error != 0) {
      EXPECT_EQ(bytes.size, 0U);
      EXPECT_EQ(lseek(o.fd, 0, SEEK_CUR), 0);
    }
    bytes_free(bytes);
    (void)close(o.fd);
    if (o.writer.joinable()) {
      o.writer.join();
    }
  }
  (void)std::remove((dir + "/file").c_str());
  (void)rmdir(dir.c_str());
}

}  // namespace

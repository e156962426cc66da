// The install's own helpers, in process: how a path splits into its
// directory and its name, and how a table read again is told from the one
// first read, each part of a file's identity alone.

#include "devices_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

TEST(DevicesInstallTest, SplitsAPathIntoItsDirectoryAndItsName) {
  struct split_case {
    const char *path;
    const char *dir;
    const char *base;
  };
  const split_case cases[] = {
      {"Devices", ".", "Devices"},
      {"/Devices", "/", "Devices"},
      {"/etc/Devices", "/etc", "Devices"},
      {"etc/../data/Devices", "etc/../data", "Devices"},
      {"etc/", "etc", ""},
      {"/", "/", ""},
  };
  for (const split_case &row : cases) {
    SCOPED_TRACE(row.path);
    char dir[PATH_MAX];
    const char *base = nullptr;
    split_path(row.path, dir, &base);
    EXPECT_STREQ(dir, row.dir);
    EXPECT_STREQ(base, row.base);
  }
}

TEST(DevicesInstallTest, TellsAChangedFileByAnyPartOfItsIdentity) {
  struct stat seen {};
  seen.st_dev = 1;
  seen.st_ino = 2;
  seen.st_size = 3;
  seen.st_mtim = {4, 5};
  seen.st_ctim = {6, 7};
  seen.st_atim = {8, 9};
  struct identity_case {
    const char *name;
    void (*change)(struct stat &);
    bool same;
  };
  const identity_case cases[] = {
      {"nothing", [](struct stat &) {}, true},
      {"its last reading alone",
       [](struct stat &st) {
         st.st_atim = {1, 1};
       },
       true},
      {"its device", [](struct stat &st) { ++st.st_dev; }, false},
      {"its inode", [](struct stat &st) { ++st.st_ino; }, false},
      {"its size", [](struct stat &st) { ++st.st_size; }, false},
      {"the second of its change", [](struct stat &st) { ++st.st_mtim.tv_sec; },
       false},
      {"the nanosecond of its change",
       [](struct stat &st) { ++st.st_mtim.tv_nsec; }, false},
      {"the second of its status change",
       [](struct stat &st) { ++st.st_ctim.tv_sec; }, false},
      {"the nanosecond of its status change",
       [](struct stat &st) { ++st.st_ctim.tv_nsec; }, false},
  };
  for (const identity_case &row : cases) {
    SCOPED_TRACE(row.name);
    struct stat now = seen;
    row.change(now);
    EXPECT_EQ(same_file(seen, now), row.same);
    EXPECT_EQ(same_file(now, seen), row.same);
  }
}

// A fresh directory, removed with what it holds when the value goes away.
struct scratch_dir {
  scratch_dir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kova-install-XXXXXX")
            .string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::abort();
    }
    path = pattern;
  }
  ~scratch_dir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  scratch_dir(const scratch_dir &) = delete;
  scratch_dir &operator=(const scratch_dir &) = delete;
  std::string path;
};

void write_file(const std::string &path, const std::string &content) {
  std::ofstream(path, std::ios::binary) << content;
}

// The table read again is the one first read only while it is the same
// file with the same bytes; one that cannot be read again is neither.
TEST(DevicesInstallTest, TellsWhetherTheTableIsStillTheOneFirstRead) {
  struct unchanged_case {
    const char *name;
    bool exists;  // the table, when first read
    // What becomes of the table, at path, or of what was read of it.
    void (*change)(const std::string &path, table_target &t);
    int unchanged;
  };
  const unchanged_case cases[] = {
      {"untouched", true, [](const std::string &, table_target &) {}, 1},
      {"other bytes of the same size and times", true,
       [](const std::string &, table_target &t) { t.content.data[0] = 'X'; },
       0},
      {"replaced", true,
       [](const std::string &path, table_target &) {
         write_file(path + ".new", "tty1 a p 1\n");
         (void)std::rename((path + ".new").c_str(), path.c_str());
       },
       0},
      {"removed", true,
       [](const std::string &path, table_target &) {
         (void)unlink(path.c_str());
       },
       0},
      {"a directory now", true,
       [](const std::string &path, table_target &) {
         (void)unlink(path.c_str());
         (void)mkdir(path.c_str(), 0755);
       },
       -1},
      {"still missing", false, [](const std::string &, table_target &) {}, 1},
      {"created", false,
       [](const std::string &path, table_target &) {
         write_file(path, "tty1 a p 1\n");
       },
       0},
  };
  for (const unchanged_case &row : cases) {
    SCOPED_TRACE(row.name);
    const scratch_dir dir;
    const std::string path = dir.path + "/Devices";
    if (row.exists) {
      write_file(path, "tty1 a p 1\n");
    }
    table_target t{};
    ASSERT_TRUE(open_target(t, "test", path.c_str()));
    EXPECT_EQ(t.existed, row.exists);
    row.change(path, t);
    EXPECT_EQ(target_unchanged(t), row.unchanged);
    close_target(t);
  }
}

std::string read_whole(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The signals that end a process wait from the first install to their
// release, however many installs there are, and are then as they were.
TEST(DevicesInstallTest, HoldsTheSignalsThatEndAProcessUntilReleased) {
  sigset_t ending;
  (void)sigemptyset(&ending);
  for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE}) {
    (void)sigaddset(&ending, signal);
  }
  sigset_t before;
  ASSERT_EQ(sigprocmask(SIG_UNBLOCK, &ending, &before), 0);
  const auto held = [] {
    sigset_t now;
    (void)sigprocmask(SIG_BLOCK, nullptr, &now);
    int count = 0;
    for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE}) {
      count += sigismember(&now, signal) == 1 ? 1 : 0;
    }
    return count;
  };
  const scratch_dir dir;
  const std::string path = dir.path + "/Devices";
  write_file(path, "tty1 a p 1\n");
  table_target t{};
  ASSERT_TRUE(open_target(t, "test", path.c_str()));
  for (const char *content : {"tty2 b q 2\n", "tty3 c r 3\n"}) {
    SCOPED_TRACE(content);
    table_bytes bytes{};
    ASSERT_TRUE(bytes_append(bytes, content, std::strlen(content)));
    EXPECT_EQ(install_table(t, bytes, false), 0);
    bytes_free(bytes);
    EXPECT_EQ(read_whole(path), content);
    EXPECT_EQ(held(), 5);
  }
  close_target(t);
  release_signals();
  EXPECT_EQ(held(), 0);
  release_signals();
  EXPECT_EQ(held(), 0);
  ASSERT_EQ(sigprocmask(SIG_SETMASK, &before, nullptr), 0);
}

}  // namespace

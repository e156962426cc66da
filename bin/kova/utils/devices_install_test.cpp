// The install's own helpers, in process: how a path splits into its
// directory and its name, and how a table read again is told from the one
// first read, each part of a file's identity alone.

#include "devices_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "devices_target.h"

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

std::string read_whole(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What is at path: a file's content, or "a directory".
std::string what_is(const std::string &path) {
  return std::filesystem::is_directory(path) ? "a directory" : read_whole(path);
}

// An install that checks the table refuses when the table read again is
// not the one first read: the same file with the same bytes, or still
// missing. One that cannot be read again fails. Either way, the table is
// left as it is then.
TEST(DevicesInstallTest, InstallsOnlyOverTheTableFirstRead) {
  struct unchanged_case {
    const char *name;
    bool exists;  // the table, when first read
    // What becomes of the table, at path, or of what was read of it.
    void (*change)(const std::string &path, table_target &t);
    exit_status installed;
  };
  const unchanged_case cases[] = {
      {"untouched", true, [](const std::string &, table_target &) {},
       exit_status::done},
      {"other bytes of the same size and times", true,
       [](const std::string &, table_target &t) { t.content.data[0] = 'X'; },
       exit_status::refused},
      {"replaced", true,
       [](const std::string &path, table_target &) {
         write_file(path + ".new", "tty9 z y 9\n");
         (void)std::rename((path + ".new").c_str(), path.c_str());
       },
       exit_status::refused},
      {"removed", true,
       [](const std::string &path, table_target &) {
         (void)unlink(path.c_str());
       },
       exit_status::refused},
      {"a directory now", true,
       [](const std::string &path, table_target &) {
         (void)unlink(path.c_str());
         (void)mkdir(path.c_str(), 0755);
       },
       exit_status::failed},
      {"still missing", false, [](const std::string &, table_target &) {},
       exit_status::done},
      {"created", false,
       [](const std::string &path, table_target &) {
         write_file(path, "tty9 z y 9\n");
       },
       exit_status::refused},
  };
  const std::string content = "tty2 b q 2\n";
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
    const std::string before = what_is(path);
    table_bytes bytes{};
    ASSERT_TRUE(bytes_append(bytes, content.data(), content.size()));
    EXPECT_EQ(install_table(t, bytes, {true, false}), row.installed);
    EXPECT_EQ(t.replaced, row.installed == exit_status::done);
    EXPECT_EQ(what_is(path),
              row.installed == exit_status::done ? content : before);
    bytes_free(bytes);
    close_target(t);
    release_signals();
  }
}

// A backup is the table replaced, with its mode and owner, under TABLE~,
// replaced by the next one; a table that was missing leaves none.
TEST(DevicesInstallTest, KeepsTheTableReplacedAsItsBackup) {
  const scratch_dir dir;
  const std::string path = dir.path + "/Devices";
  const std::string backup = path + "~";
  const auto install = [&](const std::string &content) {
    table_target t{};
    ASSERT_TRUE(open_target(t, "test", path.c_str()));
    table_bytes bytes{};
    ASSERT_TRUE(bytes_append(bytes, content.data(), content.size()));
    EXPECT_EQ(install_table(t, bytes, {true, true}), exit_status::done);
    bytes_free(bytes);
    close_target(t);
    release_signals();
  };
  install("tty1 a p 1\n");
  EXPECT_FALSE(std::filesystem::exists(backup));
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  struct stat first {};
  ASSERT_EQ(stat(path.c_str(), &first), 0);
  install("tty2 b q 2\n");
  struct stat kept {};
  ASSERT_EQ(stat(backup.c_str(), &kept), 0);
  EXPECT_EQ(kept.st_mode, first.st_mode);
  EXPECT_EQ(kept.st_uid, first.st_uid);
  EXPECT_EQ(kept.st_gid, first.st_gid);
  EXPECT_EQ(read_whole(backup), "tty1 a p 1\n");
  install("tty3 c r 3\n");
  EXPECT_EQ(read_whole(backup), "tty2 b q 2\n");
  EXPECT_EQ(read_whole(path), "tty3 c r 3\n");
  // Nothing but the table, its backup and its lock is left.
  std::vector<std::string> files;
  for (const auto &entry : std::filesystem::directory_iterator(dir.path)) {
    files.push_back(entry.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files,
            (std::vector<std::string>{".Devices.lock", "Devices", "Devices~"}));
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
    EXPECT_EQ(install_table(t, bytes, {false, false}), exit_status::done);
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

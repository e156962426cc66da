// Runs the rows of black-box cases under GoogleTest: the outcome, then for
// a program that changes the table, the table's bytes, mode, owner, inode
// and modification time, the files of its directory, the edited copy where
// one is kept, and the arguments of each call of the editor.

#include "check_cases.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>

namespace {

// The part of a copy's name that the program picks at random.
constexpr const char *copy_marker = "Devices.edit-";
constexpr std::size_t random_part = 6;

// Whether text at from holds a random part as the program picks one:
// letters and digits only. The files that rows leave themselves, as an
// earlier run would, have other characters there.
bool random_at(const std::string &text, std::size_t from) {
  if (text.size() < from + random_part) {
    return false;
  }
  return std::all_of(
      text.begin() + static_cast<std::ptrdiff_t>(from),
      text.begin() + static_cast<std::ptrdiff_t>(from) + random_part,
      [](char c) { return std::isalnum(c) != 0; });
}

// Replaces each path of an edited copy in text, whatever its directory and
// its random part, with {copy}. Paths in these tests hold no spaces.
std::string name_copies(std::string text) {
  const std::string marker = copy_marker;
  for (std::size_t at = text.find(marker); at != std::string::npos;
       at = text.find(marker, at + 1)) {
    if (!random_at(text, at + marker.size())) {
      continue;
    }
    std::size_t start = at;
    while (start > 0 && text[start - 1] != ' ' && text[start - 1] != '\n') {
      --start;
    }
    text.replace(start, at + marker.size() + random_part - start, "{copy}");
    at = start;
  }
  return text;
}

// Whether name is that of a copy this run made.
bool is_copy(const std::string &name) {
  return name.rfind(copy_marker, 0) == 0 &&
         name.size() == std::strlen(copy_marker) + random_part &&
         random_at(name, std::strlen(copy_marker));
}

// Whether two contents are the same; a long one that differs is shown by
// its size and the first byte that differs, not whole.
testing::AssertionResult same_bytes(const std::string &got,
                                    const std::string &want) {
  if (got == want) {
    return testing::AssertionSuccess();
  }
  constexpr std::size_t shown = 200;
  if (got.size() <= shown && want.size() <= shown) {
    return testing::AssertionFailure()
           << "holds \"" << got << "\", not \"" << want << "\"";
  }
  const auto diverge = std::mismatch(
      got.begin(),
      got.begin() +
          static_cast<std::ptrdiff_t>(std::min(got.size(), want.size())),
      want.begin());
  return testing::AssertionFailure()
         << "holds " << got.size() << " bytes, not " << want.size()
         << ", first differing at byte " << (diverge.first - got.begin())
         << ": \"" << got.substr(0, shown) << "\"...";
}

// The names in dir, sorted, each copy's random part masked.
std::vector<std::string> listing(const std::string &dir) {
  std::vector<std::string> names = dir_entries(dir);
  for (std::string &name : names) {
    if (is_copy(name)) {
      name = std::string(copy_marker) + "XXXXXX";
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The table as it was before the run.
struct table_state {
  bool existed;
  struct stat st;
  std::map<std::string, std::string> attributes;
};

table_state state_of(const std::string &table) {
  table_state state{false, {}, attributes_of(table)};
  state.existed = stat(table.c_str(), &state.st) == 0;
  return state;
}

// Checks what the run of row, staged as run, left of the table, which was
// as before, and beside it.
void check_left(const program_case &row, const staged_case &run,
                const table_state &before) {
  const left &want = *run.after;
  const std::string &file = run.table;
  struct stat now {};
  const bool exists = stat(file.c_str(), &now) == 0;
  if (want.table == fate::kept) {
    EXPECT_EQ(exists, before.existed);
    if (exists && before.existed) {
      EXPECT_TRUE(same_bytes(read_file(file).value_or(""), row.devices));
      EXPECT_EQ(now.st_ino, before.st.st_ino);
      EXPECT_EQ(now.st_mtim.tv_sec, before.st.st_mtim.tv_sec);
      EXPECT_EQ(now.st_mtim.tv_nsec, before.st.st_mtim.tv_nsec);
    }
  } else {
    EXPECT_TRUE(exists);
    EXPECT_TRUE(same_bytes(read_file(file).value_or(""), want.after));
    if (before.existed) {
      EXPECT_EQ(now.st_ino == before.st.st_ino, want.table == fate::rewritten);
    }
  }
  if (exists && row.how.extended != attributes::none) {
    EXPECT_EQ(attributes_of(file), before.attributes);
  }
  if (exists) {
    EXPECT_EQ(now.st_mode & 07777,
              before.existed ? before.st.st_mode & 07777 : 0644U);
    EXPECT_EQ(now.st_uid, before.existed ? before.st.st_uid : geteuid());
    EXPECT_EQ(now.st_gid, before.existed ? before.st.st_gid : getegid());
  }
  if (row.how.file == devices_file::linked ||
      row.how.file == devices_file::link_to_missing) {
    const std::string devices = devices_path(run.home.path);
    struct stat link {};
    EXPECT_EQ(lstat(devices.c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    char target[64] = {};
    EXPECT_EQ(readlink(devices.c_str(), target, sizeof target - 1),
              static_cast<ssize_t>(sizeof "../data/Devices" - 1));
    EXPECT_STREQ(target, "../data/Devices");
    EXPECT_EQ(listing(run.home.path + "/etc"),
              std::vector<std::string>{"Devices"});
  }

  // Nothing else in the table's directory but the copy kept.
  const std::string &dir = run.table_dir;
  std::vector<std::string> files;
  if (exists) {
    files.emplace_back("Devices");
  }
  if (want.copy) {
    files.push_back(std::string(copy_marker) + "XXXXXX");
  }
  if (want.backup) {
    files.emplace_back("Devices~");
    const std::string backup = dir + "/Devices~";
    EXPECT_TRUE(same_bytes(read_file(backup).value_or(""), *want.backup));
    struct stat kept {};
    EXPECT_EQ(stat(backup.c_str(), &kept), 0);
    EXPECT_EQ(kept.st_mode & 07777, before.st.st_mode & 07777);
    EXPECT_EQ(kept.st_uid, before.st.st_uid);
    EXPECT_EQ(kept.st_gid, before.st.st_gid);
  }
  for (const std::string &other : want.others) {
    files.push_back(other.back() == '/' ? other.substr(0, other.size() - 1)
                                        : other);
  }
  // The lock, where the run made one, stays: a regular file open to
  // exactly those whom the table's mode lets write it, with its owner and
  // group.
  const std::vector<std::string> there = listing(dir);
  if (std::find(there.begin(), there.end(), ".Devices.lock") != there.end() &&
      std::find(files.begin(), files.end(), ".Devices.lock") == files.end()) {
    files.emplace_back(".Devices.lock");
    struct stat lock {};
    ASSERT_EQ(lstat((dir + "/.Devices.lock").c_str(), &lock), 0);
    EXPECT_TRUE(S_ISREG(lock.st_mode));
    const struct stat &table = exists ? now : before.st;
    if (exists || before.existed) {
      const mode_t writers = table.st_mode & 0222;
      EXPECT_EQ(lock.st_mode & 07777, writers | (writers << 1));
      EXPECT_EQ(lock.st_uid, table.st_uid);
      EXPECT_EQ(lock.st_gid, table.st_gid);
    }
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(there, files);
  for (const std::string &other : want.others) {
    EXPECT_EQ(read_file(dir + "/" + other + (other.back() == '/' ? "in" : "")),
              "earlier\n")
        << other;
  }
  if (want.copy) {
    DIR *d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr);
    while (const dirent *e = readdir(d)) {
      const std::string entry = e->d_name;
      if (is_copy(entry)) {
        const std::string path = dir + "/" + entry;
        EXPECT_TRUE(same_bytes(read_file(path).value_or(""), *want.copy));
        struct stat copy {};
        EXPECT_EQ(stat(path.c_str(), &copy), 0);
        EXPECT_EQ(copy.st_mode & 07777, 0600U);
      }
    }
    (void)closedir(d);
  }

  const std::string &home = run.home.path;
  EXPECT_EQ(lines_of(name_copies(read_file(home + "/calls").value_or(""))),
            want.calls);
  if (want.second) {
    EXPECT_EQ(read_file(home + "/second").value_or(""), *want.second);
  }
}

}  // namespace

void check_cases(const std::string &program,
                 const std::vector<program_case> &cases) {
  for (const program_case &row : cases) {
    SCOPED_TRACE(row.name);
    const staged_case run = stage(program, row);
    if (run.skip) {
      std::cout << "skipped \"" << row.name << "\": " << *run.skip << '\n';
      continue;
    }
    const table_state before =
        run.after ? state_of(run.table) : table_state{false, {}, {}};
    outcome got = run_program(program, run.how);
    if (run.after) {
      got.out = name_copies(got.out);
      got.err = name_copies(got.err);
    }
    EXPECT_EQ(got, run.expected);
    if (run.after) {
      check_left(row, run, before);
    }
  }
}

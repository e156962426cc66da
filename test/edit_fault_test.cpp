// Drives kova-devices-edit-fault, the editor linked with fault_shim.cpp: for
// each library call of the install and the reads that can fail, fails its
// first, second, ... call until a run makes no such call, once and for good,
// in each way of changing the table. After every run the table is the old
// one byte for byte or the new one whole, the directory holds nothing else
// but the edited copy whose path was printed, and a run that did not do
// what it was asked exits 2 with "NAME: PATH: TEXT".

#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

const std::string program = KOVA_EDIT_FAULT_PROGRAM;
const std::string editor_program = KOVA_EDIT_PROGRAM;

// No run of the editor makes more calls of one function than this.
constexpr int max_calls = 200;

// The owner and group a table is given when the test can give it one, so
// that the install has an owner to carry over.
constexpr uid_t other_owner = 65534;
constexpr gid_t other_group = 65534;
constexpr mode_t table_mode = 0640;

bool starts_with(const std::string &text, const std::string &prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// What the shim logged during one run.
struct fault_log {
  int faults = 0;
  int faults_after_rename = 0;  // the table was already replaced
};

fault_log read_log(const std::string &path) {
  fault_log log;
  bool renamed = false;
  for (const std::string &line : lines_of(read_file(path).value_or(""))) {
    if (line == "rename") {
      renamed = true;
    } else if (starts_with(line, "fault ")) {
      ++log.faults;
      log.faults_after_rename += renamed ? 1 : 0;
    }
  }
  return log;
}

enum class way { install_file, install_stdin, fix, edit };

struct edit_scenario {
  const char *name;
  way how;
  std::string before;  // the table
  std::string source;  // what -i reads, or what the editor writes
};

// One run's place: the home, its table, the source and the editor.
struct edit_home {
  temp_dir home;
  std::string etc = home.path + "/etc";
  std::string table = etc + "/Devices";
  std::string source = home.path + "/source";
  std::string editor = home.path + "/editor";
  std::string log = home.path + "/fault.log";
};

bool can_chown() { return geteuid() == 0; }

void stage(const edit_home &h, const edit_scenario &s) {
  write_devices(h.home.path, s.before);
  ASSERT_EQ(chmod(h.table.c_str(), table_mode), 0);
  if (can_chown()) {
    ASSERT_EQ(chown(h.table.c_str(), other_owner, other_group), 0);
  }
  write_file(h.source, s.source);
  // The editor writes the new table into the copy, its last argument.
  write_file(h.editor, "#!/bin/sh\neval \"copy=\\${$#}\"\ncat '" + h.source +
                           "' >\"$copy\"\n");
  ASSERT_EQ(chmod(h.editor.c_str(), 0755), 0);
}

// The run's outcome, with {home} for its home, so that runs in different
// homes compare.
outcome run_editor(const edit_home &h, const edit_scenario &s,
                   const std::vector<std::string> &env) {
  invocation how;
  how.args = {"-f", h.table};
  switch (s.how) {
    case way::install_file:
      how.args.insert(how.args.end(), {"-i", h.source});
      break;
    case way::install_stdin:
      how.args.insert(how.args.end(), {"-i", "-"});
      how.input_file = h.source;
      break;
    case way::fix:
      how.args.emplace_back("--fix");
      break;
    case way::edit:
      break;
  }
  how.env = {"VISUAL=" + h.editor, "EDITOR=" + h.editor,
             "KOVA_FAULT_LOG=" + h.log};
  how.env.insert(how.env.end(), env.begin(), env.end());
  outcome result = run_program(program, how);
  result.out = replace_all(result.out, h.home.path, "{home}");
  result.err = replace_all(result.err, h.home.path, "{home}");
  return result;
}

struct fault_call {
  const char *call;
  int error;  // what the shim fails it with
};

const std::vector<fault_call> fault_calls = {
    {"open", EACCES},     {"read", EIO},       {"close", EIO},
    {"fstat", EIO},       {"flock", ENOLCK},   {"mkostemp", ENOSPC},
    {"write", ENOSPC},    {"fchmod", EPERM},   {"fchown", EPERM},
    {"fsync", EIO},       {"rename", EIO},     {"memfd_create", EMFILE},
    {"lseek", EIO},       {"fdopen", ENOMEM},  {"fgets_unlocked", EIO},
    {"malloc", ENOMEM},   {"realloc", ENOMEM}, {"posix_memalign", ENOMEM},
    {"fmemopen", ENOMEM},
};

// Whether a run in this way makes a call of call at all.
bool reaches(const edit_scenario &s, const std::string &call) {
  if (call == "fchown") {
    return can_chown();
  }
  if (call == "malloc") {
    return s.how == way::edit;  // the editor's command line
  }
  if (call == "fmemopen") {
    return s.how == way::fix;  // a line read as the lookup reads it
  }
  return true;
}

// The source as messages name it: as given on the command line.
std::string source_shown(const edit_scenario &s) {
  return s.how == way::install_stdin ? "-" : "{home}/source";
}

// Checks one faulted run against the run without a fault, whose outcome is
// normal and which left after as the table.
void check_faulted_run(const edit_home &h, const edit_scenario &s,
                       const fault_call &c, const outcome &result,
                       const fault_log &log, const outcome &normal,
                       const std::string &after) {
  const std::optional<std::string> table = read_file(h.table);
  ASSERT_TRUE(table.has_value()) << "the table is gone";
  const bool is_new = *table == after;
  EXPECT_TRUE(is_new || *table == s.before)
      << "the table is neither the old one nor the new one:\n"
      << *table;
  std::string kept;  // the edited copy whose path was printed
  if (result.status == 0) {
    // A failure the editor can do nothing about, and need not.
    EXPECT_EQ(result, normal);
    EXPECT_TRUE(is_new);
  } else {
    EXPECT_EQ(result.status, 2) << result;
    EXPECT_TRUE(!is_new || log.faults_after_rename > 0)
        << "the new table is in place, but the run failed before the rename";
    // What was printed is where the normal report begins.
    EXPECT_EQ(normal.out.compare(0, result.out.size(), result.out), 0)
        << result;
    const std::string name = invoked_name(program);
    // The paths as the outcome shows them.
    const std::string etc = "{home}/etc";
    const std::string devices = etc + "/Devices";
    const std::string copy_prefix = etc + "/Devices.edit-";
    const std::vector<std::string> lines = lines_of(result.err);
    ASSERT_FALSE(lines.empty()) << result;
    const std::string text = std::string(": ") + std::strerror(c.error);
    bool named = false;
    // The check of a source reports, and fails, under the source's name.
    for (const std::string &path : std::vector<std::string>{
             devices, etc, source_shown(s),
             s.how == way::install_stdin ? "<stdin>" : source_shown(s)}) {
      named = named || lines[0] == name + ": " + path + text;
    }
    named = named || (starts_with(lines[0], name + ": " + copy_prefix) &&
                      lines[0].size() > text.size() &&
                      lines[0].compare(lines[0].size() - text.size(),
                                       text.size(), text) == 0);
    EXPECT_TRUE(named) << "no \"NAME: PATH: " << std::strerror(c.error)
                       << "\" first: " << result;
    const std::string keeping =
        name + ": " + devices + ": not installed; the edited copy is kept in ";
    if (lines.size() > 1) {
      EXPECT_EQ(s.how, way::edit) << result;
      EXPECT_EQ(lines.size(), 2U) << result;
      EXPECT_TRUE(starts_with(lines[1], keeping)) << result;
      kept = lines[1].substr(std::min(keeping.size(), lines[1].size()));
      EXPECT_TRUE(starts_with(kept, copy_prefix)) << kept;
      kept = replace_all(kept, "{home}", h.home.path);
      EXPECT_FALSE(is_new) << "a table said not installed is installed";
    }
  }
  // Nothing is left behind but the edited copy, which holds the user's
  // edit, or the table when the editor never ran.
  for (const std::string &entry : dir_entries(h.etc)) {
    const std::string path = h.etc + "/" + entry;
    if (entry == "Devices") {
      continue;
    }
    if (path == kept) {
      const std::string copy = read_file(path).value_or("");
      EXPECT_TRUE(copy == s.source || copy == s.before) << copy;
      continue;
    }
    ADD_FAILURE() << "stray file " << path;
  }
  if (is_new) {
    struct stat st {};
    ASSERT_EQ(stat(h.table.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, table_mode);
    if (can_chown()) {
      EXPECT_EQ(st.st_uid, other_owner);
      EXPECT_EQ(st.st_gid, other_group);
    }
  }
}

TEST(EditFaultTest, EveryFailingCallLeavesTheOldTableOrTheNewOne) {
  const std::string table =
      "# device system port speed\ntty1 alpha p1 9600\ntty2 beta p2 19200\n";
  const std::string replacement =
      "# device system port speed\ntty1 alpha p1 9600\ntty3 gamma p3 115200\n";
  // Each line needs a repair: a CRLF line end, tabs, a long comment.
  const std::string repairable =
      "tty1\talpha\tp1\t9600\r\ntty2 beta p2 1\r\n"
      "tty3\tgamma\tp3\t1 # " +
      std::string(130, 'c') + "\r\n";
  const std::vector<edit_scenario> scenarios = {
      {"-i FILE", way::install_file, table, replacement},
      {"-i -", way::install_stdin, table, replacement},
      {"--fix", way::fix, repairable, ""},
      {"an edit", way::edit, table, replacement},
  };
  for (const edit_scenario &s : scenarios) {
    SCOPED_TRACE(s.name);
    outcome normal;
    std::string after;
    {
      const edit_home h;
      stage(h, s);
      normal = run_editor(h, s, {});
      ASSERT_EQ(normal.status, 0) << normal;
      ASSERT_EQ(normal.err, "");
      after = read_file(h.table).value_or("");
      ASSERT_NE(after, s.before);
      ASSERT_EQ(dir_entries(h.etc), std::vector<std::string>{"Devices"});
    }
    for (const fault_call &c : fault_calls) {
      for (const bool persistent : {false, true}) {
        int n = 1;
        for (; n <= max_calls; ++n) {
          SCOPED_TRACE(std::string(c.call) + " call " + std::to_string(n) +
                       (persistent ? " and later" : " only"));
          const edit_home h;
          stage(h, s);
          const outcome result =
              run_editor(h, s,
                         {std::string("KOVA_FAULT_CALL=") + c.call,
                          "KOVA_FAULT_N=" + std::to_string(n),
                          std::string("KOVA_FAULT_PERSISTENT=") +
                              (persistent ? "1" : "0")});
          const fault_log log = read_log(h.log);
          if (log.faults == 0) {
            EXPECT_EQ(result, normal);
            EXPECT_EQ(read_file(h.table), after);
            break;
          }
          check_faulted_run(h, s, c, result, log, normal, after);
        }
        if (reaches(s, c.call)) {
          EXPECT_GT(n, 1) << "no call of " << c.call
                          << " reached the shim: is it in the wrap list "
                             "under the name the objects call (nm -u)?";
        }
        EXPECT_LE(n, max_calls) << c.call << " never stopped failing";
      }
    }
  }
}

// A small file system of its own, mounted in a mount namespace of this
// process, so that no mount outlives the test whatever becomes of it.
struct small_fs {
  temp_dir home;
  std::string root = home.path + "/fs";
  const char *skip = nullptr;  // why it could not be mounted
  int error = 0;
  bool mounted = false;

  explicit small_fs(const char *size) {
    if (mkdir(root.c_str(), 0755) != 0) {
      fail("mkdir");
    } else if (unshare(CLONE_NEWNS) != 0) {
      fail("unshare(CLONE_NEWNS)");
    } else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) !=
               0) {
      fail("making / private");
    } else if (mount("tmpfs", root.c_str(), "tmpfs", 0,
                     (std::string("size=") + size + ",mode=0755").c_str()) !=
               0) {
      fail("mount -t tmpfs");
    } else {
      mounted = true;
    }
  }
  ~small_fs() {
    if (mounted) {
      (void)umount2(root.c_str(), MNT_DETACH);
    }
  }
  small_fs(const small_fs &) = delete;
  small_fs &operator=(const small_fs &) = delete;

  bool make_read_only() {
    if (mount(nullptr, root.c_str(), nullptr, MS_REMOUNT | MS_RDONLY,
              nullptr) != 0) {
      fail("mount -o remount,ro");
      return false;
    }
    return true;
  }

 private:
  void fail(const char *what) {
    error = errno;
    skip = what;
  }
};

struct table_state {
  std::string content;
  ino_t inode;
  timespec modified;
};

table_state state_of(const std::string &path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return {read_file(path).value_or(""), st.st_ino, st.st_mtim};
}

void expect_same(const table_state &before, const table_state &now) {
  EXPECT_EQ(now.content, before.content);
  EXPECT_EQ(now.inode, before.inode);
  EXPECT_EQ(now.modified.tv_sec, before.modified.tv_sec);
  EXPECT_EQ(now.modified.tv_nsec, before.modified.tv_nsec);
}

// A table of n entries, every one of them clean.
std::string clean_table(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) {
    text += "tty" + std::to_string(i) + " host" + std::to_string(i) +
            " console 9600\n";
  }
  return text;
}

// A real file system that is full, or read-only: the run exits 2 with the
// system's message, and the table and its directory are as they were.
TEST(EditFaultTest, AFullFileSystemAndAReadOnlyOneChangeNothing) {
  struct fs_case {
    const char *name;
    bool read_only;
    std::vector<std::string> args;  // after -f TABLE; {source} is the source
    bool from_stdin;
    std::string table;
    std::string source;
    std::string out;  // {devices} is the table, {source} the source
    std::string err;  // {devices} is the table, {etc} its directory
  };
  const std::string name = invoked_name(editor_program);
  // 64 KiB cannot hold the new table beside the old one.
  const std::string big = clean_table(4000);
  const std::string fits = clean_table(2);
  const std::string crlf = "tty1 a p1 1\r\n";
  const std::vector<fs_case> cases = {
      {"full, -i FILE",
       false,
       {"-i", "{source}"},
       false,
       fits,
       big,
       "{source}: 4000 entries, OK\n",
       name + ": {devices}: No space left on device\n"},
      {"full, -i -",
       false,
       {"-i", "-"},
       true,
       fits,
       big,
       "<stdin>: 4000 entries, OK\n",
       name + ": {devices}: No space left on device\n"},
      {"read-only, -i FILE",
       true,
       {"-i", "{source}"},
       false,
       fits,
       fits + "tty9 b p2 2\n",
       "{source}: 3 entries, OK\n",
       name + ": {etc}: Read-only file system\n"},
      {"read-only, --fix",
       true,
       {"--fix"},
       false,
       crlf,
       "",
       "{devices}:1: fixed: removed the carriage return of a CRLF line end\n"
       "{devices}: 1 entry, OK\n",
       name + ": {etc}: Read-only file system\n"},
      {"read-only, an edit",
       true,
       {},
       false,
       fits,
       "",
       "",
       name + ": {etc}: Read-only file system\n"},
  };
  for (const fs_case &row : cases) {
    SCOPED_TRACE(row.name);
    small_fs fs("64k");
    if (fs.skip != nullptr) {
      GTEST_SKIP() << "no file system of its own can be mounted here ("
                   << fs.skip << ": " << std::strerror(fs.error)
                   << "): that takes root, or CAP_SYS_ADMIN";
    }
    const std::string etc = fs.root + "/etc";
    const std::string table = etc + "/Devices";
    write_devices(fs.root, row.table);
    const std::string source = fs.home.path + "/source";
    write_file(source, row.source);
    if (row.read_only) {
      ASSERT_TRUE(fs.make_read_only())
          << fs.skip << ": " << std::strerror(fs.error);
    }
    const table_state before = state_of(table);
    invocation how;
    how.args = {"-f", table};
    for (const std::string &arg : row.args) {
      how.args.push_back(replace_all(arg, "{source}", source));
    }
    if (row.from_stdin) {
      how.input_file = source;
    }
    how.env = {"VISUAL=/bin/true", "EDITOR=/bin/true"};
    const auto shown = [&](const std::string &text) {
      return replace_all(
          replace_all(replace_all(text, "{devices}", table), "{etc}", etc),
          "{source}", source);
    };
    EXPECT_EQ(run_program(editor_program, how),
              (outcome{2, shown(row.out), shown(row.err)}));
    expect_same(before, state_of(table));
    EXPECT_EQ(dir_entries(etc), std::vector<std::string>{"Devices"});
  }
}

}  // namespace

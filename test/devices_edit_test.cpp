// Black-box tests of kova-devices-edit: each case runs the built editor on
// the table of a fresh home, with an editor that is a small shell script
// and, where the editor asks, answers typed at a pseudo-terminal. It
// compares the report, the messages and the exit status exactly, then what
// the run left: the table's bytes, mode, owner, inode and modification
// time, the files of the table's directory, the edited copy where one is
// kept, and the arguments of each call of the editor.

#include <dirent.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "check_cases.h"
#include "program_case.h"
#include "run_program.h"

namespace {

const std::string program = KOVA_EDIT_PROGRAM;
const std::string checker = KOVA_CHECK_PROGRAM;

// What the home holds before the run, where the table belongs.
enum class layout {
  table,         // etc/Devices holds the row's table
  no_etc,        // the home has no etc directory
  link,          // etc/Devices -> ../data/Devices, which holds the table
  read_only,     // etc/Devices in a directory the program may not write
  foreign_home,  // KOVA_HOME names another directory; -f gives the table
};

// What becomes of the table at its path.
enum class fate {
  kept,       // as it was: the same file, bytes, mode, owner and mtime,
              // or still missing
  replaced,   // a new file holding after, with the old one's mode and owner
              // (a new table: 0644 and the caller's)
  rewritten,  // the same file, holding after: someone wrote it in place
};

// What the run leaves.
struct left {
  fate table = fate::kept;
  std::string after;                // the table's bytes, unless kept
  std::optional<std::string> copy;  // the edited copy kept, and its bytes
  std::vector<std::string> calls;   // the editor's arguments, call by call
  // What a run of the program that the editor made wrote to {home}/second.
  std::optional<std::string> second;
  // The files that the row left beside the table, as earlier runs would,
  // and that stay there.
  std::vector<std::string> others;
};

left kept(std::vector<std::string> calls = {}) {
  return {fate::kept, "", std::nullopt, std::move(calls), std::nullopt, {}};
}
left replaced(std::string after, std::vector<std::string> calls = {}) {
  return {fate::replaced,   std::move(after), std::nullopt,
          std::move(calls), std::nullopt,     {}};
}
// The table untouched, and the edited copy left with its content.
left copy_kept(std::string copy, std::vector<std::string> calls) {
  return {fate::kept, "", std::move(copy), std::move(calls), std::nullopt, {}};
}
left rewritten(std::string after, std::string copy,
               std::vector<std::string> calls) {
  return {fate::rewritten,  std::move(after), std::move(copy),
          std::move(calls), std::nullopt,     {}};
}
left leaving(left l, std::vector<std::string> others) {
  l.others = std::move(others);
  return l;
}
left with_second(left l, std::string second) {
  l.second = std::move(second);
  return l;
}

// What the system's editor, /usr/bin/editor, is during the run.
enum class system_editor {
  as_it_is,   // whatever this machine has: the run must not reach it
  stand_in,   // the row's editor script
  not_there,  // no editor: a file that cannot be run
};

// The extended attributes of the table before the run.
enum class attributes {
  none,
  given,      // a user attribute and an access control list, set on it
  inherited,  // the same, the list from its directory's default one
  own,        // the directory's default list, and another one of its own
};

// How the run is made, when not the plain way: KOVA_HOME the home, the
// table's directory writable, EDITOR the script, stdin /dev/null.
struct setup {
  layout where = layout::table;
  mode_t mode = 0644;          // the table's
  bool foreign_owner = false;  // the table owned by 1234:5678 (root only)
  bool foreign_group = false;  // the table's group 5678 (root only)
  // A command the program runs under, such as one that changes where a
  // standard stream goes.
  std::vector<std::string> prefix;
  mode_t umask_bits = 022;            // the umask the program starts with
  std::optional<std::string> typed;   // answers at a terminal
  std::optional<std::string> input;   // standard input, through a pipe
  std::optional<std::string> source;  // the content of {home}/source
  std::vector<std::string> env;       // further NAME=value entries
  bool closed_input = false;          // standard input not open at all
  child_output out = child_output::pipe;
  system_editor system = system_editor::as_it_is;
  // Files made beside the table before the run, each holding "earlier\n";
  // a name that ends in a slash is a directory, holding one file.
  std::vector<std::string> beside;
  // Extended attributes and an access control list on the table, which
  // the run must keep.
  attributes extended = attributes::none;

  setup at(layout l) const {
    setup s = *this;
    s.where = l;
    return s;
  }
  setup with_mode(mode_t m) const {
    setup s = *this;
    s.mode = m;
    return s;
  }
  setup owned_by_another() const {
    setup s = *this;
    s.foreign_owner = true;
    return s;
  }
  setup in_another_group() const {
    setup s = *this;
    s.foreign_group = true;
    return s;
  }
  setup run_under(std::vector<std::string> command) const {
    setup s = *this;
    s.prefix = std::move(command);
    return s;
  }
  setup under_umask(mode_t m) const {
    setup s = *this;
    s.umask_bits = m;
    return s;
  }
  setup typing(std::string text) const {
    setup s = *this;
    s.typed = std::move(text);
    return s;
  }
  setup piping(std::string text) const {
    setup s = *this;
    s.input = std::move(text);
    return s;
  }
  setup with_source(std::string text) const {
    setup s = *this;
    s.source = std::move(text);
    return s;
  }
  setup without_input() const {
    setup s = *this;
    s.closed_input = true;
    return s;
  }
  setup stdout_to(child_output o) const {
    setup s = *this;
    s.out = o;
    return s;
  }
  setup with_env(std::string entry) const {
    setup s = *this;
    s.env.push_back(std::move(entry));
    return s;
  }
  setup with_system_editor(system_editor e) const {
    setup s = *this;
    s.system = e;
    return s;
  }
  setup with_files_beside(std::vector<std::string> names) const {
    setup s = *this;
    s.beside = std::move(names);
    return s;
  }
  setup with_attributes(attributes a) const {
    setup s = *this;
    s.extended = a;
    return s;
  }
};

const setup plain{};
// An editor known to open its file at the line given as +LINE: the editor
// script under the name vi.
const setup at_lines = plain.with_env("EDITOR={home}/bin/vi");

// One case. In the arguments, the editor script, the environment and the
// expected outputs, {name} stands for the name the program runs under,
// {home} for the home, {devices} for its table and {program} for the
// editor's own path; in the expected outputs and calls, {copy} stands for
// the path of the edited copy, whatever its random name.
struct edit_case {
  const char *name;
  std::vector<std::string> args;
  std::optional<std::string> table;  // the table before; none: no table
  std::string editor;  // what the script does to "$copy" on its call "$n"
  outcome expected;
  left after;
  setup how = plain;
};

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

void write_script(const std::string &path, const std::string &text) {
  write_file(path, text);
  if (chmod(path.c_str(), 0755) != 0) {
    std::perror(path.c_str());
    std::abort();
  }
}

void must(bool ok, const std::string &what) {
  if (!ok) {
    std::perror(what.c_str());
    std::abort();
  }
}

// The editor: it logs its name and arguments, one call a line, then does
// the row's work on the copy, its last argument.
std::string editor_script(const std::string &home, const std::string &work) {
  return "#!/bin/sh\n"
         "umask 022\n"
         "for copy; do :; done\n"
         "printf '%s %s\\n' \"${0##*/}\" \"$*\" >>\"" +
         home + "/calls\"\n" + "n=$(wc -l <\"" + home + "/calls\")\n" + work +
         "\n";
}

constexpr const char *system_editor_path = "/usr/bin/editor";

// The system's editor replaced by file while the value lasts, in a mount
// namespace of this process, so that no mount outlives the test whatever
// becomes of it. A link at its path is followed, and its target covered.
struct editor_stand_in {
  int error = 0;  // of the mount, when it failed
  explicit editor_stand_in(const std::string &file) {
    if (mount(file.c_str(), system_editor_path, nullptr, MS_BIND, nullptr) !=
        0) {
      error = errno;
    }
  }
  ~editor_stand_in() {
    if (error == 0) {
      (void)umount2(system_editor_path, MNT_DETACH);
    }
  }
  editor_stand_in(const editor_stand_in &) = delete;
  editor_stand_in &operator=(const editor_stand_in &) = delete;
};

// Why the system's editor cannot be made what e asks for here, or null. A
// machine without one needs nothing to have none; every other case takes a
// mount namespace of its own, which takes root or CAP_SYS_ADMIN.
const char *system_editor_unavailable(system_editor e) {
  struct stat st {};
  const bool exists = stat(system_editor_path, &st) == 0;
  if (!exists && e == system_editor::not_there) {
    return nullptr;
  }
  if (!exists) {
    return "this machine has no /usr/bin/editor to stand in for";
  }
  static const char *why = [] {
    if (unshare(CLONE_NEWNS) != 0) {
      return "no mount namespace of its own (unshare): that takes root, or "
             "CAP_SYS_ADMIN";
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return "its mounts cannot be made private";
    }
    return static_cast<const char *>(nullptr);
  }();
  return why;
}

// An access control list as the system keeps it in system.posix_acl_access
// and system.posix_acl_default: a version, then entries of a tag, the
// permissions and an id, in order of tag and id. It lets the owner read and
// write, and the owner again (or, with more, read and write), its group,
// the mask and others read.
std::string access_list(bool more = false) {
  constexpr std::uint32_t version = 2;
  constexpr std::uint32_t no_id = 0xffffffff;
  struct entry {
    std::uint16_t tag;
    std::uint16_t permissions;
    std::uint32_t id;
  };
  const entry entries[] = {{0x01, 6, no_id},  // the owner
                           {0x02, static_cast<std::uint16_t>(more ? 6 : 4),
                            geteuid()},        // a user, by id
                           {0x04, 4, no_id},   // the group
                           {0x10, 4, no_id},   // the mask
                           {0x20, 4, no_id}};  // others
  std::string list(reinterpret_cast<const char *>(&version), sizeof version);
  for (const entry &e : entries) {
    list.append(reinterpret_cast<const char *>(&e), sizeof e);
  }
  return list;
}

// The extended attributes of the file at path, by name.
std::map<std::string, std::string> attributes_of(const std::string &path) {
  std::map<std::string, std::string> found;
  char names[65536];
  const ssize_t size = listxattr(path.c_str(), names, sizeof names);
  for (const char *name = names; size > 0 && name < names + size;
       name += std::strlen(name) + 1) {
    char value[65536];
    const ssize_t length = getxattr(path.c_str(), name, value, sizeof value);
    found[name] = length < 0
                      ? "(unread)"
                      : std::string(value, static_cast<std::size_t>(length));
  }
  return found;
}

// Gives the file a user attribute, holding a NUL byte, and, unless it has
// one already from its directory, the access control list. Returns why
// that cannot be done here, or null.
const char *give_attributes(const std::string &path, attributes a) {
  const std::string value = std::string("kept\0whole", 10);
  if (setxattr(path.c_str(), "user.kova-test", value.data(), value.size(), 0) !=
      0) {
    return "the file system keeps no user attributes";
  }
  const std::string list = access_list(a == attributes::own);
  if (a != attributes::inherited &&
      setxattr(path.c_str(), "system.posix_acl_access", list.data(),
               list.size(), 0) != 0) {
    return "the file system keeps no access control lists";
  }
  if (attributes_of(path).count("system.posix_acl_access") == 0) {
    return "the file has no access control list";
  }
  return nullptr;
}

std::string expand_all(const std::string &text, const std::string &name,
                       const std::string &home) {
  return replace_all(expand(text, name, home), "{program}", program);
}

// The owner and group of a table that root gives away.
constexpr uid_t other_owner = 1234;
constexpr gid_t other_group = 5678;

// The command that runs a program as the user nobody, from root.
std::vector<std::string> as_nobody() {
  return {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
          "--clear-groups", "--"};
}

// Why the program cannot be run as nobody here, or null: there is no
// setpriv, the ids cannot be taken (in a user namespace that maps no
// other ids), or nobody may not reach the program where it lies. Tried
// once.
const char *cannot_run_as_nobody() {
  static const std::string why = [] {
    if (access("/usr/bin/setpriv", X_OK) != 0) {
      return std::string("no setpriv for root");
    }
    invocation how;
    how.prefix = as_nobody();
    how.args = {"--version"};
    const outcome o = run_program(program, how);
    return o.status == 0 ? std::string()
                         : "nobody cannot run the program here: " +
                               o.err.substr(0, o.err.find('\n'));
  }();
  return why.empty() ? nullptr : why.c_str();
}

void run_case(const edit_case &row) {
  SCOPED_TRACE(row.name);
  const setup &how = row.how;
  if (how.foreign_owner || how.foreign_group) {
    const auto why = how.foreign_owner
                         ? cannot_give_away(other_owner, other_group)
                         : cannot_give_away(geteuid(), other_group);
    if (why) {
      std::cout << "skipped \"" << row.name << "\": " << *why << "\n";
      return;
    }
  }
  if (how.out == child_output::closed) {
    if (const char *why = closed_output_taken()) {
      std::cout << "skipped \"" << row.name << "\": " << why << "\n";
      return;
    }
  }
  invocation run;
  const char *cannot = how.system == system_editor::as_it_is
                           ? nullptr
                           : system_editor_unavailable(how.system);
  if (cannot != nullptr) {
    std::cout << "skipped \"" << row.name << "\": " << cannot << "\n";
    return;
  }
  run.prefix = how.prefix;
  if (how.where == layout::read_only && geteuid() == 0) {
    // Root writes any directory: the run drops to nobody.
    if (const char *why = cannot_run_as_nobody()) {
      std::cout << "skipped \"" << row.name << "\": " << why << "\n";
      return;
    }
    run.prefix = as_nobody();
  }
  const temp_dir home;
  const std::string name = invoked_name(program, run);
  const std::string etc = home.path + "/etc";
  const std::string devices = devices_path(home.path);
  // The directory of the file the table's path names.
  const std::string dir = how.where == layout::link ? home.path + "/data" : etc;
  const std::string file = dir + "/Devices";
  if (how.where != layout::no_etc) {
    must(mkdir(etc.c_str(), 0755) == 0, etc);
  }
  if (how.where == layout::link) {
    must(mkdir(dir.c_str(), 0755) == 0, dir);
    must(symlink("../data/Devices", devices.c_str()) == 0, devices);
  }
  if (how.extended == attributes::inherited ||
      how.extended == attributes::own) {
    const std::string list = access_list();
    if (setxattr(dir.c_str(), "system.posix_acl_default", list.data(),
                 list.size(), 0) != 0) {
      std::cout << "skipped \"" << row.name
                << "\": no default access control list on " << dir << ": "
                << std::strerror(errno) << "\n";
      return;
    }
  }
  if (row.table) {
    write_file(file, *row.table);
    must(chmod(file.c_str(), how.mode) == 0, file);
    if (how.foreign_owner) {
      must(chown(file.c_str(), other_owner, other_group) == 0, file);
    }
    // Where ids other than its own are not mapped, root cannot give them.
    if (how.foreign_group && chown(file.c_str(), geteuid(), other_group) != 0) {
      std::cout << "skipped \"" << row.name
                << "\": chown to group 5678: " << std::strerror(errno) << "\n";
      return;
    }
  }
  if (how.extended != attributes::none) {
    const char *cannot = give_attributes(file, how.extended);
    if (cannot != nullptr) {
      std::cout << "skipped \"" << row.name << "\": " << cannot << "\n";
      return;
    }
  }
  write_script(
      home.path + "/editor",
      editor_script(home.path, expand_all(row.editor, name, home.path)));
  must(mkdir((home.path + "/bin").c_str(), 0755) == 0, "bin");
  for (const char *alias : {"vi", "vim.basic", "nano", "emacs", "ed"}) {
    const std::string link = home.path + "/bin/" + alias;
    must(symlink("../editor", link.c_str()) == 0, link);
  }
  if (how.source) {
    write_file(home.path + "/source", *how.source);
  }
  for (const std::string &other : how.beside) {
    const std::string path = dir + "/" + other;
    if (other.back() == '/') {
      must(mkdir(path.c_str(), 0755) == 0, path);
      write_file(path + "in", "earlier\n");
    } else {
      write_file(path, "earlier\n");
    }
  }
  if (how.where == layout::read_only) {
    must(chmod(home.path.c_str(), 0755) == 0, home.path);
    must(chmod(etc.c_str(), 0555) == 0, etc);
  }
  struct stat before {};
  const bool existed = stat(file.c_str(), &before) == 0;
  const std::map<std::string, std::string> attributes_before =
      attributes_of(file);

  run.home =
      how.where == layout::foreign_home ? home.path + "/elsewhere" : home.path;
  for (const std::string &arg : row.args) {
    run.args.push_back(expand_all(arg, name, home.path));
  }
  run.env = {"EDITOR=" + home.path + "/editor", "VISUAL="};
  for (const std::string &entry : how.env) {
    const std::string e = expand_all(entry, name, home.path);
    const std::string key = e.substr(0, e.find('='));
    run.env.erase(std::remove_if(run.env.begin(), run.env.end(),
                                 [&](const std::string &old) {
                                   return old.substr(0, old.find('=')) == key;
                                 }),
                  run.env.end());
    run.env.push_back(e);
  }
  run.typed = how.typed;
  run.input = how.input;
  run.closed_input = how.closed_input;
  run.out = how.out;
  std::optional<editor_stand_in> stand_in;
  if (how.system != system_editor::as_it_is) {
    // A file that cannot be run, not even by root, stands in for none.
    const std::string none = home.path + "/not-an-editor";
    write_file(none, "");
    const std::string file =
        how.system == system_editor::stand_in ? home.path + "/editor" : none;
    stand_in.emplace(file);
    ASSERT_EQ(stand_in->error, 0)
        << "mount --bind " << file << " " << system_editor_path << ": "
        << std::strerror(stand_in->error);
  }
  const mode_t old_umask = umask(how.umask_bits);
  outcome got = run_program(program, run);
  (void)umask(old_umask);
  stand_in.reset();
  if (how.where == layout::read_only) {
    (void)chmod(etc.c_str(), 0755);
  }
  got.out = name_copies(got.out);
  got.err = name_copies(got.err);
  outcome expected = row.expected;
  expected.out = expand_all(expected.out, name, home.path);
  expected.err = expand_all(expected.err, name, home.path);
  EXPECT_EQ(got, expected);

  // The table.
  struct stat now {};
  const bool exists = stat(file.c_str(), &now) == 0;
  const left &want = row.after;
  if (want.table == fate::kept) {
    EXPECT_EQ(exists, existed);
    if (exists && existed) {
      EXPECT_TRUE(same_bytes(read_file(file).value_or(""), *row.table));
      EXPECT_EQ(now.st_ino, before.st_ino);
      EXPECT_EQ(now.st_mtim.tv_sec, before.st_mtim.tv_sec);
      EXPECT_EQ(now.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    }
  } else {
    EXPECT_TRUE(exists);
    EXPECT_TRUE(same_bytes(read_file(file).value_or(""), want.after));
    if (existed) {
      EXPECT_EQ(now.st_ino == before.st_ino, want.table == fate::rewritten);
    }
  }
  if (exists && how.extended != attributes::none) {
    EXPECT_EQ(attributes_of(file), attributes_before);
  }
  if (exists) {
    EXPECT_EQ(now.st_mode & 07777, existed ? before.st_mode & 07777 : 0644U);
    EXPECT_EQ(now.st_uid, existed ? before.st_uid : geteuid());
    EXPECT_EQ(now.st_gid, existed ? before.st_gid : getegid());
  }
  if (how.where == layout::link) {
    struct stat link {};
    EXPECT_EQ(lstat(devices.c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    char target[64] = {};
    EXPECT_EQ(readlink(devices.c_str(), target, sizeof target - 1),
              static_cast<ssize_t>(sizeof "../data/Devices" - 1));
    EXPECT_STREQ(target, "../data/Devices");
    EXPECT_EQ(listing(etc), std::vector<std::string>{"Devices"});
  }

  // Nothing else in the table's directory but the copy kept.
  std::vector<std::string> files;
  if (exists) {
    files.emplace_back("Devices");
  }
  if (want.copy) {
    files.push_back(std::string(copy_marker) + "XXXXXX");
  }
  for (const std::string &other : want.others) {
    files.push_back(other.back() == '/' ? other.substr(0, other.size() - 1)
                                        : other);
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(listing(dir), files);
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

  std::vector<std::string> calls;
  for (const std::string &call : want.calls) {
    calls.push_back(expand_all(call, name, home.path));
  }
  EXPECT_EQ(lines_of(name_copies(read_file(home.path + "/calls").value_or(""))),
            calls);
  if (want.second) {
    EXPECT_EQ(read_file(home.path + "/second").value_or(""),
              expand_all(*want.second, name, home.path));
  }
}

void run_cases(const std::vector<edit_case> &cases) {
  for (const edit_case &row : cases) {
    run_case(row);
  }
}

const std::string one = "tty1 a p 1\n";
const std::string two = one + "tty2 b q 2\n";
const std::string broken = one + "tty3 c\n";
const std::string add_entry = "printf 'tty2 b q 2\\n' >>\"$copy\"";
const std::string break_it = "printf 'tty3 c\\n' >>\"$copy\"";
const std::string broken_report =
    "{devices}:2: error: entry has no port field\n"
    "{devices}: 2 entries, 1 error: every lookup fails\n";
const std::string copy_kept_message =
    "{name}: {devices}: not installed; the edited copy is kept in {copy}\n";
const std::string not_installed =
    "{name}: {devices}: not installed: the check failed\n";

// The question asked of an edit that did not pass.
std::string what_now(bool at_line = true, bool every_lookup_fails = true) {
  return std::string("  e  edit again") +
         (at_line ? ", at the first problem" : "") +
         "\n"
         "  x  exit without installing, the edited copy removed\n"
         "  Q  install anyway" +
         (every_lookup_fails ? ": every lookup will then fail" : "") +
         "\nWhat now? ";
}

// A literal's bytes, NUL bytes included.
template <std::size_t size>
std::string bytes(const char (&literal)[size]) {
  return std::string(literal, size - 1);
}

TEST(DevicesEditTest, InstallsAGoodEditInPlaceOfTheTable) {
  run_cases({
      {"unchanged",
       {},
       one,
       "",
       {0, "{devices}: unchanged\n", ""},
       kept({"editor {copy}"})},
      {"an entry added",
       {},
       one,
       add_entry,
       {0, "{devices}: 2 entries, OK\n", ""},
       replaced(two, {"editor {copy}"})},
      {"the mode kept",
       {},
       one,
       add_entry,
       {0, "{devices}: 2 entries, OK\n", ""},
       replaced(two, {"editor {copy}"}),
       plain.with_mode(0640)},
      {"a table that nobody may write is replaced, and stays so",
       {},
       one,
       add_entry,
       {0, "{devices}: 2 entries, OK\n", ""},
       replaced(two, {"editor {copy}"}),
       plain.with_mode(0444)},
      {"the owner and group kept",
       {},
       one,
       add_entry,
       {0, "{devices}: 2 entries, OK\n", ""},
       replaced(two, {"editor {copy}"}),
       plain.with_mode(0640).owned_by_another()},
      {"the group kept, when the owner is the caller",
       {},
       one,
       add_entry,
       {0, "{devices}: 2 entries, OK\n", ""},
       replaced(two, {"editor {copy}"}),
       plain.with_mode(0640).in_another_group()},
      {"the copy starts as the table",
       {},
       two,
       "grep -v tty1 \"$copy\" >\"{home}/kept\" && cat \"{home}/kept\" "
       ">\"$copy\"",
       {0, "{devices}: 1 entry, OK\n", ""},
       replaced("tty2 b q 2\n", {"editor {copy}"})},
      {"an editor that replaces the copy by a rename",
       {},
       one,
       "printf 'tty9 z z 9\\n' >\"$copy.new\" && mv \"$copy.new\" \"$copy\"",
       {0, "{devices}: 1 entry, OK\n", ""},
       replaced("tty9 z z 9\n", {"editor {copy}"})},
      {"quiet",
       {"-q"},
       one,
       add_entry,
       {0, "", ""},
       replaced(two, {"editor {copy}"})},
      {"a warning does not stop the install",
       {},
       one,
       "printf 'tty2 b q 9k6\\n' >>\"$copy\"",
       {0,
        "{devices}:2:10: warning: speed '9k6' is not a plain decimal "
        "integer: the lookup prints 9\n"
        "{devices}: 2 entries, 1 warning\n",
        ""},
       replaced(one + "tty2 b q 9k6\n", {"editor {copy}"})},
      {"a symbolic link stays, and the file it names is replaced",
       {},
       one,
       add_entry,
       {0, "{devices}: 2 entries, OK\n", ""},
       replaced(two, {"editor {copy}"}),
       plain.at(layout::link)},
      {"a symbolic link, unchanged",
       {},
       one,
       "",
       {0, "{devices}: unchanged\n", ""},
       kept({"editor {copy}"}),
       plain.at(layout::link)},
      {"a missing table is created, 0644 whatever the umask",
       {},
       std::nullopt,
       add_entry,
       {0, "{devices}: 1 entry, OK\n", ""},
       replaced("tty2 b q 2\n", {"editor {copy}"}),
       plain.under_umask(077)},
      {"a missing table left empty is not created",
       {},
       std::nullopt,
       "",
       {0, "{devices}: unchanged\n", ""},
       kept({"editor {copy}"})},
      {"a missing link target is created where the link points",
       {},
       std::nullopt,
       add_entry,
       {0, "{devices}: 1 entry, OK\n", ""},
       replaced("tty2 b q 2\n", {"editor {copy}"}),
       plain.at(layout::link)},
      {"the table given with -f, not KOVA_HOME's",
       {"-f", "{devices}"},
       one,
       add_entry,
       {0, "{devices}: 2 entries, OK\n", ""},
       replaced(two, {"editor {copy}"}),
       plain.at(layout::foreign_home)},
      {"no directory for the table",
       {},
       std::nullopt,
       add_entry,
       trouble("{home}/etc: No such file or directory"),
       kept(),
       plain.at(layout::no_etc)},
      {"a directory the program may not write",
       {},
       one,
       add_entry,
       trouble("{home}/etc: Permission denied"),
       kept(),
       plain.at(layout::read_only)},
  });
}

TEST(DevicesEditTest, AsksWhatNowOfAnEditThatFailsTheCheck) {
  const std::string mend =
      "if [ \"$n\" -eq 1 ]; then " + break_it +
      "; else printf 'tty1 a p 1\\ntty2 b q 2\\n' >\"$copy\"; fi";
  run_cases({
      {"without a terminal, the copy is kept",
       {},
       one,
       break_it,
       {1, broken_report, copy_kept_message},
       copy_kept(broken, {"editor {copy}"})},
      {"x removes the copy",
       {},
       one,
       break_it,
       {1, broken_report, what_now()},
       kept({"editor {copy}"}),
       plain.typing("x\n")},
      {"Q installs it anyway",
       {},
       one,
       break_it,
       {0, broken_report, what_now()},
       replaced(broken, {"editor {copy}"}),
       plain.typing("Q\n")},
      {"e opens the editor again at the first problem, and the mended copy "
       "is installed",
       {},
       one,
       mend,
       {0, broken_report + "{devices}: 2 entries, OK\n", what_now()},
       replaced(two, {"vi {copy}", "vi +2 {copy}"}),
       at_lines.typing("e\n")},
      {"e until it passes, each time at the new first problem",
       {},
       one,
       "case $n in\n"
       "1) printf 'tty1 a p 1\\ntty3 c\\n' >\"$copy\" ;;\n"
       "2) printf 'tty1 a p 1\\ntty2 b q 2\\ntty3 c\\n' >\"$copy\" ;;\n"
       "*) printf 'tty1 a p 1\\ntty2 b q 2\\n' >\"$copy\" ;;\n"
       "esac",
       {0,
        broken_report + "{devices}:3: error: entry has no port field\n"
                        "{devices}: 3 entries, 1 error: every lookup fails\n"
                        "{devices}: 2 entries, OK\n",
        what_now() + what_now()},
       replaced(two, {"vi {copy}", "vi +2 {copy}", "vi +3 {copy}"}),
       at_lines.typing("e\ne\n")},
      {"e, and the copy put back as the table was, is unchanged",
       {},
       one,
       "if [ \"$n\" -eq 1 ]; then " + break_it +
           "; else printf 'tty1 a p 1\\n' >\"$copy\"; fi",
       {0, broken_report + "{devices}: unchanged\n", what_now()},
       kept({"vi {copy}", "vi +2 {copy}"}),
       at_lines.typing("e\n")},
      {"a problem without a line opens the editor where it likes",
       {},
       one,
       "if [ \"$n\" -eq 1 ]; then : >\"$copy\"; else " + add_entry + "; fi",
       {0,
        "{devices}: error: the table has no entries\n"
        "{devices}: 0 entries, 1 error: every lookup fails\n"
        "{devices}: 1 entry, OK\n",
        what_now(false)},
       replaced("tty2 b q 2\n", {"editor {copy}", "editor {copy}"}),
       plain.typing("e\n")},
      {"any other answer asks again",
       {},
       one,
       break_it,
       {1, broken_report,
        what_now() + what_now() + what_now() + what_now() + what_now() +
            what_now()},
       kept({"editor {copy}"}),
       plain.typing("y\nX\nq\nx \n\nx\n")},
      {"the rest of a long answer is no answer",
       {},
       one,
       break_it,
       {0, broken_report, what_now() + what_now()},
       replaced(broken, {"editor {copy}"}),
       plain.typing(std::string(63, '?') + "x\nQ\n")},
      {"the end of input is x",
       {},
       one,
       break_it,
       {1, broken_report, what_now() + "\n"},
       kept({"editor {copy}"}),
       plain.typing("\x04")},
      {"an answer cut short by the end of input is still an answer",
       {},
       one,
       break_it,
       {1, broken_report, what_now()},
       kept({"editor {copy}"}),
       plain.typing("x\x04\x04")},
      {"a long answer cut short by the end of input is no answer",
       {},
       one,
       break_it,
       {1, broken_report, what_now() + what_now() + "\n"},
       kept({"editor {copy}"}),
       plain.typing(std::string(70, '?') + "\x04\x04")},
      {"an answer that starts with a NUL byte is no answer",
       {},
       one,
       break_it,
       {1, broken_report, what_now() + what_now()},
       kept({"editor {copy}"}),
       plain.typing(bytes("\0Q\nx\n"))},
      {"input at a terminal, and messages not: nothing is asked",
       {},
       one,
       break_it,
       {1, broken_report, ""},
       copy_kept(broken, {"editor {copy}"}),
       plain.typing("Q\n").run_under(
           {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>/dev/null"})},
      {"messages at a terminal, and input not: nothing is asked",
       {},
       one,
       break_it,
       {1, broken_report, copy_kept_message},
       copy_kept(broken, {"editor {copy}"}),
       plain.typing("Q\n").run_under(
           {"/bin/sh", "-c", "exec \"$0\" \"$@\" </dev/null"})},
      {"the end of input after a wrong answer is x",
       {},
       one,
       break_it,
       {1, broken_report, what_now() + what_now() + "\n"},
       kept({"editor {copy}"}),
       plain.typing("no\n\x04")},
      {"strict refuses a warning, without a terminal",
       {"-s"},
       one,
       "printf 'tty2 b q 9k6\\n' >>\"$copy\"",
       {1,
        "{devices}:2:10: warning: speed '9k6' is not a plain decimal "
        "integer: the lookup prints 9\n"
        "{devices}: 2 entries, 1 warning, taken as errors\n",
        copy_kept_message},
       copy_kept(one + "tty2 b q 9k6\n", {"editor {copy}"})},
      {"strict asks of a warning, which leaves lookups working",
       {"-s"},
       one,
       "if [ \"$n\" -eq 1 ]; then printf 'tty2 b q 9k6\\n' >>\"$copy\"; "
       "else printf 'tty3 c r 3\\n' >>\"$copy\"; fi",
       {1,
        "{devices}:2:10: warning: speed '9k6' is not a plain decimal "
        "integer: the lookup prints 9\n"
        "{devices}: 2 entries, 1 warning, taken as errors\n"
        "{devices}:2:10: warning: speed '9k6' is not a plain decimal "
        "integer: the lookup prints 9\n"
        "{devices}: 3 entries, 1 warning, taken as errors\n",
        what_now(true, false) + what_now(true, false)},
       kept({"vi {copy}", "vi +2 {copy}"}),
       at_lines.typing("e\nx\n")},
      {"quiet asks too",
       {"-q"},
       one,
       break_it,
       {1, "{devices}:2: error: entry has no port field\n", what_now()},
       kept({"editor {copy}"}),
       plain.typing("x\n")},
  });
}

TEST(DevicesEditTest, RunsTheEditorTheUserChose) {
  run_cases({
      {"an editor given with its arguments",
       {},
       one,
       add_entry,
       {0, "{devices}: 2 entries, OK\n", ""},
       replaced(two, {"editor --flag -x {copy}"}),
       plain.with_env("EDITOR={home}/editor --flag -x")},
      {"VISUAL before EDITOR",
       {},
       one,
       add_entry,
       {0, "{devices}: 2 entries, OK\n", ""},
       replaced(two, {"editor visual {copy}"}),
       plain.with_env("VISUAL={home}/editor visual")
           .with_env("EDITOR={home}/editor editor")},
      {"an empty VISUAL is no choice",
       {},
       one,
       add_entry,
       {0, "{devices}: 2 entries, OK\n", ""},
       replaced(two, {"editor editor {copy}"}),
       plain.with_env("EDITOR={home}/editor editor")},
      {"the editor failing keeps the copy",
       {},
       one,
       add_entry + "; exit 3",
       {2, "",
        "{name}: {home}/editor: the editor failed with status 3\n" +
            copy_kept_message},
       copy_kept(two, {"editor {copy}"})},
      {"the editor killed",
       {},
       one,
       add_entry + "; kill -KILL $$",
       {2, "",
        "{name}: {home}/editor: the editor was killed by signal 9\n" +
            copy_kept_message},
       copy_kept(two, {"editor {copy}"})},
      {"the editor ended by another signal",
       {},
       one,
       add_entry + "; kill -TERM $$",
       {2, "",
        "{name}: {home}/editor: the editor was killed by signal 15\n" +
            copy_kept_message},
       copy_kept(two, {"editor {copy}"})},
      {"the editor failing, the copy unchanged, leaves no copy",
       {},
       one,
       "exit 3",
       trouble("{home}/editor: the editor failed with status 3"),
       kept({"editor {copy}"})},
      {"the editor killed, the copy unchanged, leaves no copy",
       {},
       one,
       "kill -TERM $$",
       trouble("{home}/editor: the editor was killed by signal 15"),
       kept({"editor {copy}"})},
      {"an editor that removes its copy",
       {},
       one,
       "rm \"$copy\"",
       trouble("{copy}: No such file or directory"),
       kept({"editor {copy}"})},
      {"an editor that removes its copy and fails",
       {},
       one,
       "rm \"$copy\"; exit 1",
       {2, "",
        "{name}: {home}/editor: the editor failed with status 1\n"
        "{name}: {copy}: No such file or directory\n"},
       kept({"editor {copy}"})},
      {"the editor failing on its second call",
       {},
       one,
       "if [ \"$n\" -eq 1 ]; then " + break_it + "; else exit 1; fi",
       {2, broken_report,
        what_now() +
            "{name}: {home}/bin/vi: the editor failed with status 1\n" +
            copy_kept_message},
       copy_kept(broken, {"vi {copy}", "vi +2 {copy}"}),
       at_lines.typing("e\n")},
  });
}

TEST(DevicesEditTest, OpensTheEditorAtTheProblemOnlyWhereItTakesALine) {
  const std::string mend =
      "if [ \"$n\" -eq 1 ]; then " + break_it +
      "; else printf 'tty1 a p 1\\ntty2 b q 2\\n' >\"$copy\"; fi";
  const outcome mended{0, broken_report + "{devices}: 2 entries, OK\n",
                       what_now()};
  const auto editing_with = [](const std::string &editor) {
    return plain.with_env("EDITOR=" + editor)
        .with_env(std::string("PATH={home}/bin:") + std::getenv("PATH"))
        .typing("e\n");
  };
  run_cases({
      {"vi by its name alone",
       {},
       one,
       mend,
       mended,
       replaced(two, {"vi {copy}", "vi +2 {copy}"}),
       editing_with("vi")},
      {"vim.basic is vim",
       {},
       one,
       mend,
       mended,
       replaced(two, {"vim.basic {copy}", "vim.basic +2 {copy}"}),
       editing_with("{home}/bin/vim.basic")},
      {"nano",
       {},
       one,
       mend,
       mended,
       replaced(two, {"nano {copy}", "nano +2 {copy}"}),
       editing_with("{home}/bin/nano")},
      {"emacs with arguments of its own, after blanks",
       {},
       one,
       mend,
       mended,
       replaced(two, {"emacs -nw {copy}", "emacs -nw +2 {copy}"}),
       editing_with(" \t{home}/bin/emacs -nw")},
      {"ed, which would take +2 for a file name",
       {},
       one,
       mend,
       mended,
       replaced(two, {"ed {copy}", "ed {copy}"}),
       editing_with("{home}/bin/ed")},
      {"an editor of a name not known",
       {},
       one,
       mend,
       mended,
       replaced(two, {"editor {copy}", "editor {copy}"}),
       editing_with("{home}/editor")},
      {"a known name as an argument, not the editor's",
       {},
       one,
       mend,
       mended,
       replaced(two, {"editor vi {copy}", "editor vi {copy}"}),
       editing_with("{home}/editor vi")},
  });
}

// With neither VISUAL nor EDITOR, the editor is the system's choice,
// /usr/bin/editor, where it can be run, else vi.
TEST(DevicesEditTest, RunsTheSystemsEditorWhenTheUserChoseNone) {
  const std::string path =
      std::string("PATH={home}/bin:") + std::getenv("PATH");
  run_cases({
      {"the system's editor when neither is set",
       {},
       one,
       add_entry,
       {0, "{devices}: 2 entries, OK\n", ""},
       replaced(two, {"editor {copy}"}),
       plain.with_env("EDITOR=").with_env(path).with_system_editor(
           system_editor::stand_in)},
      {"the system's editor when neither is in the environment at all",
       {},
       one,
       add_entry,
       {0, "{devices}: 2 entries, OK\n", ""},
       replaced(two, {"editor {copy}"}),
       plain.with_env("EDITOR")
           .with_env("VISUAL")
           .with_env(path)
           .with_system_editor(system_editor::stand_in)},
      {"the system's editor failing",
       {},
       one,
       add_entry + "; exit 4",
       {2, "",
        "{name}: /usr/bin/editor: the editor failed with status 4\n" +
            copy_kept_message},
       copy_kept(two, {"editor {copy}"}),
       plain.with_env("EDITOR=").with_env(path).with_system_editor(
           system_editor::stand_in)},
      {"vi when neither is set and the system has no editor",
       {},
       one,
       add_entry,
       {0, "{devices}: 2 entries, OK\n", ""},
       replaced(two, {"vi {copy}"}),
       plain.with_env("EDITOR=").with_env(path).with_system_editor(
           system_editor::not_there)},
      {"vi when neither is in the environment at all",
       {},
       one,
       add_entry,
       {0, "{devices}: 2 entries, OK\n", ""},
       replaced(two, {"vi {copy}"}),
       plain.with_env("EDITOR")
           .with_env("VISUAL")
           .with_env(path)
           .with_system_editor(system_editor::not_there)},
  });
}

// What earlier runs left beside the table: a new table that a killed
// install did not rename goes, and a copy that an edit kept is named, each
// time, since it may hold a user's work.
TEST(DevicesEditTest, NamesWhatEarlierRunsLeft) {
  const std::string removed =
      "{name}: {devices}: removed {home}/etc/.Devices.new-old-01, left by an "
      "install that was killed\n";
  const std::string named =
      "{name}: {devices}: the copy of an earlier edit is kept in "
      "{home}/etc/Devices.edit-old-01\n";
  const std::vector<std::string> both = {".Devices.new-old-01",
                                         "Devices.edit-old-01"};
  run_cases({
      {"a new table that a killed install left",
       {"-i", "{home}/source"},
       one,
       "exit 9",
       {0, "{home}/source: 2 entries, OK\n", removed},
       replaced(two),
       plain.with_source(two).with_files_beside({".Devices.new-old-01"})},
      {"a copy that an earlier edit kept",
       {"-i", "{home}/source"},
       one,
       "exit 9",
       {0, "{home}/source: 2 entries, OK\n", named},
       leaving(replaced(two), {"Devices.edit-old-01"}),
       plain.with_source(two).with_files_beside({"Devices.edit-old-01"})},
      {"both, before an edit",
       {},
       one,
       add_entry,
       {0, "{devices}: 2 entries, OK\n", removed + named},
       leaving(replaced(two, {"editor {copy}"}), {"Devices.edit-old-01"}),
       plain.with_files_beside(both)},
      {"both, before a dry run of --fix",
       {"--fix", "-n"},
       one,
       "exit 9",
       {0, "{devices}: 1 entry, OK\n", removed + named},
       leaving(kept(), {"Devices.edit-old-01"}),
       plain.with_files_beside(both)},
      {"both, beside the file that a link names",
       {"-i", "{home}/source"},
       one,
       "exit 9",
       {0, "{home}/source: 2 entries, OK\n",
        replace_all(removed + named, "{home}/etc/", "{home}/etc/../data/")},
       leaving(replaced(two), {"Devices.edit-old-01"}),
       plain.with_source(two).at(layout::link).with_files_beside(both)},
      {"names that are not theirs",
       {"-i", "{home}/source"},
       one,
       "exit 9",
       {0, "{home}/source: 2 entries, OK\n", ""},
       leaving(
           replaced(two),
           {".Devices.new-old-012", ".Devices.new-old-0", ".Devices.new-",
            "Devices.edit-old-012", "Devices.edit-", ".Other.new-old-01",
            "Other.edit-old-01", ".Devices.edit-old-01", "Devices.new-old-01"}),
       plain.with_source(two).with_files_beside(
           {".Devices.new-old-012", ".Devices.new-old-0", ".Devices.new-",
            "Devices.edit-old-012", "Devices.edit-", ".Other.new-old-01",
            "Other.edit-old-01", ".Devices.edit-old-01",
            "Devices.new-old-01"})},
      {"a new table's name that cannot be removed stops the run",
       {"-i", "{home}/source"},
       one,
       "exit 9",
       trouble("{home}/etc/.Devices.new-old-01: Is a directory"),
       leaving(kept(), {".Devices.new-old-01/"}),
       plain.with_source(two).with_files_beside({".Devices.new-old-01/"})},
  });
}

// Extended attributes, an access control list among them, are the table's,
// and the new table has them too, however it is made.
TEST(DevicesEditTest, KeepsTheTablesExtendedAttributes) {
  run_cases({
      {"an edit",
       {},
       one,
       add_entry,
       {0, "{devices}: 2 entries, OK\n", ""},
       replaced(two, {"editor {copy}"}),
       plain.with_attributes(attributes::given)},
      {"-i",
       {"-i", "{home}/source"},
       one,
       "exit 9",
       {0, "{home}/source: 2 entries, OK\n", ""},
       replaced(two),
       plain.with_source(two).with_attributes(attributes::given)},
      {"--fix",
       {"--fix"},
       "tty1 a p 1\r\n",
       "exit 9",
       {0,
        "{devices}:1: fixed: removed the carriage return of a CRLF line end\n"
        "{devices}: 1 entry, OK\n",
        ""},
       replaced(one),
       plain.with_attributes(attributes::given)},
      {"through a symbolic link",
       {"-i", "{home}/source"},
       one,
       "exit 9",
       {0, "{home}/source: 2 entries, OK\n", ""},
       replaced(two),
       plain.with_source(two)
           .at(layout::link)
           .with_attributes(attributes::given)},
      {"a list its directory gives every new file",
       {"-i", "{home}/source"},
       one,
       "exit 9",
       {0, "{home}/source: 2 entries, OK\n", ""},
       replaced(two),
       plain.with_source(two).with_attributes(attributes::inherited)},
      {"a list of its own, where its directory gives another",
       {"-i", "{home}/source"},
       one,
       "exit 9",
       {0, "{home}/source: 2 entries, OK\n", ""},
       replaced(two),
       plain.with_source(two).with_attributes(attributes::own)},
  });
}

TEST(DevicesEditTest, NeverOverwritesAChangeItDidNotSee) {
  const std::string changed =
      "{name}: {devices}: the table was changed by someone else since it was "
      "read: nothing installed\n";
  run_cases({
      {"the table replaced during the edit",
       {},
       one,
       "printf 'tty9 z z 9\\n' >\"{home}/other\" && mv \"{home}/other\" "
       "\"{devices}\"; " +
           add_entry,
       {1, "{devices}: 2 entries, OK\n", changed + copy_kept_message},
       {fate::replaced,
        "tty9 z z 9\n",
        two,
        {"editor {copy}"},
        std::nullopt,
        {}}},
      {"the table written in place during the edit",
       {},
       one,
       "printf 'tty9 z z 9\\n' >>\"{devices}\"; " + add_entry,
       {1, "{devices}: 2 entries, OK\n", changed + copy_kept_message},
       rewritten(one + "tty9 z z 9\n", two, {"editor {copy}"})},
      {"a missing table created during the edit",
       {},
       std::nullopt,
       "printf 'tty9 z z 9\\n' >\"{devices}\"; " + add_entry,
       {1, "{devices}: 1 entry, OK\n", changed + copy_kept_message},
       {fate::replaced,
        "tty9 z z 9\n",
        "tty2 b q 2\n",
        {"editor {copy}"},
        std::nullopt,
        {}}},
      {"a second change while the edit holds the lock fails at once",
       {},
       one,
       "\"{program}\" -i \"{home}/source\" >\"{home}/second\" 2>&1; "
       "echo \"status $?\" >>\"{home}/second\"",
       {0, "{devices}: unchanged\n", ""},
       with_second(kept({"editor {copy}"}),
                   "{program}: {devices}: the table is being changed: another "
                   "edit holds the lock of {home}/etc\n"
                   "status 2\n"),
       plain.with_source(two)},
      {"so does a second edit, which runs no editor",
       {},
       one,
       "[ \"$n\" -eq 1 ] || exit 9; \"{program}\" >\"{home}/second\" 2>&1; "
       "echo \"status $?\" >>\"{home}/second\"",
       {0, "{devices}: unchanged\n", ""},
       with_second(kept({"editor {copy}"}),
                   "{program}: {devices}: the table is being changed: another "
                   "edit holds the lock of {home}/etc\n"
                   "status 2\n")},
  });
}

TEST(DevicesEditTest, InstallsAFileOrAPipeOnceItPassesTheCheck) {
  const std::string many = [] {
    std::string table;
    for (int i = 0; i < 20000; ++i) {
      table += "tty" + std::to_string(i) + " s" + std::to_string(i) + " p 1\n";
    }
    return table;
  }();
  run_cases({
      {"a file",
       {"-i", "{home}/source"},
       one,
       "exit 9",
       {0, "{home}/source: 2 entries, OK\n", ""},
       replaced(two),
       plain.with_source(two)},
      {"a file, the mode and owner kept",
       {"--install={home}/source"},
       one,
       "exit 9",
       {0, "{home}/source: 2 entries, OK\n", ""},
       replaced(two),
       plain.with_source(two).with_mode(0640).owned_by_another()},
      {"standard input",
       {"-i", "-"},
       one,
       "exit 9",
       {0, "<stdin>: 2 entries, OK\n", ""},
       replaced(two),
       plain.piping(two)},
      {"standard input larger than a pipe holds",
       {"-i", "-"},
       one,
       "exit 9",
       {0, "<stdin>: 20000 entries, OK\n", ""},
       replaced(many),
       plain.piping(many)},
      {"the same bytes leave the table untouched",
       {"-i", "-"},
       one,
       "exit 9",
       {0, "<stdin>: 1 entry, OK\n{devices}: unchanged\n", ""},
       kept(),
       plain.piping(one)},
      {"an empty source fails the check",
       {"-i", "-"},
       one,
       "exit 9",
       {1,
        "<stdin>: error: the table has no entries\n"
        "<stdin>: 0 entries, 1 error: every lookup fails\n",
        not_installed},
       kept(),
       plain.piping("")},
      {"standard input at its end at once",
       {"-i", "-"},
       one,
       "exit 9",
       {1,
        "<stdin>: error: the table has no entries\n"
        "<stdin>: 0 entries, 1 error: every lookup fails\n",
        not_installed},
       kept()},
      {"a broken source is reported under its name, with its own line "
       "numbers",
       {"-i", "{home}/source"},
       two,
       "exit 9",
       {1, replace_all(broken_report, "{devices}", "{home}/source"),
        not_installed},
       kept(),
       plain.with_source(broken)},
      {"strict refuses a warning",
       {"-s", "-i", "-"},
       one,
       "exit 9",
       {1,
        "<stdin>:1:10: warning: speed '9k6' is not a plain decimal "
        "integer: the lookup prints 9\n"
        "<stdin>: 1 entry, 1 warning, taken as errors\n",
        not_installed},
       kept(),
       plain.piping("tty1 a p 9k6\n")},
      {"a missing table is created with mode 0644",
       {"-i", "-"},
       std::nullopt,
       "exit 9",
       {0, "<stdin>: 2 entries, OK\n", ""},
       replaced(two),
       plain.piping(two).under_umask(077)},
      {"through a symbolic link",
       {"-i", "-"},
       one,
       "exit 9",
       {0, "<stdin>: 2 entries, OK\n", ""},
       replaced(two),
       plain.piping(two).at(layout::link)},
      {"a missing source",
       {"-i", "{home}/nowhere"},
       one,
       "exit 9",
       trouble("{home}/nowhere: No such file or directory"),
       kept()},
      {"a directory as the source",
       {"-i", "{home}"},
       one,
       "exit 9",
       trouble("{home}: Is a directory"),
       kept()},
      {"a directory the program may not write",
       {"-i", "-"},
       one,
       "exit 9",
       {2, "<stdin>: 2 entries, OK\n",
        "{name}: {home}/etc: Permission denied\n"},
       kept(),
       plain.piping(two).at(layout::read_only)},
  });
}

// A closed standard stream must not lend its number to a file the program
// opens, and a report that cannot be shown must not be acted on.
TEST(DevicesEditTest, InstallsNothingItCannotReport) {
  const std::string warnings = [] {
    std::string table;
    for (int i = 0; i < 3000; ++i) {
      table +=
          "tty" + std::to_string(i) + " s" + std::to_string(i) + " p 9k6\n";
    }
    return table;
  }();
  // Repairs that fill the output's buffer many times over.
  std::string crlf_lines;
  for (int i = 0; i < 1000; ++i) {
    crlf_lines +=
        "tty" + std::to_string(i) + " a p" + std::to_string(i) + " 1\r\n";
  }
  const outcome closed = trouble("stdout: Bad file descriptor");
  const outcome full = trouble("stdout: No space left on device");
  run_cases({
      {"-i - with standard input closed",
       {"-i", "-"},
       one,
       "exit 9",
       trouble("-: Bad file descriptor"),
       kept(),
       plain.without_input()},
      {"an edit with standard input closed",
       {},
       one,
       add_entry,
       {0, "{devices}: 2 entries, OK\n", ""},
       replaced(two, {"editor {copy}"}),
       plain.without_input()},
      {"-i with standard output closed",
       {"-i", "{home}/source"},
       one,
       "exit 9",
       closed,
       kept(),
       plain.with_source(two).stdout_to(child_output::closed)},
      {"-i with standard input and output closed",
       {"-i", "{home}/source"},
       one,
       "exit 9",
       closed,
       kept(),
       plain.with_source(two).stdout_to(child_output::closed).without_input()},
      {"-i of a long report with standard input and output closed",
       {"-i", "{home}/source"},
       one,
       "exit 9",
       closed,
       kept(),
       plain.with_source(warnings)
           .stdout_to(child_output::closed)
           .without_input()},
      {"-i with standard output full",
       {"-i", "-"},
       one,
       "exit 9",
       full,
       kept(),
       plain.piping(two).stdout_to(child_output::full)},
      {"an edit with standard output full",
       {},
       one,
       add_entry,
       {2, "", copy_kept_message + "{name}: stdout: No space left on device\n"},
       copy_kept(two, {"editor {copy}"}),
       plain.stdout_to(child_output::full)},
      {"--fix with standard output full",
       {"--fix"},
       "tty1 a p 1\r\n",
       "exit 9",
       full,
       kept(),
       plain.stdout_to(child_output::full)},
      {"--fix -n with standard output full",
       {"--fix", "-n"},
       "tty1 a p 1\r\n",
       "exit 9",
       full,
       kept(),
       plain.stdout_to(child_output::full)},
      {"--fix -n of more repairs than standard output holds, full",
       {"--fix", "-n"},
       crlf_lines,
       "exit 9",
       full,
       kept(),
       plain.stdout_to(child_output::full)},
  });
}

TEST(DevicesEditTest, RepairsWhatHasOneMeaning) {
  const std::string fixed = "{devices}:1: fixed: ";
  const std::string cr = "removed the carriage return of a CRLF line end\n";
  const std::string moved =
      "moved the trailing comment onto a line of its own above the entry\n";
  const std::string long_tail = std::string(101, 'x');
  run_cases({
      {"a byte-order mark",
       {"--fix"},
       "\xEF\xBB\xBFtty1 a p 1\n",
       "exit 9",
       {0,
        fixed + "removed the UTF-8 byte-order mark at the start of the file\n"
                "{devices}: 1 entry, OK\n",
        ""},
       replaced(one)},
      {"CRLF line ends",
       {"--fix"},
       "tty1 a p 1\r\ntty2 b q 2\r\n",
       "exit 9",
       {0,
        fixed + cr + "{devices}:2: fixed: " + cr + "{devices}: 2 entries, OK\n",
        ""},
       replaced(two)},
      {"a blank line of a carriage return alone",
       {"--fix"},
       "tty1 a p 1\n\r\ntty2 b q 2\n",
       "exit 9",
       {0, "{devices}:2: fixed: " + cr + "{devices}: 2 entries, OK\n", ""},
       replaced("tty1 a p 1\n\ntty2 b q 2\n")},
      {"tabs, to the stops of 8",
       {"--fix"},
       "tty1\ta\tp\t1\n",
       "exit 9",
       {0, fixed + "replaced 3 tabs by spaces\n{devices}: 1 entry, OK\n", ""},
       replaced("tty1    a       p       1\n")},
      {"tabs to the stops where the line then has 126 characters",
       {"--fix"},
       "d\ts\tp\t1 " + long_tail.substr(1) + "\n",
       "exit 9",
       {0, fixed + "replaced 3 tabs by spaces\n{devices}: 1 entry, OK\n", ""},
       replaced("d       s       p       1 " + long_tail.substr(1) + "\n")},
      {"tabs as single spaces where stops would pass 126 characters",
       {"--fix"},
       "d\ts\tp\t1 " + long_tail + "\n",
       "exit 9",
       {0, fixed + "replaced 3 tabs by spaces\n{devices}: 1 entry, OK\n", ""},
       replaced("d s p 1 " + long_tail + "\n")},
      {"a tab inside a device that loads stays: a space would split it",
       {"--fix"},
       "ttyS0\talpha p1 9600 spare\n",
       "exit 9",
       {0,
        "{devices}:1:1: warning: device 'ttyS0\\talpha' holds a tab, which a "
        "lookup would have to type\n"
        "{devices}:1:21: warning: speed 'spare' is not a plain decimal "
        "integer: the lookup prints 0\n"
        "{devices}: 1 entry, 2 warnings\n"
        "{devices}: unchanged\n",
        ""},
       kept()},
      {"the tabs of a comment stay",
       {"--fix"},
       "#\tdevice\tsystem\ntty1\ta p 1 #\tthe console\n",
       "exit 9",
       {0,
        "{devices}:2: fixed: replaced 1 tab by spaces\n"
        "{devices}: 1 entry, OK\n",
        ""},
       replaced("#\tdevice\tsystem\ntty1    a p 1 #\tthe console\n")},
      {"a comment line that starts with spaces, and an entry whose device "
       "starts with a tab, both as they were",
       {"--fix"},
       "  # the\tconsoles\n\ttty1 a p 1\n",
       "exit 9",
       {0,
        "{devices}:2:1: warning: device '\\ttty1' holds a tab, which a lookup "
        "would have to type\n"
        "{devices}: 1 entry, 1 warning\n"
        "{devices}: unchanged\n",
        ""},
       kept()},
      {"a tab before a comment, which makes it an entry to the lookup",
       {"--fix"},
       " \t# the\tconsoles\ntty1 a p 1\n",
       "exit 9",
       {0, fixed + "replaced 1 tab by spaces\n{devices}: 1 entry, OK\n", ""},
       replaced("        # the\tconsoles\ntty1 a p 1\n")},
      {"a last line without its newline",
       {"--fix"},
       "tty1 a p 1\r",
       "exit 9",
       {0, fixed + cr + "{devices}: 1 entry, OK\n", ""},
       replaced("tty1 a p 1")},
      {"a table smaller than a byte-order mark",
       {"--fix"},
       "\r\n",
       "exit 9",
       {1,
        fixed + cr +
            "{devices}: error: the table has no entries\n"
            "{devices}: 0 entries, 1 error: every lookup fails\n",
        "{name}: {devices}: not installed: the check failed\n"},
       kept()},
      {"tabs as single spaces, and the comment moved, past 126 characters",
       {"--fix"},
       "d\ts\tp\t1 " + std::string(115, 'x') + " # note\n",
       "exit 9",
       {0,
        fixed + "replaced 3 tabs by spaces\n" + fixed + moved +
            "{devices}: 1 entry, OK\n",
        ""},
       replaced("# note\nd s p 1 " + std::string(115, 'x') + "\n")},
      {"an entry too long of itself keeps its comment",
       {"--fix"},
       "d s p 1 " + long_tail + std::string(30, 'y') + " # note\n",
       "exit 9",
       {1,
        "{devices}:1:127: error: line longer than 126 characters: the "
        "lookup reads it as 2 entries, starting at columns 1 and 127, and 1 "
        "past column 126 lacks fields\n"
        "{devices}: 2 entries, 1 error: every lookup fails\n",
        "{name}: {devices}: not installed: the check failed\n"},
       kept()},
      {"NUL bytes",
       {"--fix"},
       bytes("tty1\0 a p\0 1\ntty2 b q 2\0\n"),
       "exit 9",
       {0,
        fixed + "removed 2 NUL bytes\n{devices}:2: fixed: removed 1 NUL byte\n"
                "{devices}: 2 entries, OK\n",
        ""},
       replaced(two)},
      {"the carriage return of an entry past column 126",
       {"--fix"},
       std::string(130, ' ') + "tty1 a p 1\r\n",
       "exit 9",
       {0,
        fixed + cr +
            "{devices}:1:127: warning: line longer than 126 characters: the "
            "lookup reads it as 1 entry, starting at column 127\n"
            "{devices}: 1 entry, 1 warning\n",
        ""},
       replaced(std::string(130, ' ') + "tty1 a p 1\n")},
      {"the first bytes of a mark, and no more",
       {"--fix"},
       "\xEF\xBB",
       "exit 9",
       {1,
        "{devices}:1: error: entry has no system field\n"
        "{devices}: 1 entry, 1 error: every lookup fails\n",
        "{name}: {devices}: not installed: the check failed\n"},
       kept()},
      {"a byte-order mark repeated, with NUL bytes among its bytes",
       {"--fix"},
       bytes("\xEF\0\xBB\xBF\xEF\xBB\xBFtty1 a p 1\n"),
       "exit 9",
       {0,
        fixed +
            "removed 2 UTF-8 byte-order marks at the start of the file, and "
            "1 NUL byte among their bytes\n"
            "{devices}: 1 entry, OK\n",
        ""},
       replaced(one)},
      {"a byte-order mark repeated",
       {"--fix"},
       "\xEF\xBB\xBF\xEF\xBB\xBFtty1 a p 1\n",
       "exit 9",
       {0,
        fixed + "removed 2 UTF-8 byte-order marks at the start of the file\n"
                "{devices}: 1 entry, OK\n",
        ""},
       replaced(one)},
      {"NUL bytes that held the bytes of a byte-order mark apart",
       {"--fix"},
       bytes("\xEF\0\xBB\0\xBF\ntty1 a p 1\n"),
       "exit 9",
       {0,
        "{devices}:1: fixed: removed the UTF-8 byte-order mark at the start "
        "of the file, and 2 NUL bytes among its bytes\n"
        "{devices}: 1 entry, OK\n",
        ""},
       replaced("\ntty1 a p 1\n")},
      {"a trailing comment that carries the line past 126 characters",
       {"--fix"},
       "tty1 a p 1" + std::string(100, ' ') + "# the bench console\n",
       "exit 9",
       {0, fixed + moved + "{devices}: 1 entry, OK\n", ""},
       replaced("# the bench console\ntty1 a p 1\n")},
      {"tabs to the stops, once the comment is moved",
       {"--fix"},
       "tty1\ta\tp\t1" + std::string(90, ' ') + "# the bench console\n",
       "exit 9",
       {0,
        fixed + "replaced 3 tabs by spaces\n" + fixed + moved +
            "{devices}: 1 entry, OK\n",
        ""},
       replaced("# the bench console\ntty1    a       p       1\n")},
      {"all at once, the mode and owner kept",
       {"--fix"},
       bytes("\xEF\xBB\xBFtty1\ta p 1\r\n\r\ntty2 b\0 q 2\r\n"),
       "exit 9",
       {0,
        fixed + "removed the UTF-8 byte-order mark at the start of the file\n" +
            fixed + cr + fixed + "replaced 1 tab by spaces\n" +
            "{devices}:2: fixed: " + cr +
            "{devices}:3: fixed: removed 1 NUL byte\n"
            "{devices}:3: fixed: " +
            cr + "{devices}: 2 entries, OK\n",
        ""},
       replaced("tty1    a p 1\n\ntty2 b q 2\n"),
       plain.with_mode(0640).owned_by_another()},
      {"nothing to repair",
       {"--fix"},
       "#\tdevice\n" + one,
       "exit 9",
       {0, "{devices}: 1 entry, OK\n{devices}: unchanged\n", ""},
       kept()},
      {"-n prints the repairs and writes nothing",
       {"--fix", "-n"},
       "tty1 a p 1\r\ntty2 b q 2\r\n",
       "exit 9",
       {0,
        fixed + cr + "{devices}:2: fixed: " + cr + "{devices}: 2 entries, OK\n",
        ""},
       kept()},
      {"what cannot be repaired stays, and is reported",
       {"--fix"},
       "tty1 a p 1\r\ntty2 a\r\n",
       "exit 9",
       {1,
        fixed + cr + "{devices}:2: fixed: " + cr +
            "{devices}:2: error: entry has no port field\n"
            "{devices}: 2 entries, 1 error: every lookup fails\n",
        not_installed},
       kept()},
      {"-n on what cannot be repaired",
       {"--dry-run", "--fix"},
       "tty1 a p 1\r\ntty2 a\r\n",
       "exit 9",
       {1,
        fixed + cr + "{devices}:2: fixed: " + cr +
            "{devices}:2: error: entry has no port field\n"
            "{devices}: 2 entries, 1 error: every lookup fails\n",
        ""},
       kept()},
      {"strict refuses a warning left, at the line without its column, "
       "which the mark's removal moved",
       {"--fix", "-s"},
       "\xEF\xBB\xBFtty1 a p 9k6\n",
       "exit 9",
       {1,
        fixed + "removed the UTF-8 byte-order mark at the start of the file\n"
                "{devices}:1: warning: speed '9k6' is not a plain decimal "
                "integer: the lookup prints 9\n"
                "{devices}: 1 entry, 1 warning, taken as errors\n",
        not_installed},
       kept()},
      {"quiet",
       {"--fix", "-q"},
       "tty1 a p 1\r\n",
       "exit 9",
       {0, fixed + cr, ""},
       replaced(one)},
      {"through a symbolic link",
       {"--fix"},
       "tty1 a p 1\r\n",
       "exit 9",
       {0, fixed + cr + "{devices}: 1 entry, OK\n", ""},
       replaced(one),
       plain.at(layout::link)},
      {"a missing table",
       {"--fix"},
       std::nullopt,
       "exit 9",
       trouble("{devices}: No such file or directory"),
       kept()},
  });
}

// A repair that would change what the lookup reads is not made: the line
// stays as it was, and the check reports it.
TEST(DevicesEditTest, LeavesWhatARepairWouldReadOtherwise) {
  run_cases({
      {"a tab inside the device of an entry that loads",
       {"--fix"},
       "tt\ty1 a p 1\n",
       "exit 9",
       {0,
        "{devices}:1:1: warning: device 'tt\\ty1' holds a tab, which a lookup "
        "would have to type\n"
        "{devices}: 1 entry, 1 warning\n"
        "{devices}: unchanged\n",
        ""},
       kept()},
      {"a tab after the speed of an entry that loads",
       {"--fix"},
       "tty1 a p 1\t\n",
       "exit 9",
       {0,
        "{devices}:1:10: warning: speed '1\\t' is not a plain decimal integer: "
        "the lookup prints 1\n"
        "{devices}: 1 entry, 1 warning\n"
        "{devices}: unchanged\n",
        ""},
       kept()},
      {"a carriage return that the lookup reads as the speed",
       {"--fix"},
       "tty1 a p \r\n",
       "exit 9",
       {0,
        "{devices}:1:10: warning: speed '\\r' is not a plain decimal integer: "
        "the lookup prints 0\n"
        "{devices}: 1 entry, 1 warning\n"
        "{devices}: unchanged\n",
        ""},
       kept()},
      {"a NUL byte before a digit of the speed",
       {"--fix"},
       bytes("tty1 a p 1\0"
             "5\n"),
       "exit 9",
       {0, "{devices}: 1 entry, OK\n{devices}: unchanged\n", ""},
       kept()},
      {"a NUL byte that hides the digit of a sign alone",
       {"--fix"},
       bytes("tty1 a p +\0"
             "5\n"),
       "exit 9",
       {0,
        "{devices}:1:10: warning: speed '+' is not a plain decimal integer: "
        "the lookup prints 0\n"
        "{devices}: 1 entry, 1 warning\n"
        "{devices}: unchanged\n",
        ""},
       kept()},
      {"a line longer than 126 characters without a comment",
       {"--fix"},
       "tty1 a p 1" + std::string(120, ' ') + "tty2 b q 2\n",
       "exit 9",
       {0,
        "{devices}:1:127: warning: line longer than 126 characters: the lookup "
        "reads it as 2 entries, starting at columns 1 and 127\n"
        "{devices}: 2 entries, 1 warning\n"
        "{devices}: unchanged\n",
        ""},
       kept()},
      {"a NUL byte that hides the text of a line",
       {"--fix"},
       bytes("\0junk\ntty1 a p 1\n"),
       "exit 9",
       {0, "{devices}: 1 entry, OK\n{devices}: unchanged\n", ""},
       kept()},
      {"a NUL byte whose removal would cut an entry past column 126",
       {"--fix"},
       bytes("ttyS0 alpha\0 p1 9600") + std::string(105, ' ') + "tty2 b q 2\n",
       "exit 9",
       {1,
        "{devices}:1:12: error: entry has no port field: a NUL byte at column "
        "12 ends the line's text\n"
        "{devices}:1:127: warning: line longer than 126 characters: the lookup "
        "reads it as 2 entries, starting at columns 1 and 127\n"
        "{devices}: 2 entries, 1 error, 1 warning: every lookup fails\n",
        not_installed},
       kept()},
  });
}

// The words of a comment broken onto lines of 126 characters or fewer.
std::string long_comment() {
  std::string comment = "#";
  for (int i = 0; i < 8; ++i) {
    comment += " very long comment about the bench console";
  }
  return comment;
}

TEST(DevicesEditTest, MovesALongCommentOntoLinesThatReadAsComments) {
  const std::string words = long_comment();
  const std::string entry = "ttyS0 alpha p1 9600";
  // Broken between words, each line within 126 characters.
  const std::string wrapped =
      "# very long comment about the bench console very long comment about "
      "the bench console very long comment about the bench\n"
      "# console very long comment about the bench console very long comment "
      "about the bench console very long comment about the\n"
      "# bench console very long comment about the bench console very long "
      "comment about the bench console\n";
  const std::string fixed = "{devices}:1: fixed: ";
  run_cases({
      {"a comment of one long word, broken where it must be",
       {"--fix"},
       entry + " # " + std::string(150, 'x') + "\n",
       "exit 9",
       {0,
        fixed + "moved the trailing comment onto 2 lines of its own above the "
                "entry\n"
                "{devices}: 1 entry, OK\n",
        ""},
       replaced("# " + std::string(124, 'x') + "\n#" + std::string(26, 'x') +
                "\n" + entry + "\n")},
      {"a comment whose words the lookup read as entries",
       {"--fix"},
       entry + " " + words + "\n",
       "exit 9",
       {0,
        fixed + "moved the trailing comment onto 3 lines of its own above the "
                "entry\n"
                "{devices}: 1 entry, OK\n",
        ""},
       replaced(wrapped + entry + "\n")},
      {"the carriage return of the line end, with the comment's last line",
       {"--fix"},
       entry + " " + words + "\r\n",
       "exit 9",
       {0,
        fixed + "removed the carriage return of a CRLF line end\n" + fixed +
            "moved the trailing comment onto 3 lines of its own above the "
            "entry\n"
            "{devices}: 1 entry, OK\n",
        ""},
       replaced(wrapped + entry + "\n")},
      {"a comment line of its own, broken",
       {"--fix"},
       "# " + std::string(124, 'c') + " tail words\n" + entry + "\n",
       "exit 9",
       {0,
        fixed + "broke the comment onto 2 lines of its own\n"
                "{devices}: 1 entry, OK\n",
        ""},
       replaced("# " + std::string(124, 'c') + "\n# tail words\n" + entry +
                "\n")},
      {"white space alone before a comment goes with it",
       {"--fix"},
       "\t \r" + std::string(130, ' ') + words + "\n" + entry + "\n",
       "exit 9",
       {0,
        fixed + "removed 1 carriage return before the end of the line\n" +
            fixed +
            "broke the comment onto 3 lines of its own\n"
            "{devices}: 1 entry, OK\n",
        ""},
       replaced(wrapped + entry + "\n")},
      {"an entry of white space alone stays below its comment",
       {"--fix"},
       "\t \t \t \r" + std::string(130, ' ') + words + "\n",
       "exit 9",
       {0,
        fixed +
            "moved the trailing comment onto 3 lines of its own above the "
            "entry\n"
            "{devices}:4:1: warning: device '\\t' holds a tab, which a lookup "
            "would have to type\n"
            "{devices}:4:3: warning: system '\\t' holds a tab, which a lookup "
            "would have to type\n"
            "{devices}:4:5: warning: port '\\t' holds a tab, which a lookup "
            "would have to type\n"
            "{devices}:4:7: warning: speed '\\r' is not a plain decimal "
            "integer: the lookup prints 0\n"
            "{devices}: 1 entry, 4 warnings\n",
        ""},
       replaced(wrapped + "\t \t \t \r\n")},
      {"a comment line broken at the end of a file without a newline",
       {"--fix"},
       entry + "\n# " + std::string(124, 'c') + " tail words",
       "exit 9",
       {0,
        "{devices}:2: fixed: broke the comment onto 2 lines of its own\n"
        "{devices}: 1 entry, OK\n",
        ""},
       replaced(entry + "\n# " + std::string(124, 'c') + "\n# tail words")},
      {"a long line of spaces and a comment that reads as nothing stays",
       {"--fix"},
       std::string(130, ' ') + "# c\n" + entry + "\n",
       "exit 9",
       {0, "{devices}: 1 entry, OK\n{devices}: unchanged\n", ""},
       kept()},
      {"what reads as nothing before a comment stays",
       {"--fix"},
       bytes("\0junk") + std::string(130, ' ') + words + "\n" + entry + "\n",
       "exit 9",
       {0,
        fixed + "moved the trailing comment onto 3 lines of its own above the "
                "entry\n"
                "{devices}: 1 entry, OK\n",
        ""},
       replaced(wrapped + bytes("\0junk\n") + entry + "\n")},
      {"a NUL byte whose removal lets what precedes the comment fit",
       {"--fix"},
       bytes("tty1 a p 1\0") + std::string(115, ' ') + "x #" +
           std::string(200, ' ') + "end\n" + entry + "\n",
       "exit 9",
       {0,
        fixed + "removed 1 NUL byte\n" + fixed +
            "moved the trailing comment onto 2 lines of its own above the "
            "entry\n"
            "{devices}: 2 entries, OK\n",
        ""},
       replaced("#" + std::string(125, ' ') + "\n#" + std::string(75, ' ') +
                "end\ntty1 a p 1" + std::string(115, ' ') + "x\n" + entry +
                "\n")},
      {"a carriage return before the comment, with the entry",
       {"--fix"},
       entry + "\r " + words + "\n",
       "exit 9",
       {0,
        fixed + "removed 1 carriage return before the end of the line\n" +
            fixed +
            "moved the trailing comment onto 3 lines of its own above the "
            "entry\n"
            "{devices}: 1 entry, OK\n",
        ""},
       replaced(wrapped + entry + "\n")},
  });
}

// The problems left after the repairs are told at the lines of the table
// as the user has it: the one on disk, unless the repaired one is
// installed. A line whose columns a repair moved is told without one.
TEST(DevicesEditTest, ReportsWhatIsLeftAtTheLinesOfTheTableTheUserHas) {
  const std::string moved =
      "{devices}:1: fixed: moved the trailing comment onto a line of its own "
      "above the entry\n";
  const std::string long_entry = "tty1 a p 1" + std::string(120, ' ') + "# c\n";
  const std::string speed =
      "warning: speed '9k6' is not a plain decimal integer: the lookup prints "
      "9\n";
  run_cases({
      {"a refused repair, at the lines of the table as it is",
       {"--fix"},
       long_entry + "tty2 b q\n",
       "exit 9",
       {1,
        moved + "{devices}:2: error: entry has no speed field\n"
                "{devices}: 2 entries, 1 error: every lookup fails\n",
        not_installed},
       kept()},
      {"a dry run, at the lines of the table as it is",
       {"--fix", "-n"},
       long_entry + "tty2 b q 9k6\n",
       "exit 9",
       {0,
        moved + "{devices}:2:10: " + speed +
            "{devices}: 2 entries, 1 warning\n",
        ""},
       kept()},
      {"an installed repair, at the lines of the new table",
       {"--fix"},
       long_entry + "tty2 b q 9k6\n",
       "exit 9",
       {0,
        moved + "{devices}:3:10: " + speed +
            "{devices}: 2 entries, 1 warning\n",
        ""},
       replaced("# c\ntty1 a p 1\ntty2 b q 9k6\n")},
      {"the line that a repeat names",
       {"--fix", "-n"},
       long_entry + "tty2 A P 2\n",
       "exit 9",
       {0,
        moved +
            "{devices}:2:6: warning: system 'A' and port 'P' repeat line 1, "
            "which the lookup finds first: this entry is never found\n"
            "{devices}: 2 entries, 1 warning\n",
        ""},
       kept()},
      {"a NUL byte removed moves the columns after it",
       {"--fix", "-n"},
       bytes("tty1\0 a p 9k6\n"),
       "exit 9",
       {0,
        "{devices}:1: fixed: removed 1 NUL byte\n{devices}:1: " + speed +
            "{devices}: 1 entry, 1 warning\n",
        ""},
       kept()},
      {"so do tabs widened to their stops",
       {"--fix", "-n"},
       "tty1\ta\tp\t9k6\ntty2 b q 9k6\n",
       "exit 9",
       {0,
        "{devices}:1: fixed: replaced 3 tabs by spaces\n{devices}:1: " + speed +
            "{devices}:2:10: " + speed + "{devices}: 2 entries, 2 warnings\n",
        ""},
       kept()},
      {"and one space for a tab moves none",
       {"--fix", "-n"},
       "tty1\ta\tp\t9k6" + std::string(120, ' ') + "x\n",
       "exit 9",
       {1,
        "{devices}:1: fixed: replaced 3 tabs by spaces\n{devices}:1:10: " +
            speed +
            "{devices}:1:127: error: line longer than 126 characters: the "
            "lookup reads it as 2 entries, starting at columns 1 and 127, and "
            "1 past column 126 lacks fields\n"
            "{devices}: 2 entries, 1 error, 1 warning: every lookup fails\n",
        ""},
       kept()},
  });
}

// Tables that --fix repairs into ones that pass the check, with the rarer
// shapes of the repairs.
const std::vector<std::string> &repairable_tables() {
  static const std::vector<std::string> tables = {
      "tty1 a p 1\r\r\ntty3 c r -5\r\ntty9 z z 9",
      "tty1 a p 1\n\r# note\n\r\r\n  \r \n",
      bytes("\xEF\xBB\xBF\r\n\ttty1\ta\tp\t1\r\ntty2\0 b\tq 2 # c\r\n"),
      "ttyS0 alpha p1 9600 " + long_comment() + "\r\n",
      "ttyS0 alpha p1 9600 # " + std::string(300, 'x') + "\n",
      "tty1\ta\tp\t1" + std::string(90, ' ') + "# the bench console\n",
      "\t" + std::string(130, ' ') + long_comment() + "\ntty9 z z 9\n",
      bytes("tty1 a\0 p 1\r\r") + std::string(110, ' ') + "# " +
          std::string(200, 'c') + "\r\n",
  };
  return tables;
}

// Runs the editor on the table of home with the arguments.
outcome run_in(const temp_dir &home, std::vector<std::string> args) {
  invocation how;
  how.home = home.path;
  how.args = std::move(args);
  return run_program(program, how);
}

TEST(DevicesEditTest, RepairsOnceForGood) {
  for (const std::string &table : repairable_tables()) {
    SCOPED_TRACE(table);
    const temp_dir home;
    write_devices(home.path, table);
    const outcome first = run_in(home, {"--fix"});
    EXPECT_NE(first.out.find(": fixed: "), std::string::npos) << first;
    const std::string after = read_file(devices_path(home.path)).value_or("");
    const outcome second = run_in(home, {"--fix"});
    EXPECT_EQ(second.out.find(": fixed: "), std::string::npos) << second;
    EXPECT_EQ(read_file(devices_path(home.path)), after);
  }
}

// The lines of report that end in the checker's promise of a repair.
std::vector<std::string> promises(const std::string &report) {
  std::vector<std::string> lines;
  for (const std::string &line : lines_of(report)) {
    const std::string promise = "; kova-devices-edit --fix repairs it";
    if (line.size() > promise.size() &&
        line.compare(line.size() - promise.size(), promise.size(), promise) ==
            0) {
      lines.push_back(line);
    }
  }
  return lines;
}

TEST(DevicesEditTest, RepairsEveryProblemTheCheckerSaysItRepairs) {
  std::size_t promised = 0;
  for (const std::string &table : repairable_tables()) {
    SCOPED_TRACE(table);
    const temp_dir home;
    write_devices(home.path, table);
    invocation check;
    check.home = home.path;
    const std::vector<std::string> before =
        promises(run_program(checker, check).out);
    promised += before.size();
    const outcome fixed = run_in(home, {"--fix"});
    const outcome after = run_program(checker, check);
    EXPECT_EQ(promises(after.out), std::vector<std::string>{}) << after;
    // Each line promised a repair has one: "PATH:LINE: fixed: ".
    for (const std::string &promise : before) {
      const std::string line =
          promise.substr(0, promise.find(':', promise.find(':') + 1) + 1);
      EXPECT_NE(fixed.out.find(line + " fixed: "), std::string::npos)
          << promise << "\n"
          << fixed;
    }
  }
  EXPECT_GE(promised, repairable_tables().size());
}

const std::string usage_text =
    "usage: {name} [-nqs] [-f file] [-i source | --fix]\n";
// The three forms of the command line, which --help starts with.
const std::string forms =
    "usage: {name} [-qs] [-f file]\n"
    "       {name} [-qs] [-f file] -i source\n"
    "       {name} [-nqs] [-f file] --fix\n";

TEST(DevicesEditTest, RefusesAWrongCommandLineBeforeItTouchesAnything) {
  const auto wrong = [](const std::string &message) {
    return outcome{2, "", "{name}: " + message + "\n" + usage_text};
  };
  run_cases({
      {"-n without --fix",
       {"-n"},
       one,
       "exit 9",
       wrong("-n goes with --fix only"),
       kept()},
      {"-n with -i",
       {"-n", "-i", "-"},
       one,
       "exit 9",
       wrong("-n goes with --fix only"),
       kept()},
      {"-i with --fix",
       {"--fix", "-i", "-"},
       one,
       "exit 9",
       wrong("-i and --fix exclude each other"),
       kept()},
      {"an operand",
       {"{devices}"},
       one,
       "exit 9",
       wrong("unexpected argument: {devices}"),
       kept()},
      {"-f without its argument",
       {"-f"},
       one,
       "exit 9",
       wrong("option needs an argument: -f"),
       kept()},
      {"-i without its argument",
       {"-i"},
       one,
       "exit 9",
       wrong("option needs an argument: -i"),
       kept()},
      {"--file without its argument",
       {"--file"},
       one,
       "exit 9",
       wrong("option needs an argument: --file"),
       kept()},
      {"-f with an empty file name",
       {"-f", ""},
       one,
       "exit 9",
       wrong("-f needs a file name, not an empty one"),
       kept()},
      {"--file with an empty file name",
       {"--file=", "-i", "-"},
       one,
       "exit 9",
       wrong("-f needs a file name, not an empty one"),
       kept()},
      {"--install without its argument",
       {"--install"},
       one,
       "exit 9",
       wrong("option needs an argument: --install"),
       kept()},
      {"an unknown short option",
       {"-x"},
       one,
       "exit 9",
       wrong("invalid option: -x"),
       kept()},
      {"an unknown long option",
       {"--bogus"},
       one,
       "exit 9",
       wrong("invalid option: --bogus"),
       kept()},
      {"an argument to an option that takes none",
       {"--fix=yes"},
       one,
       "exit 9",
       wrong("invalid option: --fix=yes"),
       kept()},
      {"version",
       {"--version"},
       one,
       "exit 9",
       {0, "kova-devices-edit " KOVA_VERSION "\n", ""},
       kept()},
      {"version, short",
       {"-V"},
       one,
       "exit 9",
       {0, "kova-devices-edit " KOVA_VERSION "\n", ""},
       kept()},
  });
}

TEST(DevicesEditTest, HelpGoesToStandardOutput) {
  for (const char *option : {"--help", "-h"}) {
    SCOPED_TRACE(option);
    invocation how;
    how.args = {option};
    const outcome o = run_program(program, how);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out.rfind(expand(forms, invoked_name(program), ""), 0), 0U)
        << o.out;
    for (const char *documented :
         {"--file", "--install", "--fix", "--dry-run", "--quiet", "--strict",
          "--help", "--version", "KOVA_HOME", "VISUAL", "EDITOR"}) {
      EXPECT_NE(o.out.find(documented), std::string::npos) << documented;
    }
  }
}

// Without -f the table is the one the checker finds. --fix -n writes
// nothing, so that a default home of this machine is never changed.
TEST(DevicesEditTest, FindsTheTableAsTheCheckerDoes) {
  constexpr std::size_t suffix = sizeof "/etc/Devices" - 1;
  const std::vector<std::string> look = {"--fix", "-n"};
  check_cases(
      program,
      {
          {"home set", look, one, {0, "{devices}: 1 entry, OK\n", ""}},
          {"trailing slash",
           look,
           one,
           {0, "{devices}: 1 entry, OK\n", ""},
           home_with_suffix("/")},
          {"unset home means /usr/kova", look, "",
           trouble("/usr/kova/etc: No such file or directory"),
           home_is(home_kind::unset, "/usr/kova/etc")},
          {"empty home means /etc", look, "",
           trouble("/etc/Devices: No such file or directory"),
           home_is(home_kind::empty, "/etc/Devices")},
          {"a path that just fits is tried", look, "",
           trouble("{home}/etc: No such file or directory"),
           padded_home_of(4095 - suffix)},
          {"a path that does not fit is refused whole", look, "",
           trouble("{devices}: File name too long"),
           padded_home_of(4097 - suffix)},
          {"home of 5000 characters", look, "",
           trouble("{devices}: File name too long"), padded_home_of(5000)},
      });
}

TEST(DevicesEditTest, FollowsThePathItIsGiven) {
  const std::string table = "ttyS0 alpha p1 9600\n";
  const std::string source = "ttyS1 beta p2 19200\n";
  temp_dir home;
  write_devices(home.path, table);
  write_file(home.path + "/source", source);
  const std::string etc = home.path + "/etc";
  const std::string name = invoked_name(program);
  const auto run = [&](std::vector<std::string> args,
                       std::vector<std::string> prefix = {}) {
    invocation how;
    how.args = std::move(args);
    how.prefix = std::move(prefix);
    return run_program(program, how);
  };
  const auto read = [](const std::string &path) {
    return read_file(path).value_or("");
  };

  {
    SCOPED_TRACE("a path relative to the working directory");
    const outcome o = run({"-q", "-f", "Devices", "-i", "../source"},
                          {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", etc});
    EXPECT_EQ(o, (outcome{0, "", ""}));
    EXPECT_EQ(read(etc + "/Devices"), source);
  }
  {
    SCOPED_TRACE("a link to an absolute path, in another directory");
    const std::string data = home.path + "/data";
    ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
    write_file(data + "/Devices", table);
    ASSERT_EQ(symlink((data + "/Devices").c_str(), (etc + "/abs").c_str()), 0);
    EXPECT_EQ(run({"-q", "-f", etc + "/abs", "-i", home.path + "/source"}),
              (outcome{0, "", ""}));
    struct stat st {};
    ASSERT_EQ(lstat((etc + "/abs").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read(data + "/Devices"), source);
  }
  {
    SCOPED_TRACE("a link to itself");
    ASSERT_EQ(symlink("loop", (etc + "/loop").c_str()), 0);
    EXPECT_EQ(run({"-f", etc + "/loop", "-i", home.path + "/source"}),
              (outcome{2, "",
                       name + ": " + etc +
                           "/loop: Too many levels of symbolic links\n"}));
  }
  {
    SCOPED_TRACE("a path that names a directory by its slash");
    EXPECT_EQ(run({"-f", etc + "/", "-i", home.path + "/source"}),
              (outcome{2, "", name + ": " + etc + "/: Is a directory\n"}));
  }
  {
    SCOPED_TRACE("a path too long for the system");
    const std::string long_path = etc + "/" + std::string(5000, 'x');
    EXPECT_EQ(
        run({"-f", long_path, "-i", home.path + "/source"}),
        (outcome{2, "", name + ": " + long_path + ": File name too long\n"}));
  }
  {
    SCOPED_TRACE("a link whose target makes the path too long");
    const std::string deep = etc + "/" + std::string(200, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    ASSERT_EQ(symlink(std::string(4000, 'y').c_str(), (deep + "/near").c_str()),
              0);
    EXPECT_EQ(
        run({"-f", deep + "/near", "-i", home.path + "/source"}),
        (outcome{2, "", name + ": " + deep + "/near: File name too long\n"}));
  }
  {
    SCOPED_TRACE("a path that cannot be followed to its directory");
    // Each is told as the directory that cannot be opened, as for a table
    // that is no link.
    ASSERT_EQ(symlink("circle", (etc + "/circle").c_str()), 0);
    const std::string long_name = etc + "/" + std::string(300, 'n');
    struct unreachable_case {
      const char *name;
      std::string dir;  // the table is dir/Devices
      const char *text;
    };
    const unreachable_case cases[] = {
        {"a file on the way", home.path + "/source", "Not a directory"},
        {"a link to itself on the way", etc + "/circle",
         "Too many levels of symbolic links"},
        {"a name too long on the way", long_name, "File name too long"},
    };
    for (const unreachable_case &row : cases) {
      SCOPED_TRACE(row.name);
      EXPECT_EQ(
          run({"-f", row.dir + "/Devices", "-i", home.path + "/source"}),
          (outcome{2, "", name + ": " + row.dir + ": " + row.text + "\n"}));
    }
    // A directory the caller may not search, as nobody where the test runs
    // as root, who may search any.
    const std::string locked = home.path + "/locked";
    ASSERT_EQ(mkdir(locked.c_str(), 0), 0);
    std::vector<std::string> prefix;
    const char *cannot = geteuid() == 0 ? cannot_run_as_nobody() : nullptr;
    if (geteuid() == 0) {
      prefix = as_nobody();
    }
    if (cannot == nullptr) {
      const std::string shown = invoked_name(program, [&] {
        invocation how;
        how.prefix = prefix;
        return how;
      }());
      EXPECT_EQ(
          run({"-f", locked + "/Devices", "-i", "/dev/null"}, prefix),
          (outcome{2, "", shown + ": " + locked + ": Permission denied\n"}));
    } else {
      std::cout << "skipped a directory that may not be searched: " << cannot
                << "\n";
    }
  }
  {
    SCOPED_TRACE("a table whose path fits, and a new file's beside it not");
    // A path of 4090 characters, in directories of 200 at most: the copy's
    // name and the new table's are 12 longer.
    constexpr std::size_t path_length = 4090;
    const std::string base = "/Devices";
    std::string dir = home.path + "/far";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    while (dir.size() + base.size() < path_length) {
      const std::size_t left = path_length - base.size() - dir.size() - 1;
      dir += "/" + std::string(std::min<std::size_t>(left, 200), 'f');
      ASSERT_EQ(mkdir(dir.c_str(), 0755), 0) << std::strerror(errno);
    }
    const std::string far = dir + base;
    ASSERT_EQ(far.size(), path_length);
    write_file(far, table);
    const std::string too_long = name + ": " + dir + ": File name too long\n";
    EXPECT_EQ(run({"-f", far, "-i", home.path + "/source"}),
              (outcome{2, home.path + "/source: 1 entry, OK\n", too_long}));
    invocation edit;
    edit.args = {"-f", far};
    edit.env = {"VISUAL=/bin/true"};
    EXPECT_EQ(run_program(program, edit), (outcome{2, "", too_long}));
    EXPECT_EQ(read(far), table);
    EXPECT_EQ(dir_entries(dir), std::vector<std::string>{"Devices"});
  }
}

}  // namespace

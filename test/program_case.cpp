// The row type of black-box cases: the settings' builders, and the stager
// that makes a row's home and its invocation.

#include "program_case.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

[[noreturn]] void fail(const std::string &what) {
  std::perror(what.c_str());
  std::abort();
}

void make_dir(const std::string &path) {
  if (mkdir(path.c_str(), 0755) != 0) {
    fail(path);
  }
}

void make_link(const char *target, const std::string &link) {
  if (symlink(target, link.c_str()) != 0) {
    fail(link);
  }
}

void must(bool ok, const std::string &what) {
  if (!ok) {
    fail(what);
  }
}

constexpr const char *data_link = "../data/Devices";

// Puts what the row asks for where the Devices file belongs in dir, but
// the file of the row's text, which is written once its directory is
// ready. Returns why the row cannot run here, or none.
std::optional<std::string> make_devices(const std::string &dir,
                                        const program_case &row,
                                        std::unique_ptr<pipe_file> &pipe) {
  const std::string etc = dir + "/etc";
  switch (row.how.file) {
    case devices_file::content:
    case devices_file::missing:
      make_dir(etc);
      break;
    case devices_file::none:
      break;
    case devices_file::unreadable:
      if (geteuid() == 0) {
        return "root may read any file";
      }
      write_devices(dir, row.devices);
      if (chmod(devices_path(dir).c_str(), 0) != 0) {
        fail(devices_path(dir));
      }
      break;
    case devices_file::directory:
      make_dir(etc);
      make_dir(devices_path(dir));
      break;
    case devices_file::etc_is_file:
      write_file(etc, row.devices);
      break;
    case devices_file::link_to_itself:
      make_dir(etc);
      make_link("Devices", devices_path(dir));
      break;
    case devices_file::links_to_each_other:
      make_dir(etc);
      make_link("Devices.old", devices_path(dir));
      make_link("Devices", etc + "/Devices.old");
      break;
    case devices_file::etc_links_to_itself:
      make_link("etc", etc);
      break;
    case devices_file::pipe:
      make_dir(etc);
      pipe = std::make_unique<pipe_file>(devices_path(dir), row.devices);
      break;
    case devices_file::linked:
    case devices_file::link_to_missing:
      make_dir(etc);
      make_dir(dir + "/data");
      make_link(data_link, devices_path(dir));
      break;
  }
  return std::nullopt;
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

// Gives the table of the row, which is at path in dir, what the row asks
// for: the directory's default access control list before the file, then
// the file, its mode, owner and attributes. Returns why the row cannot run
// here, or none.
std::optional<std::string> make_table(const std::string &dir,
                                      const std::string &path,
                                      const program_case &row) {
  const setting &how = row.how;
  if (how.extended == attributes::inherited ||
      how.extended == attributes::own) {
    const std::string list = access_list();
    if (setxattr(dir.c_str(), "system.posix_acl_default", list.data(),
                 list.size(), 0) != 0) {
      return "no default access control list on " + dir + ": " +
             std::strerror(errno);
    }
  }
  if (how.file == devices_file::content || how.file == devices_file::linked) {
    write_file(path, row.devices);
    must(chmod(path.c_str(), how.mode) == 0, path);
    if (how.owner || how.group) {
      must(chown(path.c_str(), how.owner.value_or(geteuid()),
                 how.group.value_or(getegid())) == 0,
           path);
    }
  }
  if (how.extended != attributes::none) {
    if (const char *cannot = give_attributes(path, how.extended)) {
      return std::string(cannot);
    }
  }
  for (const std::string &other : how.beside) {
    const std::string file = dir + "/" + other;
    if (other.back() == '/') {
      make_dir(file);
      write_file(file + "in", "earlier\n");
    } else {
      write_file(file, "earlier\n");
    }
  }
  return std::nullopt;
}

}  // namespace

const char *private_mounts() {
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

namespace {

constexpr const char *system_editor_path = "/usr/bin/editor";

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
  return private_mounts();
}

// Why the row cannot run here before its home is made, or none; a row run
// as nobody gets the command that makes it so.
std::optional<std::string> cannot_run(const std::string &program,
                                      const setting &how,
                                      std::vector<std::string> &prefix) {
  if ((how.argv0 || how.empty_argv) && !test_launcher().empty()) {
    return "a launcher chooses the program's argv[0]";
  }
  if (how.out == child_output::closed && closed_output_taken() != nullptr) {
    return closed_output_taken();
  }
  if (how.unless_exists != nullptr && access(how.unless_exists, F_OK) == 0) {
    return "the file exists on this machine";
  }
  if (how.owner || how.group) {
    if (auto why = cannot_give_away(how.owner.value_or(geteuid()),
                                    how.group.value_or(getegid()))) {
      return why;
    }
  }
  if (how.system != system_editor::as_it_is) {
    if (const char *why = system_editor_unavailable(how.system)) {
      return why;
    }
  }
  if (how.read_only_dir && geteuid() == 0) {
    // Root writes any directory: the run drops to nobody.
    if (const char *why = cannot_run_as_nobody(program)) {
      return why;
    }
    prefix = as_nobody();
  }
  return std::nullopt;
}

// The editor: it logs its name and arguments, one call a line, then does
// the row's work on the copy, its last argument.
void write_editor(const std::string &home, const std::string &work) {
  const std::string path = home + "/editor";
  write_file(path,
             "#!/bin/sh\n"
             "umask 022\n"
             "for copy; do :; done\n"
             "printf '%s %s\\n' \"${0##*/}\" \"$*\" >>\"" +
                 home + "/calls\"\n" + "n=$(wc -l <\"" + home + "/calls\")\n" +
                 work + "\n");
  must(chmod(path.c_str(), 0755) == 0, path);
  make_dir(home + "/bin");
  for (const char *alias : {"vi", "vim.basic", "nano", "emacs", "ed"}) {
    make_link("../editor", home + "/bin/" + alias);
  }
}

// The environment of the run: EDITOR the editor, VISUAL empty, where the
// row has one, and the row's entries, each in place of one of its name.
std::vector<std::string> environment(const setting &how,
                                     const std::string &home,
                                     std::vector<std::string> entries) {
  std::vector<std::string> env;
  if (how.editor) {
    env = {"EDITOR=" + home + "/editor", "VISUAL="};
  }
  for (const std::string &e : entries) {
    const std::string key = e.substr(0, e.find('='));
    env.erase(std::remove_if(env.begin(), env.end(),
                             [&](const std::string &old) {
                               return old.substr(0, old.find('=')) == key;
                             }),
              env.end());
    env.push_back(e);
  }
  return env;
}

}  // namespace

setting home_with_suffix(const char *suffix, devices_file file) {
  setting s;
  s.file = file;
  s.home_suffix = suffix;
  return s;
}

setting home_is(home_kind home, const char *path) {
  setting s;
  s.file = devices_file::none;
  s.home = home;
  s.unless_exists = path;
  return s;
}

setting padded_home_of(std::size_t length) {
  setting s;
  s.file = devices_file::none;
  s.home = home_kind::padded;
  s.home_length = length;
  return s;
}

setting home_through(const std::string &dir, setting s) {
  s.beside.push_back(dir + "/");
  return with_env({"KOVA_HOME={home}/etc/" + dir + "/../.."}, std::move(s));
}

setting owned_by_another(setting s) {
  s.owner = other_owner;
  s.group = other_group;
  return s;
}

setting stdin_is(devices_file file) {
  setting s;
  s.file = file;
  s.input_file = "{devices}";
  return s;
}

setting with_env(std::vector<std::string> entries, setting s) {
  s.env.insert(s.env.end(), entries.begin(), entries.end());
  return s;
}

setting edit(std::string work, left after, setting s) {
  s.editor = std::move(work);
  s.after = std::move(after);
  return s;
}

setting leaves(left after, setting s) {
  return edit("exit 9", std::move(after), std::move(s));
}

left kept(std::vector<std::string> calls) {
  left l;
  l.calls = std::move(calls);
  return l;
}

left replaced(std::string after, std::vector<std::string> calls) {
  left l;
  l.table = fate::replaced;
  l.after = std::move(after);
  l.calls = std::move(calls);
  return l;
}

left copy_kept(std::string copy, std::vector<std::string> calls) {
  left l = kept(std::move(calls));
  l.copy = std::move(copy);
  return l;
}

left rewritten(std::string after, std::string copy,
               std::vector<std::string> calls) {
  left l = replaced(std::move(after), std::move(calls));
  l.table = fate::rewritten;
  l.copy = std::move(copy);
  return l;
}

left leaving(left l, std::vector<std::string> others) {
  l.others = std::move(others);
  return l;
}

left with_second(left l, std::string second) {
  l.second = std::move(second);
  return l;
}

left backed_up(left l, std::string backup) {
  l.backup = std::move(backup);
  return l;
}

outcome trouble(const std::string &message) {
  return {2, "", "{name}: " + message + "\n"};
}

std::string expand(const std::string &text, const std::string &name,
                   const std::string &home) {
  return replace_all(
      replace_all(replace_all(text, "{devices}", devices_path(home)), "{home}",
                  home),
      "{name}", name);
}

std::vector<std::string> as_nobody() {
  return {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
          "--clear-groups", "--"};
}

const char *cannot_run_as_nobody(const std::string &program) {
  static std::map<std::string, std::string> tried;
  const auto known = tried.find(program);
  if (known != tried.end()) {
    return known->second.empty() ? nullptr : known->second.c_str();
  }
  std::string why;
  if (access("/usr/bin/setpriv", X_OK) != 0) {
    why = "no setpriv for root";
  } else {
    invocation how;
    how.prefix = as_nobody();
    how.args = {"--version"};
    const outcome o = run_program(program, how);
    if (o.status != 0) {
      why = "nobody cannot run the program here: " +
            o.err.substr(0, o.err.find('\n'));
    }
  }
  const std::string &kept = tried[program] = why;
  return kept.empty() ? nullptr : kept.c_str();
}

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

pipe_file::pipe_file(std::string path, std::string content)
    : path(std::move(path)) {
  if (mkfifo(this->path.c_str(), 0600) != 0) {
    fail(this->path);
  }
  writer = std::thread([this, content = std::move(content)] {
    // A reader that goes before the end must not kill the test with
    // SIGPIPE: the write fails instead, and the signal stays with this
    // thread, which ends.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    (void)pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    const int fd = open(this->path.c_str(), O_WRONLY);
    if (fd < 0) {
      written = true;
      return;
    }
    std::size_t done = 0;
    while (done < content.size()) {
      const ssize_t n = write(fd, content.data() + done, content.size() - done);
      if (n <= 0) {
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    (void)close(fd);
    written = true;
  });
}

pipe_file::~pipe_file() {
  // Opening the pipe for reading ends the writer's wait for a reader, and
  // what it then writes is read and dropped until it ends: content larger
  // than the pipe holds would stall it otherwise.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  while (fd >= 0 && !written) {
    pollfd ready{fd, POLLIN, 0};
    (void)poll(&ready, 1, 10);
    char chunk[65536];
    while (read(fd, chunk, sizeof chunk) > 0) {
    }
  }
  writer.join();
  if (fd >= 0) {
    (void)close(fd);
  }
}

editor_stand_in::editor_stand_in(const std::string &file) {
  if (mount(file.c_str(), system_editor_path, nullptr, MS_BIND, nullptr) != 0) {
    fail("mount --bind " + file + " " + system_editor_path);
  }
}

editor_stand_in::~editor_stand_in() {
  (void)umount2(system_editor_path, MNT_DETACH);
}

locked_dir::locked_dir(std::string path) : path(std::move(path)) {
  must(chmod(this->path.c_str(), 0555) == 0, this->path);
}

locked_dir::~locked_dir() { (void)chmod(path.c_str(), 0755); }

staged_case stage(const std::string &program, const program_case &row) {
  staged_case staged{};
  staged.expected = row.expected;
  const setting &how = row.how;
  const std::string &dir = staged.home.path;
  switch (how.home) {
    case home_kind::fresh:
      staged.how.home = dir + how.home_suffix;
      break;
    case home_kind::unset:
      break;
    case home_kind::empty:
      staged.how.home = std::string();
      break;
    case home_kind::padded:
      staged.how.home = padded_home(how.home_length);
      break;
    case home_kind::elsewhere:
      staged.how.home = dir + "/elsewhere";
      break;
  }
  const bool linked = how.file == devices_file::linked ||
                      how.file == devices_file::link_to_missing;
  staged.table_dir = linked ? dir + "/data" : dir + "/etc";
  staged.table = staged.table_dir + "/Devices";
  staged.how.prefix = how.prefix;
  staged.skip = cannot_run(program, how, staged.how.prefix);
  if (!staged.skip) {
    staged.skip = make_devices(dir, row, staged.pipe);
  }
  if (!staged.skip) {
    staged.skip = make_table(staged.table_dir, staged.table, row);
  }

  const std::string name = invoked_name(program, staged.how);
  const std::string home =
      how.home == home_kind::elsewhere ? dir : staged.how.home.value_or("");
  const auto words = [&](const std::string &text) {
    return replace_all(expand(text, name, home), "{program}", program);
  };
  const auto all_words = [&](const std::vector<std::string> &texts) {
    std::vector<std::string> expanded;
    for (const std::string &text : texts) {
      expanded.push_back(words(text));
    }
    return expanded;
  };
  if (!staged.skip && how.editor) {
    write_editor(dir, words(*how.editor));
  }
  if (!staged.skip && (how.source || how.source_size > 0)) {
    write_file(dir + "/source", how.source.value_or(""));
  }
  if (!staged.skip && how.source_size > 0) {
    must(truncate((dir + "/source").c_str(),
                  static_cast<off_t>(how.source_size)) == 0,
         dir + "/source");
  }
  if (!staged.skip && how.read_only_dir) {
    must(chmod(dir.c_str(), 0755) == 0, dir);
    staged.locked = std::make_unique<locked_dir>(staged.table_dir);
  }
  staged.how.args = all_words(row.args);
  staged.how.prefix = all_words(staged.how.prefix);
  staged.how.env = environment(how, dir, all_words(how.env));
  staged.how.argv0 = how.argv0;
  staged.how.empty_argv = how.empty_argv;
  staged.how.out = how.out;
  if (!how.input_file.empty()) {
    staged.how.input_file = words(how.input_file);
  }
  staged.how.input = how.input;
  staged.how.input_nuls = how.input_nuls;
  staged.how.closed_input = how.closed_input;
  staged.how.typed = how.typed;
  staged.how.umask = how.umask_bits;
  staged.expected.out = words(row.expected.out);
  staged.expected.err = words(row.expected.err);
  if (how.after) {
    staged.after = how.after;
    staged.after->calls = all_words(how.after->calls);
    if (how.after->second) {
      staged.after->second = words(*how.after->second);
    }
  }
  if (!staged.skip && how.system != system_editor::as_it_is &&
      (how.system == system_editor::stand_in ||
       access(system_editor_path, F_OK) == 0)) {
    // A file that cannot be run, not even by root, stands in for none.
    const std::string none = dir + "/not-an-editor";
    write_file(none, "");
    staged.stand_in = std::make_unique<editor_stand_in>(
        how.system == system_editor::stand_in ? dir + "/editor" : none);
  }
  return staged;
}

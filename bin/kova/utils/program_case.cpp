/*
 * Turns one row of a test table into a run that is ready to start. The small builders each begin
 * with a default setting and change a few fields of it. From such a setting, stage fixes the home
 * the child is told of, decides whether the row can run here, lays out the files in a fresh
 * directory and fills in the placeholders of the arguments and expected texts. Running the program
 * and comparing are left to the caller, who must look at skip first.
 */
#include "program_case.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Must come straight after the failed call, since perror prints the current errno. It aborts the
// whole test process, because a row without its files would prove nothing.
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

// Puts what the row asks for where the Devices file belongs in dir. Returns
// why the row cannot run here, or null.
const char *make_devices(const std::string &dir, const program_case &row) {
  const std::string etc = dir + "/etc";
  switch (row.how.file) {
    case devices_file::content:
      write_devices(dir, row.devices);
      break;
    case devices_file::none:
      break;
    case devices_file::unreadable:
      // Root is not held back by permission bits, so mode 0 would not make the read fail.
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
      // A relative target is resolved from the link's own directory, so this link leads back to
      // itself and opening it ends in ELOOP.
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
  }
  return nullptr;
}

}  // namespace

setting file_is(devices_file file) {
  setting s;
  s.file = file;
  return s;
}

setting home_with_suffix(const char *suffix, devices_file file) {
  setting s;
  s.file = file;
  s.home_suffix = suffix;
  return s;
}

// No Devices file is made, as the child's home is not the fresh directory here; path names a file
// whose presence on the machine makes stage skip the row.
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

setting stdout_to(child_output out) {
  setting s;
  s.out = out;
  return s;
}

setting argv0_is(const char *argv0) {
  setting s;
  s.argv0 = argv0;
  return s;
}

setting without_argv() {
  setting s;
  s.empty_argv = true;
  return s;
}

// The home goes in before the name, and each pass also scans what the earlier ones put in.
std::string expand(const std::string &text, const std::string &name,
                   const std::string &home) {
  return replace_all(
      replace_all(replace_all(text, "{devices}", devices_path(home)), "{home}",
                  home),
      "{name}", name);
}

staged_case stage(const std::string &program, const program_case &row) {
  staged_case staged{temp_dir(), invocation(), row.expected, nullptr};
  const setting &how = row.how;
  switch (how.home) {
    case home_kind::fresh:
      staged.how.home = staged.home.path + how.home_suffix;
      break;
    case home_kind::unset:
      break;
    case home_kind::empty:
      // An empty string still gives the child a KOVA_HOME entry with no value, while the unset
      // case above leaves the optional without one and so gives no entry.
      staged.how.home = std::string();
      break;
    case home_kind::padded:
      staged.how.home = padded_home(how.home_length);
      break;
  }
  if ((how.argv0 || how.empty_argv) && !test_launcher().empty()) {
    staged.skip = "a launcher chooses the program's argv[0]";
  } else if (how.unless_exists != nullptr &&
             access(how.unless_exists, F_OK) == 0) {
    staged.skip = "the file exists on this machine";
  } else {
    // Files are made only when nothing above has ruled the row out. They go into the fresh
    // directory itself, as home_suffix changes just the text of KOVA_HOME.
    staged.skip = make_devices(staged.home.path, row);
  }

  const std::string name = invoked_name(program);
  const std::string home = staged.how.home.value_or("");
  for (const std::string &arg : row.args) {
    staged.how.args.push_back(expand(arg, name, home));
  }
  staged.how.argv0 = how.argv0;
  staged.how.empty_argv = how.empty_argv;
  staged.how.out = how.out;
  staged.how.env = how.env;
  staged.expected.out = expand(row.expected.out, name, home);
  staged.expected.err = expand(row.expected.err, name, home);
  return staged;
}

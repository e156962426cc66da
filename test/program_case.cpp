#include "program_case.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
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

// Puts what the row asks for where the Devices file belongs in dir. Returns
// why the row cannot run here, or null.
const char *make_devices(const std::string &dir, const program_case &row,
                         std::unique_ptr<pipe_file> &pipe) {
  const std::string etc = dir + "/etc";
  switch (row.how.file) {
    case devices_file::content:
      write_devices(dir, row.devices);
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

setting stdin_is(devices_file file) {
  setting s;
  s.file = file;
  s.devices_on_stdin = true;
  return s;
}

setting without_argv() {
  setting s;
  s.empty_argv = true;
  return s;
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

staged_case stage(const std::string &program, const program_case &row) {
  staged_case staged{temp_dir(), invocation(), row.expected, nullptr, nullptr};
  const setting &how = row.how;
  switch (how.home) {
    case home_kind::fresh:
      staged.how.home = staged.home.path + how.home_suffix;
      break;
    case home_kind::unset:
      break;
    case home_kind::empty:
      staged.how.home = std::string();
      break;
    case home_kind::padded:
      staged.how.home = padded_home(how.home_length);
      break;
  }
  if ((how.argv0 || how.empty_argv) && !test_launcher().empty()) {
    staged.skip = "a launcher chooses the program's argv[0]";
  } else if (how.out == child_output::closed &&
             closed_output_taken() != nullptr) {
    staged.skip = closed_output_taken();
  } else if (how.unless_exists != nullptr &&
             access(how.unless_exists, F_OK) == 0) {
    staged.skip = "the file exists on this machine";
  } else {
    staged.skip = make_devices(staged.home.path, row, staged.pipe);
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
  if (how.devices_on_stdin) {
    staged.how.input_file = devices_path(staged.home.path);
  }
  staged.expected.out = expand(row.expected.out, name, home);
  staged.expected.err = expand(row.expected.err, name, home);
  return staged;
}

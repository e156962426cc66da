/*
 * Runs a program in a child process and gathers both its output streams and its end, with helpers
 * for the files such runs need. The argument and environment arrays are built before the fork, so
 * that the child has only to connect its streams and call execve. The parent then closes its write
 * ends, drains the pipes and only after that waits. A failure of the parent's own system calls
 * aborts the process and is not reported as an outcome.
 */
#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <system_error>

extern char **environ;

namespace {

[[noreturn]] void fail(const char *what) {
  std::perror(what);
  std::abort();
}

// Splits at whitespace alone: "valgrind -q" gives two words, and quotes are kept as ordinary
// characters.
std::vector<std::string> split_words(const char *text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  std::string word;
  while (in >> word) {
    words.push_back(word);
  }
  return words;
}

// execve wants a path: look a bare command name up in PATH here, before the
// fork, as a shell would.
std::string find_command(const std::string &command) {
  if (command.find('/') != std::string::npos) {
    return command;
  }
  const char *path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty entry in PATH stands for the current directory.
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + command;
    if (access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return command;
}

// The lengths count the "=" of the first name, so KOVA_HOMES=x is passed on, but cover just a
// prefix of the second, so KOVA_FAULT_ followed by anything is dropped.
bool inherited(const char *entry) {
  return std::strncmp(entry, "KOVA_HOME=", 10) != 0 &&
         std::strncmp(entry, "KOVA_FAULT_", 11) != 0;
}

// The result points into words, which must stay alive and unchanged until execve. An empty vector
// gives the closing null alone, which is how argc 0 is made.
std::vector<char *> pointers(std::vector<std::string> &words) {
  std::vector<char *> result;
  result.reserve(words.size() + 1);
  for (std::string &word : words) {
    result.push_back(word.data());
  }
  result.push_back(nullptr);
  return result;
}

// Reads both pipes to their ends at once, so that neither child stream can
// fill up and stall the child while the other is read.
void drain(int out_fd, int err_fd, std::string &out, std::string &err) {
  // out_fd is -1 when the child's stdout is not a pipe; poll passes over negative descriptors, and
  // the same mark serves below for a stream that has ended.
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string *sinks[2] = {&out, &err};
  int open_fds = (out_fd >= 0 ? 1 : 0) + 1;
  char chunk[65536];
  while (open_fds > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      fail("poll");
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, a hang-up too: data may still be in the pipe, and the end shows
      // as a read of 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) {
        continue;
      }
      const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        sinks[i]->append(chunk, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        (void)close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
}

}  // namespace

bool operator==(const outcome &a, const outcome &b) {
  return a.status == b.status && a.out == b.out && a.err == b.err;
}

std::ostream &operator<<(std::ostream &os, const outcome &o) {
  return os << "{status " << o.status << ", stdout \"" << o.out
            << "\", stderr \"" << o.err << "\"}";
}

// The variable is read on the first call and kept, so changing it later in the process has no
// effect.
const std::vector<std::string> &test_launcher() {
  static const std::vector<std::string> words = [] {
    const char *text = std::getenv("KOVA_TEST_LAUNCHER");
    return split_words(text != nullptr ? text : "");
  }();
  return words;
}

std::string invoked_name(const std::string &path) {
  return test_launcher().empty() ? program_name : path;
}

outcome run_program(const std::string &path, const invocation &how) {
  std::vector<std::string> words;
  std::string file = path;
  if (!test_launcher().empty()) {
    // With "valgrind -q" the arguments become valgrind, -q, path and then those of how; argv0 and
    // empty_argv have no effect.
    words = test_launcher();
    words.push_back(path);
    file = find_command(words.front());
  } else if (!how.empty_argv) {
    words.push_back(how.argv0.value_or(program_name));
  }
  if (!how.empty_argv || !test_launcher().empty()) {
    words.insert(words.end(), how.args.begin(), how.args.end());
  }
  std::vector<char *> argv = pointers(words);

  std::vector<std::string> env;
  for (char **entry = environ; *entry != nullptr; ++entry) {
    if (inherited(*entry)) {
      env.emplace_back(*entry);
    }
  }
  // The inherited KOVA_HOME was dropped above, so this entry is the only one from here.
  if (how.home) {
    env.push_back("KOVA_HOME=" + *how.home);
  }
  env.insert(env.end(), how.env.begin(), how.env.end());
  std::vector<char *> envp = pointers(env);

  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  // Close-on-exec keeps the pipe ends out of the program; the copies that dup2 makes do not carry
  // the flag. out_pipe stays at -1 unless stdout is to be captured.
  if ((how.out == child_stdout::pipe && pipe2(out_pipe, O_CLOEXEC) != 0) ||
      pipe2(err_pipe, O_CLOEXEC) != 0) {
    fail("pipe2");
  }
  const pid_t pid = fork();
  if (pid < 0) {
    fail("fork");
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here to execve.
    const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd < 0 || dup2(null_fd, STDIN_FILENO) < 0 ||
        dup2(err_pipe[1], STDERR_FILENO) < 0) {
      // _exit skips the exit handlers and stdio buffers copied from the parent, which would
      // otherwise run or be written twice.
      _exit(127);
    }
    if (how.out == child_stdout::pipe) {
      if (dup2(out_pipe[1], STDOUT_FILENO) < 0) {
        _exit(127);
      }
    } else if (how.out == child_stdout::full) {
      // Each write to /dev/full fails with ENOSPC, as on a full disk.
      const int full_fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
      if (full_fd < 0 || dup2(full_fd, STDOUT_FILENO) < 0) {
        _exit(127);
      }
    } else {
      (void)close(STDOUT_FILENO);
    }
    execve(file.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // While the parent holds a write end, the pipe has no end of file and drain would not return.
  if (out_pipe[1] >= 0) {
    (void)close(out_pipe[1]);
  }
  (void)close(err_pipe[1]);

  outcome result{0, "", ""};
  // Draining comes before waitpid, as a child blocked on a full pipe would not exit.
  drain(out_pipe[0], err_pipe[0], result.out, result.err);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      fail("waitpid");
    }
  }
  // An exit with 2 gives 2, a kill by signal 9 gives -9, so the two cannot be confused.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  return result;
}

temp_dir::temp_dir() {
  const char *tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") +
      "/kova-test-XXXXXX";
  // mkdtemp writes the chosen name over the X's in pattern, so path is taken from it afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    fail("mkdtemp");
  }
  path = pattern;
}

temp_dir::~temp_dir() {
  std::error_code ignored;
  // A destructor must not throw, so errors are dropped. Symbolic links are removed and not
  // followed, so link loops do no harm here.
  std::filesystem::remove_all(path, ignored);
}

// The result of fclose counts too, since buffered data may reach the disk only then.
void write_file(const std::string &path, const std::string &content) {
  std::FILE *fp = std::fopen(path.c_str(), "w");
  if (fp == nullptr ||
      std::fwrite(content.data(), 1, content.size(), fp) != content.size() ||
      std::fclose(fp) != 0) {
    fail(path.c_str());
  }
}

void write_devices(const std::string &home, const std::string &content) {
  const std::string etc = home + "/etc";
  // An existing etc is accepted, so the same home can be given new content again and again.
  if (mkdir(etc.c_str(), 0755) != 0 && errno != EEXIST) {
    fail(etc.c_str());
  }
  write_file(etc + "/Devices", content);
}

std::string replace_all(std::string text, const std::string &key,
                        const std::string &value) {
  // The search goes on behind the inserted value, so a value containing the key is not replaced
  // again: "aXbX" with X to XX becomes "aXXbX", then "aXXbXX". The key must not be empty, as it
  // would match at every position.
  for (std::size_t at = text.find(key); at != std::string::npos;
       at = text.find(key, at + value.size())) {
    text.replace(at, key.size(), value);
  }
  return text;
}

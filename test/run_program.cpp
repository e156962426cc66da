#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <map>
#include <sstream>
#include <system_error>
#include <utility>

#include "devices_format.h"

extern char **environ;

namespace {

[[noreturn]] void fail(const char *what) {
  std::perror(what);
  std::abort();
}

// The words of text, split at runs of white space. No stream does the
// splitting: the timing launcher is built on this file and must stay small.
std::vector<std::string> split_words(const char *text) {
  std::vector<std::string> words;
  const char *p = text;
  while (*p != '\0') {
    while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p)) != 0) {
      ++p;
    }
    const char *start = p;
    while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p)) == 0) {
      ++p;
    }
    if (p > start) {
      words.emplace_back(start, p);
    }
  }
  return words;
}

// posix_spawn wants a path: look a bare command name up in PATH here, as a
// shell would.
std::string find_command(const std::string &command) {
  if (command.find('/') != std::string::npos) {
    return command;
  }
  const char *path = std::getenv("PATH");
  const std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) {
      end = dirs.size();
    }
    const std::string dir = dirs.substr(start, end - start);
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + command;
    if (access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return command;
}

std::string env_name(const std::string &entry) {
  return entry.substr(0, entry.find('='));
}

// The parent's entries the child gets: none that set up a test, and none
// that the invocation gives again.
bool inherited(const char *entry, const std::vector<std::string> &given) {
  if (std::strncmp(entry, "KOVA_HOME=", 10) == 0 ||
      std::strncmp(entry, "KOVA_FAULT_", 11) == 0) {
    return false;
  }
  const std::string name = env_name(entry);
  return std::none_of(given.begin(), given.end(), [&](const std::string &e) {
    return env_name(e) == name;
  });
}

std::vector<char *> pointers(std::vector<std::string> &words) {
  std::vector<char *> result;
  result.reserve(words.size() + 1);
  for (std::string &word : words) {
    result.push_back(word.data());
  }
  result.push_back(nullptr);
  return result;
}

// What the child reads on standard input through a pipe: text, then as
// many NUL bytes.
struct child_input {
  const std::string &text;
  std::size_t nuls;
  std::size_t size() const { return text.size() + nuls; }
};

// Writes some of input to fd, a pipe that does not block, from done on.
// Returns false once the pipe takes no more: all is written, or the child
// has closed its end. That close must fail the write, not kill the test
// with SIGPIPE: the signal is held back for the write and dropped.
bool feed(int fd, const child_input &input, std::size_t &done) {
  if (done == input.size()) {
    return false;
  }
  static const char nuls[1 << 20] = {};
  const bool in_text = done < input.text.size();
  const char *data = in_text ? input.text.data() + done : nuls;
  const std::size_t size = in_text ? input.text.size() - done
                                   : std::min(sizeof nuls, input.size() - done);
  sigset_t pipe_signal;
  sigset_t old;
  (void)sigemptyset(&pipe_signal);
  (void)sigaddset(&pipe_signal, SIGPIPE);
  (void)pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
  const ssize_t n = write(fd, data, size);
  const int error = errno;
  if (n < 0 && error == EPIPE) {
    const timespec no_wait{};
    (void)sigtimedwait(&pipe_signal, nullptr, &no_wait);
  }
  (void)pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (n > 0) {
    done += static_cast<std::size_t>(n);
    return done < input.size();
  }
  return n < 0 && (error == EAGAIN || error == EINTR);
}

long long now_ns() {
  timespec t{};
  (void)clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// Reads both output streams to their ends while it writes input to the
// child's standard input, all at once, so that no stream can fill up and
// stall the child while another is served. A stream that is not a pipe
// has the descriptor -1; a terminal's end reads EIO once the child and
// all it started have closed theirs, which ends it too. When kill_at is
// set, the child is killed at that moment (now_ns's clock) if the streams
// are still open then, and kill_at is cleared.
void drain(int out_fd, int err_fd, int in_fd, const child_input &input,
           std::string &out, std::string &err, pid_t child,
           std::optional<long long> &kill_at) {
  pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {-1, POLLOUT, 0}};
  std::string *sinks[2] = {&out, &err};
  int open_fds = (out_fd >= 0 ? 1 : 0) + (err_fd >= 0 ? 1 : 0);
  std::size_t fed = 0;
  if (in_fd >= 0 && feed(in_fd, input, fed)) {
    fds[2].fd = in_fd;
  } else if (in_fd >= 0) {
    (void)close(in_fd);
  }
  char chunk[65536];
  while (open_fds > 0 || fds[2].fd >= 0) {
    timespec wait{};
    if (kill_at) {
      const long long left = std::max(0LL, *kill_at - now_ns());
      wait = {static_cast<time_t>(left / 1000000000LL),
              static_cast<long>(left % 1000000000LL)};
    }
    const int ready = ppoll(fds, 3, kill_at ? &wait : nullptr, nullptr);
    if (ready < 0) {
      if (errno == EINTR) {
        continue;
      }
      fail("ppoll");
    }
    if (ready == 0) {
      (void)kill(child, SIGKILL);
      kill_at.reset();
      continue;
    }
    if (fds[2].fd >= 0 && fds[2].revents != 0 && !feed(in_fd, input, fed)) {
      (void)close(in_fd);
      fds[2].fd = -1;
    }
    for (int i = 0; i < 2; ++i) {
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

// Opens a pseudo-terminal that passes bytes as they are, both ways, and
// types text at it. Returns its two ends, close-on-exec.
void open_terminal(const std::string &text, int &master, int &slave) {
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0 ||
      fcntl(master, F_SETFD, FD_CLOEXEC) != 0 ||
      fcntl(slave, F_SETFD, FD_CLOEXEC) != 0) {
    fail("openpty");
  }
  termios modes{};
  if (tcgetattr(slave, &modes) != 0) {
    fail("tcgetattr");
  }
  // Lines are still read whole, and the end of input still typed.
  modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  if (tcsetattr(slave, TCSANOW, &modes) != 0) {
    fail("tcsetattr");
  }
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = write(master, text.data() + done, text.size() - done);
    if (n <= 0) {
      fail("write to the terminal");
    }
    done += static_cast<std::size_t>(n);
  }
}

// Adds the file actions that give the child fd as the stream how asks for;
// a pipe's two ends go to ends, its read end left to the parent.
void direct(posix_spawn_file_actions_t &actions, int fd, child_output how,
            int (&ends)[2]) {
  int failed = 0;
  switch (how) {
    case child_output::pipe:
      if (pipe2(ends, O_CLOEXEC) != 0) {
        fail("pipe2");
      }
      failed = posix_spawn_file_actions_adddup2(&actions, ends[1], fd);
      break;
    case child_output::closed:
      failed = posix_spawn_file_actions_addclose(&actions, fd);
      break;
    case child_output::full:
      failed = posix_spawn_file_actions_addopen(&actions, fd, "/dev/full",
                                                O_WRONLY, 0);
      break;
    case child_output::discard:
      failed = posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                                O_WRONLY, 0);
      break;
  }
  if (failed != 0) {
    errno = failed;
    fail("posix_spawn_file_actions");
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

const std::vector<std::string> &test_launcher() {
  static const std::vector<std::string> words = [] {
    const char *text = std::getenv("KOVA_TEST_LAUNCHER");
    return split_words(text != nullptr ? text : "");
  }();
  return words;
}

std::string invoked_name(const std::string &path) {
  return test_launcher().empty() ? path.substr(path.rfind('/') + 1) : path;
}

std::string invoked_name(const std::string &path, const invocation &how) {
  return how.prefix.empty() ? invoked_name(path) : path;
}

outcome run_program(const std::string &path, const invocation &how,
                    run_cost *cost) {
  std::vector<std::string> words = how.prefix;
  std::string file = path;
  const bool wrapped = !how.prefix.empty() || !test_launcher().empty();
  if (wrapped) {
    words.insert(words.end(), test_launcher().begin(), test_launcher().end());
    words.push_back(path);
    file = find_command(words.front());
  } else if (!how.empty_argv) {
    words.push_back(how.argv0.value_or(invoked_name(path)));
  }
  if (!how.empty_argv || wrapped) {
    words.insert(words.end(), how.args.begin(), how.args.end());
  }
  std::vector<char *> argv = pointers(words);

  std::vector<std::string> env;
  for (char **entry = environ; *entry != nullptr; ++entry) {
    if (inherited(*entry, how.env)) {
      env.emplace_back(*entry);
    }
  }
  if (how.home &&
      std::none_of(how.env.begin(), how.env.end(), [](const std::string &e) {
        return env_name(e) == "KOVA_HOME";
      })) {
    env.push_back("KOVA_HOME=" + *how.home);
  }
  // An entry without a value only keeps its name out.
  std::copy_if(
      how.env.begin(), how.env.end(), std::back_inserter(env),
      [](const std::string &e) { return e.find('=') != std::string::npos; });
  std::vector<char *> envp = pointers(env);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    fail("posix_spawn_file_actions");
  }
  int in_pipe[2] = {-1, -1};
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  int failed = 0;
  if (how.typed) {
    // The child's stderr is read from the terminal's master end, which
    // takes the place of the stderr pipe's read end.
    open_terminal(*how.typed, err_pipe[0], err_pipe[1]);
    failed =
        posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDIN_FILENO);
    failed = failed != 0 ? failed
                         : posix_spawn_file_actions_adddup2(
                               &actions, err_pipe[1], STDERR_FILENO);
  } else if (how.input || how.input_nuls > 0) {
    if (pipe2(in_pipe, O_CLOEXEC) != 0 ||
        fcntl(in_pipe[1], F_SETFL, O_NONBLOCK) != 0) {
      fail("pipe2");
    }
    // A large input goes through in fewer turns of the two processes with
    // a larger pipe, where the system grants one.
    if (how.input_nuls > 0) {
      (void)fcntl(in_pipe[1], F_SETPIPE_SZ, 1 << 20);
    }
    failed =
        posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  } else if (how.closed_input) {
    failed = posix_spawn_file_actions_addclose(&actions, STDIN_FILENO);
  } else {
    failed = posix_spawn_file_actions_addopen(
        &actions, STDIN_FILENO, how.input_file.value_or("/dev/null").c_str(),
        O_RDONLY, 0);
  }
  if (failed != 0) {
    errno = failed;
    fail("posix_spawn_file_actions");
  }
  direct(actions, STDOUT_FILENO, how.out, out_pipe);
  if (!how.typed) {
    direct(actions, STDERR_FILENO, how.err, err_pipe);
  }

  // The child starts with the signals that the programs take or hold at
  // their defaults and none blocked, however the tests were started (under
  // nohup, or in the background of a script, which ignores interrupts): a
  // row that ignores one says so with a prefix.
  posix_spawnattr_t attributes;
  sigset_t defaults;
  sigset_t none;
  (void)sigemptyset(&defaults);
  for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE}) {
    (void)sigaddset(&defaults, signal);
  }
  (void)sigemptyset(&none);
  if (posix_spawnattr_init(&attributes) != 0 ||
      posix_spawnattr_setsigdefault(&attributes, &defaults) != 0 ||
      posix_spawnattr_setsigmask(&attributes, &none) != 0 ||
      posix_spawnattr_setflags(
          &attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) != 0) {
    fail("posix_spawnattr");
  }
  const long long start = now_ns();
  pid_t pid = 0;
  // The child takes the umask in force when it is started.
  const mode_t own_umask = how.umask ? ::umask(*how.umask) : 0;
  const int spawned = posix_spawn(&pid, file.c_str(), &actions, &attributes,
                                  argv.data(), envp.data());
  (void)posix_spawnattr_destroy(&attributes);
  if (how.umask) {
    (void)::umask(own_umask);
  }
  (void)posix_spawn_file_actions_destroy(&actions);
  for (const int child_end : {in_pipe[0], out_pipe[1], err_pipe[1]}) {
    if (child_end >= 0) {
      (void)close(child_end);
    }
  }
  outcome result{0, "", ""};
  if (spawned != 0) {
    for (const int own_end : {in_pipe[1], out_pipe[0], err_pipe[0]}) {
      if (own_end >= 0) {
        (void)close(own_end);
      }
    }
    result = {127, "",
              "cannot run " + file + ": " + std::strerror(spawned) + "\n"};
    return result;
  }

  if (how.started != nullptr) {
    *how.started = pid;
  }
  std::optional<long long> kill_at;
  if (how.kill_after_ns) {
    kill_at = start + *how.kill_after_ns;
  }
  const std::string text = how.input.value_or("");
  drain(out_pipe[0], err_pipe[0], in_pipe[1], {text, how.input_nuls},
        result.out, result.err, pid, kill_at);
  // The streams closed before the moment to kill: the child may still run
  // without them.
  while (kill_at) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info,
               WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      break;
    }
    if (now_ns() >= *kill_at) {
      (void)kill(pid, SIGKILL);
      break;
    }
    const timespec step{0, 1000000};
    (void)nanosleep(&step, nullptr);
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      fail("wait4");
    }
  }
  if (cost != nullptr) {
    cost->wall_ns = now_ns() - start;
    cost->max_rss_kib = usage.ru_maxrss;
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  return result;
}

temp_dir::temp_dir() {
  const char *tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") +
      "/kova-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    fail("mkdtemp");
  }
  path = pattern;
}

temp_dir::temp_dir(temp_dir &&other) noexcept : path(std::move(other.path)) {
  other.path.clear();
}

temp_dir::~temp_dir() {
  if (path.empty()) {
    return;
  }
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

std::optional<std::string> cannot_give_away(uid_t owner, gid_t group) {
  static std::map<std::pair<uid_t, gid_t>, std::optional<std::string>> tried;
  const auto known = tried.find({owner, group});
  if (known != tried.end()) {
    return known->second;
  }
  const temp_dir dir;
  const std::string file = dir.path + "/owned";
  write_file(file, "");
  std::optional<std::string> why;
  if (chown(file.c_str(), owner, group) != 0) {
    why = "cannot give a file to " + std::to_string(owner) + ":" +
          std::to_string(group) + ": " + std::strerror(errno);
  }
  return tried[{owner, group}] = why;
}

const char *closed_output_taken() {
  static const char *const why = [] {
    invocation how;
    how.args = {"-c", "printf x"};
    how.out = child_output::closed;
    how.err = child_output::discard;
    return run_program("/bin/sh", how).status == 0
               ? "a program started with standard output closed writes to "
                 "it: something it loads takes the descriptor"
               : nullptr;
  }();
  return why;
}

std::string devices_path(const std::string &home) {
  return home + devices_path_suffix;
}

std::vector<std::string> dir_entries(const std::string &dir) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto &entry : std::filesystem::directory_iterator(dir, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> read_file(const std::string &path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::nullopt;
  }
  std::string content;
  char chunk[65536];
  ssize_t n = 0;
  while ((n = read(fd, chunk, sizeof chunk)) != 0) {
    if (n > 0) {
      content.append(chunk, static_cast<std::size_t>(n));
    } else if (errno != EINTR) {
      break;
    }
  }
  (void)close(fd);
  if (n < 0) {
    return std::nullopt;
  }
  return content;
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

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
  if (mkdir(etc.c_str(), 0755) != 0 && errno != EEXIST) {
    fail(etc.c_str());
  }
  write_file(devices_path(home), content);
}

std::string padded_home(std::size_t length) {
  std::string home = "/kova-test-no-such-dir";
  while (home.size() < length) {
    home += '/';
    home += std::string(std::min<std::size_t>(200, length - home.size()), 'h');
  }
  home.resize(length);
  return home;
}

std::string replace_all(std::string text, const std::string &key,
                        const std::string &value) {
  for (std::size_t at = text.find(key); at != std::string::npos;
       at = text.find(key, at + value.size())) {
    text.replace(at, key.size(), value);
  }
  return text;
}

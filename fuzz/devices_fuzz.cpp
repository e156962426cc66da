// Fuzzes the whole program. The program keeps process-wide state and ends
// the process, so each input runs the built program (a sanitizer build) as
// a child, with a Devices file of the input's making in a private home.
//
// The input's first line holds the arguments, separated by single spaces
// (an empty first line: no arguments); everything after it is the Devices
// file. The outcome must keep the rules that hold for any input (status 0
// or 1, at most one line on each stream, an answer naming a device of the
// file) and agree exactly with what a plain model of the format predicts.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "line_model.h"

#ifndef KOVA_DEVICES_PROGRAM
#error "KOVA_DEVICES_PROGRAM must name the program under test"
#endif

namespace {

constexpr const char *program = KOVA_DEVICES_PROGRAM;
constexpr int line_size = 128;
constexpr int sanitizer_status = 86;

struct outcome {
  int status;
  std::string out;
  std::string err;
};

// The private home, made once per fuzzing process and removed at exit.
std::string home;
std::string devices_path;
std::string out_path;
std::string err_path;

void remove_home() {
  for (const std::string &path : {devices_path, out_path, err_path}) {
    (void)unlink(path.c_str());
  }
  (void)rmdir((home + "/etc").c_str());
  (void)rmdir(home.c_str());
}

void make_home() {
  const char *tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
      "/devices_fuzz.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr ||
      mkdir((pattern + "/etc").c_str(), 0700) != 0) {
    std::perror("devices_fuzz: cannot make a home directory");
    std::exit(EXIT_FAILURE);
  }
  home = pattern;
  devices_path = home + "/etc/Devices";
  out_path = home + "/stdout";
  err_path = home + "/stderr";
  (void)std::atexit(remove_home);
}

[[noreturn]] void finding(const char *what, const outcome &got,
                          const outcome *want) {
  (void)std::fprintf(stderr,
                     "devices_fuzz: %s\n"
                     "status %d\nstdout [%s]\nstderr [%s]\n",
                     what, got.status, got.out.c_str(), got.err.c_str());
  if (want != nullptr) {
    (void)std::fprintf(stderr, "expected status %d\nstdout [%s]\nstderr [%s]\n",
                       want->status, want->out.c_str(), want->err.c_str());
  }
  std::abort();
}

bool write_file(const std::string &path, const std::string &content) {
  std::FILE *fp = std::fopen(path.c_str(), "w");
  if (fp == nullptr) {
    return false;
  }
  const bool written =
      std::fwrite(content.data(), 1, content.size(), fp) == content.size();
  return std::fclose(fp) == 0 && written;
}

std::string read_file(const std::string &path) {
  std::string content;
  std::FILE *fp = std::fopen(path.c_str(), "r");
  if (fp == nullptr) {
    return content;
  }
  char chunk[4096];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, fp)) > 0) {
    content.append(chunk, got);
  }
  (void)std::fclose(fp);
  return content;
}

outcome run_program(const std::vector<std::string> &args, bool check_leaks) {
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(program));
  for (const std::string &arg : args) {
    argv.push_back(const_cast<char *>(arg.c_str()));
  }
  argv.push_back(nullptr);

  // The child sees only these, with any sanitizer report turned into a
  // status the program itself never uses.
  std::string env_home = "KOVA_HOME=" + home;
  std::string env_asan = std::string("ASAN_OPTIONS=detect_leaks=") +
                         (check_leaks ? "1" : "0") +
                         ":halt_on_error=1:abort_on_error=0:exitcode=" +
                         std::to_string(sanitizer_status);
  std::string env_ubsan =
      "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:exitcode=" +
      std::to_string(sanitizer_status);
  char *envp[] = {env_home.data(), env_asan.data(), env_ubsan.data(), nullptr};

  posix_spawn_file_actions_t actions;
  (void)posix_spawn_file_actions_init(&actions);
  (void)posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  (void)posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
  (void)posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, program, &actions, nullptr, argv.data(), envp);
  (void)posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    (void)std::fprintf(stderr, "devices_fuzz: cannot run %s: %s\n", program,
                       std::strerror(spawned));
    std::exit(EXIT_FAILURE);
  }
  int wait_status = 0;
  while (waitpid(pid, &wait_status, 0) < 0) {
    if (errno != EINTR) {
      std::perror("devices_fuzz: waitpid");
      std::exit(EXIT_FAILURE);
    }
  }
  outcome got{-1, read_file(out_path), read_file(err_path)};
  if (WIFEXITED(wait_status)) {
    got.status = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    got.status = 128 + WTERMSIG(wait_status);
  }
  return got;
}

std::string ascii_lower(std::string text) {
  for (char &c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

// The fields of a line: runs of spaces separate them, nothing else does.
std::vector<std::string> split_fields(const std::string &line) {
  std::vector<std::string> fields;
  std::size_t pos = 0;
  while (fields.size() < 4) {
    pos = line.find_first_not_of(' ', pos);
    if (pos == std::string::npos) {
      break;
    }
    const std::size_t end = line.find(' ', pos);
    fields.push_back(line.substr(pos, end - pos));
    pos = end;
  }
  return fields;
}

struct entry {
  std::string device;
  std::string system;
  std::string port;
  long speed;
};

// What the program must do: the usage message, silence for a file that is
// empty or has an incomplete entry, "failed" without a match, else the
// first matching entry's device and speed.
outcome expected_outcome(const std::vector<std::string> &args,
                         const std::string &content,
                         std::vector<std::string> &devices) {
  if (args.size() != 2) {
    return {1, "", std::string("usage: ") + program + " system port\n"};
  }
  std::vector<entry> entries;
  bool complete = true;
  std::size_t pos = 0;
  for (;;) {
    const expected_line line = next_line(content, pos, line_size, '#');
    if (!line.found) {
      break;
    }
    const std::vector<std::string> fields = split_fields(line.text);
    if (fields.size() < 4) {
      complete = false;
      continue;
    }
    entries.push_back({ascii_lower(fields[0]), ascii_lower(fields[1]),
                       ascii_lower(fields[2]),
                       std::strtol(fields[3].c_str(), nullptr, 10)});
    devices.push_back(entries.back().device);
  }
  if (!complete || entries.empty()) {
    return {1, "", ""};
  }
  const std::string system = ascii_lower(args[0]);
  const std::string port = ascii_lower(args[1]);
  for (const entry &e : entries) {
    if (e.system == system && e.port == port) {
      return {0, e.device + " " + std::to_string(e.speed) + "\n", ""};
    }
  }
  return {1, "", std::string(program) + ": failed\n"};
}

bool one_line_or_empty(const std::string &text) {
  return text.empty() ||
         (text.back() == '\n' && text.find('\n') == text.size() - 1);
}

// "device speed\n": a device without spaces, then a decimal long.
bool answer_shape(const std::string &out, std::string &device) {
  const std::size_t space = out.find(' ');
  if (space == 0 || space == std::string::npos) {
    return false;
  }
  device = out.substr(0, space);
  const std::string speed = out.substr(space + 1, out.size() - space - 2);
  std::size_t digits = speed.size() > 0 && speed[0] == '-' ? 1 : 0;
  if (digits == speed.size()) {
    return false;
  }
  for (std::size_t i = digits; i < speed.size(); ++i) {
    if (speed[i] < '0' || speed[i] > '9') {
      return false;
    }
  }
  errno = 0;
  (void)std::strtol(speed.c_str(), nullptr, 10);
  return errno == 0;
}

void check_outcome(const outcome &got, const outcome &want,
                   const std::vector<std::string> &devices) {
  if (got.status == sanitizer_status ||
      got.err.find("Sanitizer") != std::string::npos) {
    finding("sanitizer report", got, nullptr);
  }
  if (got.status != 0 && got.status != 1) {
    finding("exit status other than 0 or 1", got, nullptr);
  }
  if (!one_line_or_empty(got.out) || !one_line_or_empty(got.err)) {
    finding("more than one line on an output", got, nullptr);
  }
  if (got.status == 0) {
    std::string device;
    if (!answer_shape(got.out, device) || !got.err.empty()) {
      finding("an answer not of the form \"device speed\"", got, nullptr);
    }
    bool known = false;
    for (const std::string &d : devices) {
      known = known || d == device;
    }
    if (!known) {
      finding("an answer naming no device of the file", got, nullptr);
    }
  } else if (!got.out.empty()) {
    finding("output on stdout with a failure", got, nullptr);
  }
  if (got.status != want.status || got.out != want.out || got.err != want.err) {
    finding("outcome differs from the expected one", got, &want);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  if (home.empty()) {
    make_home();
  }
  const std::string input(reinterpret_cast<const char *>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string header = input.substr(0, newline);
  const std::string content =
      newline == std::string::npos ? "" : input.substr(newline + 1);

  // An argument ends at a NUL byte, as it would on a command line.
  std::vector<std::string> args;
  for (std::size_t pos = 0; !header.empty() && pos <= header.size();) {
    std::size_t end = header.find(' ', pos);
    if (end == std::string::npos) {
      end = header.size();
    }
    const std::string arg = header.substr(pos, end - pos);
    args.push_back(arg.substr(0, std::strlen(arg.c_str())));
    pos = end + 1;
  }
  if (args.size() > 3) {
    return -1;  // beyond three arguments adds nothing; keep such inputs out
  }

  if (!write_file(devices_path, content)) {
    std::perror("devices_fuzz: cannot write the Devices file");
    std::exit(EXIT_FAILURE);
  }
  std::vector<std::string> devices;
  const outcome want = expected_outcome(args, content, devices);
  // The leak check at exit costs more than the rest of a run, so it runs
  // on one input in eight, picked by a hash of the input so that a finding
  // reproduces.
  const bool check_leaks = std::hash<std::string>{}(input) % 8 == 0;
  check_outcome(run_program(args, check_leaks), want, devices);
  return 0;
}

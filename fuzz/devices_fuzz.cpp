// Fuzzes the whole program. The program keeps process-wide state and ends
// the process, so each input runs the built program (a sanitizer build) as
// a child, with a Devices file of the input's making in a private home.
//
// The input's first line holds the arguments, separated by single spaces
// (an empty first line: no arguments); everything after it is the Devices
// file. The outcome must keep the rules that hold for any input (status 0
// or 1, at most one line on each stream, an answer naming a device of the
// file) and agree exactly with what a plain model of the format predicts.

#include <algorithm>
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
#include "run_program.h"

#ifndef KOVA_DEVICES_PROGRAM
#error "KOVA_DEVICES_PROGRAM must name the program under test"
#endif

namespace {

constexpr const char *program = KOVA_DEVICES_PROGRAM;
constexpr int line_size = 128;
constexpr int sanitizer_status = 86;

// The private home, made once per fuzzing process and removed at exit.
const std::string &home() {
  static const temp_dir dir;
  return dir.path;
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

// Runs the program with any sanitizer report turned into a status the
// program itself never uses.
outcome run(const std::vector<std::string> &args, bool check_leaks) {
  invocation how;
  how.args = args;
  how.home = home();
  how.env = {std::string("ASAN_OPTIONS=detect_leaks=") +
                 (check_leaks ? "1" : "0") +
                 ":halt_on_error=1:abort_on_error=0:exitcode=" +
                 std::to_string(sanitizer_status),
             "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:exitcode=" +
                 std::to_string(sanitizer_status)};
  return run_program(program, how);
}

std::string ascii_lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return ::ascii_lower(c); });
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
    return {1, "", "usage: " + invoked_name(program) + " system port\n"};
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
  return {1, "", invoked_name(program) + ": failed\n"};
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

  write_devices(home(), content);
  std::vector<std::string> devices;
  const outcome want = expected_outcome(args, content, devices);
  // The leak check at exit costs more than the rest of a run, so it runs
  // on one input in eight, picked by a hash of the input so that a finding
  // reproduces.
  const bool check_leaks = std::hash<std::string>{}(input) % 8 == 0;
  check_outcome(run(args, check_leaks), want, devices);
  return 0;
}

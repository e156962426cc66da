#ifndef KOVA_BIN_KOVA_UTILS_RUN_PROGRAM_H
#define KOVA_BIN_KOVA_UTILS_RUN_PROGRAM_H

// Test-only: runs a built program in a child process and collects what it
// printed and how it ended, and makes throw-away home directories for it.

#include <optional>
#include <ostream>
#include <string>
#include <vector>

// What the child gets as its standard output.
enum class child_stdout { pipe, closed, full };

struct invocation {
  std::vector<std::string> args;  // the arguments after argv[0]
  // KOVA_HOME for the child; when empty, the child has no KOVA_HOME at all.
  std::optional<std::string> home;
  std::vector<std::string> env;  // further NAME=value entries
  child_stdout out = child_stdout::pipe;
  std::optional<std::string> argv0;  // argv[0], by default program_name
  bool empty_argv = false;           // run with argc 0: no argv[0] at all
};

// How a run ended: the exit status, or minus the signal that killed it.
struct outcome {
  int status;
  std::string out;
  std::string err;
};

bool operator==(const outcome &a, const outcome &b);

// A run that printed line as its answer, and one that failed silently.
inline outcome answer(const std::string &line) { return {0, line + "\n", ""}; }
inline const outcome silent{1, "", ""};
std::ostream &operator<<(std::ostream &os, const outcome &o);

// The argv[0] a test passes when it does not choose one.
inline constexpr const char *program_name = "kova-devices";

// The words of KOVA_TEST_LAUNCHER (such as "valgrind -q --error-exitcode=99"),
// put in front of every program run; empty when it is unset.
const std::vector<std::string> &test_launcher();

// The name the program sees as argv[0] when a test does not choose one: the
// program path under a launcher, which passes that on, else program_name.
std::string invoked_name(const std::string &path);

// Runs path with the invocation, standard input on /dev/null and the parent's
// environment without KOVA_HOME or KOVA_FAULT_*, and waits for it.
outcome run_program(const std::string &path, const invocation &how);

// A fresh, empty directory that is removed with everything in it when the
// value goes away.
struct temp_dir {
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir &) = delete;
  temp_dir &operator=(const temp_dir &) = delete;
  std::string path;
};

// Writes content (NUL bytes included) to path, creating or truncating it.
void write_file(const std::string &path, const std::string &content);

// Makes home/etc and writes content to home/etc/Devices.
void write_devices(const std::string &home, const std::string &content);

// Replaces each occurrence of key in text with value.
std::string replace_all(std::string text, const std::string &key,
                        const std::string &value);

#endif  // KOVA_BIN_KOVA_UTILS_RUN_PROGRAM_H

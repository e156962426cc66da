#ifndef KOVA_TEST_RUN_PROGRAM_H
#define KOVA_TEST_RUN_PROGRAM_H

// Test-only: runs a built program in a child process and collects what it
// printed and how it ended, and makes throw-away home directories for it.
// Used by the black-box and fault tests, the program fuzzer and the
// benchmarks; it depends on no test framework.

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// Where one of the child's output streams goes.
enum class child_output {
  pipe,     // collected into the outcome
  closed,   // not open at all
  full,     // /dev/full: every write fails with ENOSPC
  discard,  // /dev/null
};

struct invocation {
  std::vector<std::string> args;  // the arguments after argv[0]
  // KOVA_HOME for the child; when absent, the child has no KOVA_HOME at all.
  std::optional<std::string> home;
  // Further NAME=value entries; each replaces an inherited one of its name,
  // or home for KOVA_HOME, and a NAME alone removes it.
  std::vector<std::string> env;
  child_output out = child_output::pipe;
  child_output err = child_output::pipe;
  std::optional<std::string> argv0;  // argv[0], by default the path's base
  bool empty_argv = false;           // run with argc 0: no argv[0] at all
  // Standard input's content, through a pipe. Without it, and without a
  // terminal, standard input is /dev/null, or not open at all when closed.
  std::optional<std::string> input;
  // When not 0, standard input is a pipe, and this many NUL bytes follow
  // input through it, written as the child reads them, so that a stream of
  // gigabytes takes no memory here.
  std::size_t input_nuls = 0;
  // Without input, the file opened as standard input in place of
  // /dev/null, such as a named pipe.
  std::optional<std::string> input_file;
  bool closed_input = false;
  // When set, standard input and standard error are a pseudo-terminal that
  // neither echoes nor translates, and this text is typed at it before the
  // program starts; err then holds what the program wrote to the terminal,
  // and the err setting above is not used. A "\x04" at the start of a line
  // types the end of input.
  std::optional<std::string> typed;
  // A command the program runs under, such as setpriv, put in front of the
  // launcher; the program then gets its path as argv[0].
  std::vector<std::string> prefix;
  // The umask the child starts with; by default this process's.
  std::optional<mode_t> umask;
  // When set, the child is sent SIGKILL this long after it was started,
  // unless it has ended and closed its output by then. The child is not
  // yet waited for when the signal goes, so it can reach no other process.
  std::optional<long long> kill_after_ns;
  // When set, receives the child's process id once it is started: it
  // stays 0 until then, and the child may run before it is stored. The
  // child stays unwaited for, and its id taken, until run_program returns.
  std::atomic<pid_t> *started = nullptr;
};

// How a run ended: the exit status, or minus the signal that killed it.
struct outcome {
  int status;
  std::string out;
  std::string err;
};

bool operator==(const outcome &a, const outcome &b);
std::ostream &operator<<(std::ostream &os, const outcome &o);

// What a run cost, measured from just before the child starts until it has
// been waited for.
struct run_cost {
  long long wall_ns;
  long max_rss_kib;  // the child's peak resident set (wait4's ru_maxrss)
};

// The words of KOVA_TEST_LAUNCHER (such as "valgrind -q --error-exitcode=99"),
// put in front of every program run; empty when it is unset.
const std::vector<std::string> &test_launcher();

// The name the program sees as argv[0] when a test does not choose one: the
// program path under a launcher, which passes that on, else the last
// component of the path.
std::string invoked_name(const std::string &path);
// The same for a run of path as how asks for it: under a prefix command,
// the program gets its path.
std::string invoked_name(const std::string &path, const invocation &how);

// Runs path with the invocation, standard input as it asks (by default
// /dev/null), the parent's environment without KOVA_HOME or KOVA_FAULT_*,
// and SIGHUP, SIGINT, SIGQUIT, SIGTERM and SIGPIPE at their defaults and
// no signal blocked, whatever the parent's are, and waits for it. With cost,
// also measures the run. A program that cannot be started ends with status
// 127 and the reason on its stderr, as a shell reports it.
outcome run_program(const std::string &path, const invocation &how,
                    run_cost *cost = nullptr);

// A fresh, empty directory that is removed with everything in it when the
// value goes away.
struct temp_dir {
  temp_dir();
  ~temp_dir();
  temp_dir(temp_dir &&other) noexcept;
  temp_dir(const temp_dir &) = delete;
  temp_dir &operator=(const temp_dir &) = delete;
  temp_dir &operator=(temp_dir &&) = delete;
  std::string path;  // empty once moved from
};

// Why this process cannot give a file of its own to the owner and group,
// as root can but root in a user namespace that maps no other ids cannot;
// none when it can. Tried once per pair, on a file of its own.
std::optional<std::string> cannot_give_away(uid_t owner, gid_t group);

// Why a program run with a closed standard output finds that descriptor
// open after all, as under a preloaded library that opens a file as it
// starts; null when it stays closed. Tried once, with a shell.
const char *closed_output_taken();

// The Devices file below a home directory, as both programs compose it.
std::string devices_path(const std::string &home);

// The names in dir but . and .., sorted; none when it cannot be read.
std::vector<std::string> dir_entries(const std::string &dir);

// The whole content of the file at path, NUL bytes included, or none when
// it cannot be opened or read.
std::optional<std::string> read_file(const std::string &path);

// The lines of text, without their newlines.
std::vector<std::string> lines_of(const std::string &text);

// Writes content (NUL bytes included) to path, creating or truncating it.
void write_file(const std::string &path, const std::string &content);

// Makes home/etc and writes content to home/etc/Devices.
void write_devices(const std::string &home, const std::string &content);

// A path of exactly length characters that names no existing directory,
// built from components short enough for the system to take each one.
std::string padded_home(std::size_t length);

// Replaces each occurrence of key in text with value.
std::string replace_all(std::string text, const std::string &key,
                        const std::string &value);

#endif  // KOVA_TEST_RUN_PROGRAM_H

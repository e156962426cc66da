#ifndef KOVA_TEST_PROGRAM_CASE_H
#define KOVA_TEST_PROGRAM_CASE_H

// Test-only: one black-box case of a program that reads the Devices file
// under KOVA_HOME, as a row of a table. A row says how the program is run
// (arguments, argv[0], KOVA_HOME, what the home holds, where stdout goes)
// and the exact outcome expected. In the arguments and the expected output,
//   {name}     stands for the name the program runs under,
//   {home}     for the value of KOVA_HOME (empty when unset),
//   {devices}  for {home}/etc/Devices.

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"

// What the home holds where the Devices file belongs.
enum class devices_file {
  content,              // a file holding the row's devices text
  none,                 // nothing: the home has no etc directory
  unreadable,           // the file, with no permissions (skipped for root)
  directory,            // a directory
  etc_is_file,          // etc is a file, so the path cannot be followed
  link_to_itself,       // etc/Devices -> Devices
  links_to_each_other,  // etc/Devices -> Devices.old -> Devices
  etc_links_to_itself,  // etc -> etc
  pipe,                 // a named pipe that hands out the devices text once
};

// What KOVA_HOME is.
enum class home_kind {
  fresh,   // a fresh temporary directory, followed by home_suffix
  unset,   // not in the environment at all
  empty,   // set to the empty text
  padded,  // padded_home(home_length): long, and naming nothing
};

// The rarer settings of a row; the defaults make a plain run.
struct setting {
  devices_file file = devices_file::content;
  home_kind home = home_kind::fresh;
  std::string home_suffix;  // such as "/", for a trailing slash
  std::size_t home_length = 0;
  child_output out = child_output::pipe;
  std::optional<std::string> argv0;  // skipped under a test launcher
  bool empty_argv = false;           // skipped under a test launcher
  std::vector<std::string> env;      // further NAME=value entries
  bool devices_on_stdin = false;     // standard input is the Devices file
  // The row shows what happens without this file, and is skipped on a
  // machine that has it.
  const char *unless_exists = nullptr;
};

struct program_case {
  const char *name;
  std::vector<std::string> args;
  std::string devices;  // the Devices file's content
  outcome expected;
  setting how = {};
};

// Settings that differ from the defaults in one respect, for the last
// column of a row.
setting file_is(devices_file file);
setting home_with_suffix(const char *suffix,
                         devices_file file = devices_file::content);
// KOVA_HOME unset or empty, where the program would find path instead.
setting home_is(home_kind home, const char *path);
setting padded_home_of(std::size_t length);
setting stdout_to(child_output out);
setting argv0_is(const char *argv0);
// Standard input is the Devices file, which is what file says.
setting stdin_is(devices_file file);
setting without_argv();

// A named pipe at path whose writer hands content to the first reader that
// opens it: a file that can be read once and cannot be rewound. When the
// value goes away, a writer that nobody read from is let go.
struct pipe_file {
  pipe_file(std::string path, std::string content);
  ~pipe_file();
  pipe_file(const pipe_file &) = delete;
  pipe_file &operator=(const pipe_file &) = delete;
  pipe_file(pipe_file &&) = delete;
  pipe_file &operator=(pipe_file &&) = delete;
  std::string path;
  std::atomic<bool> written{false};  // the writer has ended
  std::thread writer;
};

// A row made ready to run: its home made, its words expanded.
struct staged_case {
  temp_dir home;
  invocation how;
  outcome expected;
  const char *skip;  // why the row cannot run here, or null
  // The row's pipe, let go before its home is removed.
  std::unique_ptr<pipe_file> pipe;
};

// Makes the row's home and the invocation and expected outcome for program.
staged_case stage(const std::string &program, const program_case &row);

// The outcome of a run that could not do what it was asked: status 2, and
// one message on stderr, "{name}: " and message.
outcome trouble(const std::string &message);

// Replaces {name}, {home} and {devices} in text.
std::string expand(const std::string &text, const std::string &name,
                   const std::string &home);

#endif  // KOVA_TEST_PROGRAM_CASE_H

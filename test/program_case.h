#ifndef KOVA_TEST_PROGRAM_CASE_H
#define KOVA_TEST_PROGRAM_CASE_H

// Test-only: one black-box case of a program that reads the Devices file
// under KOVA_HOME, as a row of a table. A row says how the program is run
// (arguments, argv[0], KOVA_HOME, what the home holds, its standard
// streams, the editor it finds) and the exact outcome expected, and for a
// program that changes the table, what the run leaves. In the arguments,
// the command the program runs under, the environment, the editor's work
// and the expected output,
//   {name}     stands for the name the program runs under,
//   {home}     for the value of KOVA_HOME (empty when unset), or the home
//              itself where KOVA_HOME names a directory elsewhere or names
//              the home by another path,
//   {devices}  for {home}/etc/Devices,
//   {program}  for the program's own path;
// in the expected output and the editor's calls, {copy} stands for the
// path of an edited copy, whatever its random name.

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "run_program.h"

// What the home holds where the Devices file belongs.
enum class devices_file {
  content,              // a file holding the row's devices text
  none,                 // nothing: the home has no etc directory
  missing,              // an etc directory with no Devices in it
  unreadable,           // the file, with no permissions (skipped for root)
  directory,            // a directory
  etc_is_file,          // etc is a file, so the path cannot be followed
  link_to_itself,       // etc/Devices -> Devices
  links_to_each_other,  // etc/Devices -> Devices.old -> Devices
  etc_links_to_itself,  // etc -> etc
  pipe,                 // a named pipe that hands out the devices text once
  linked,               // etc/Devices -> ../data/Devices, holding the text
  link_to_missing,      // etc/Devices -> ../data/Devices, which is not there
};

// What KOVA_HOME is.
enum class home_kind {
  fresh,      // a fresh temporary directory, followed by home_suffix
  unset,      // not in the environment at all
  empty,      // set to the empty text
  padded,     // padded_home(home_length): long, and naming nothing
  elsewhere,  // {home}/elsewhere, which holds nothing: only -f finds it
};

// What the system's editor, /usr/bin/editor, is during the run.
enum class system_editor {
  as_it_is,   // whatever this machine has: the run must not reach it
  stand_in,   // the row's editor script
  not_there,  // no editor: a file that cannot be run
};

// The extended attributes of the Devices file before the run.
enum class attributes {
  none,
  given,      // a user attribute and an access control list, set on it
  inherited,  // the same, the list from its directory's default one
  own,        // the directory's default list, and another one of its own
};

// What becomes of the table at its path.
enum class fate {
  kept,       // as it was: the same file, bytes, mode, owner and mtime,
              // or still missing
  replaced,   // a new file holding after, with the old one's mode and owner
              // (a new table: 0644 and the caller's)
  rewritten,  // the same file, holding after: someone wrote it in place
};

// What a run of a program that changes the table leaves.
struct left {
  fate table = fate::kept;
  std::string after;                // the table's bytes, unless kept
  std::optional<std::string> copy;  // the edited copy kept, and its bytes
  std::vector<std::string> calls;   // the editor's arguments, call by call
  // What a run of the program that the editor made wrote to {home}/second.
  std::optional<std::string> second;
  // The table kept as Devices~ beside it, with the mode, owner and group
  // that the table had.
  std::optional<std::string> backup{};
  // The files that the row left beside the table, as earlier runs would,
  // and that stay there.
  std::vector<std::string> others{};
};

// The owner and group of a table that the row gives away.
constexpr uid_t other_owner = 1234;
constexpr gid_t other_group = 5678;

// The rarer settings of a row; the defaults make a plain run.
struct setting {
  devices_file file = devices_file::content;
  home_kind home = home_kind::fresh;
  std::string home_suffix;  // such as "/", for a trailing slash
  std::size_t home_length = 0;
  child_output out = child_output::pipe;
  std::optional<std::string> argv0;  // skipped under a test launcher
  bool empty_argv = false;           // skipped under a test launcher
  // Further NAME=value entries, each in place of one of its name that the
  // editor's settings or the home give; a NAME alone removes it.
  std::vector<std::string> env;
  // A file opened as standard input, such as {devices}; by default
  // /dev/null.
  std::string input_file;
  std::optional<std::string> input;  // standard input, through a pipe
  // When not 0, as many NUL bytes after input through the pipe.
  std::size_t input_nuls = 0;
  bool closed_input = false;         // standard input not open at all
  std::optional<std::string> typed;  // answers typed at a terminal
  // A command the program runs under, such as one that changes where a
  // standard stream goes.
  std::vector<std::string> prefix;
  mode_t umask_bits = 022;  // the umask the program starts with
  // The row shows what happens without this file, and is skipped on a
  // machine that has it.
  const char *unless_exists = nullptr;

  // The Devices file's mode, owner and group, and its extended attributes,
  // which a row that cannot give them here is skipped for.
  mode_t mode = 0644;
  std::optional<uid_t> owner;
  std::optional<gid_t> group;
  attributes extended = attributes::none;
  // The program may not write the directory of the table: where the test
  // runs as root, who may, the program runs as nobody.
  bool read_only_dir = false;
  // Files made beside the table before the run, each holding "earlier\n";
  // a name that ends in a slash is a directory, holding one file.
  std::vector<std::string> beside;
  std::optional<std::string> source;  // the content of {home}/source
  // When not 0, the size that {home}/source, holding source or nothing, is
  // then made: the bytes past its content read as NUL bytes, and take no
  // room on the disk.
  std::size_t source_size = 0;

  // With a value, the home holds an editor, {home}/editor, that EDITOR
  // names: a shell script that logs its name and arguments, one call a
  // line, then does this to the copy, its last argument, "$copy", on its
  // call "$n". {home}/bin has links to it named vi, vim.basic, nano, emacs
  // and ed.
  std::optional<std::string> editor;
  system_editor system = system_editor::as_it_is;
  // What the run leaves of the table and beside it, checked after it.
  std::optional<left> after;
};

struct program_case {
  const char *name;
  std::vector<std::string> args;
  std::string devices;  // the Devices file's content
  outcome expected;
  setting how = {};
};

// Settings that differ from s in one respect, for the last column of a
// row; each that can takes the setting to change last, a plain one by
// default. Most set one member of s: to the value given, as typing("x\n",
// s) sets typed, or to a value of their own, as without_input(s) sets
// closed_input.
template <typename T>
struct member_builder {
  T setting::*member;
  setting operator()(T value, setting s = {}) const {
    s.*member = std::move(value);
    return s;
  }
};
template <typename T>
struct flag_builder {
  T setting::*member;
  T value;
  setting operator()(setting s = {}) const {
    s.*member = value;
    return s;
  }
};

// What the home holds, and what KOVA_HOME is.
inline constexpr member_builder<devices_file> file_is{&setting::file};
setting home_with_suffix(const char *suffix,
                         devices_file file = devices_file::content);
// KOVA_HOME unset or empty, where the program would find path instead.
setting home_is(home_kind home, const char *path);
setting padded_home_of(std::size_t length);
inline constexpr flag_builder<home_kind> home_elsewhere{&setting::home,
                                                        home_kind::elsewhere};
// KOVA_HOME names the home by way of a directory dir made in its etc, as
// {home}/etc/DIR/../..: a home whose path holds what dir does, such as a
// newline.
setting home_through(const std::string &dir, setting s = {});

// How the program is started, and its standard streams.
inline constexpr member_builder<std::optional<std::string>> argv0_is{
    &setting::argv0};
inline constexpr flag_builder<bool> without_argv{&setting::empty_argv, true};
setting with_env(std::vector<std::string> entries, setting s = {});
inline constexpr member_builder<std::vector<std::string>> run_under{
    &setting::prefix};
inline constexpr member_builder<mode_t> under_umask{&setting::umask_bits};
inline constexpr member_builder<child_output> stdout_to{&setting::out};
// Standard input is the Devices file, which is what file says.
setting stdin_is(devices_file file);
inline constexpr member_builder<std::optional<std::string>> piping{
    &setting::input};
inline constexpr flag_builder<bool> without_input{&setting::closed_input, true};
inline constexpr member_builder<std::size_t> piping_nuls{&setting::input_nuls};
inline constexpr member_builder<std::optional<std::string>> typing{
    &setting::typed};

// The table, and what lies beside it.
inline constexpr member_builder<mode_t> with_mode{&setting::mode};
// The table owned by other_owner and other_group.
setting owned_by_another(setting s = {});
// The table's group other_group, its owner the caller.
inline constexpr flag_builder<std::optional<gid_t>> in_another_group{
    &setting::group, other_group};
inline constexpr member_builder<attributes> with_attributes{&setting::extended};
inline constexpr flag_builder<bool> in_read_only_dir{&setting::read_only_dir,
                                                     true};
inline constexpr member_builder<std::vector<std::string>> with_files_beside{
    &setting::beside};
inline constexpr member_builder<std::optional<std::string>> with_source{
    &setting::source};
inline constexpr member_builder<std::size_t> with_source_size{
    &setting::source_size};

// The editor.
inline constexpr member_builder<system_editor> with_system_editor{
    &setting::system};
// An editor that does work, and a run that leaves after.
setting edit(std::string work, left after, setting s = {});
// A run that leaves after without starting the editor, which fails if it
// is started.
setting leaves(left after, setting s = {});

// What a run leaves: the table as it was; a new table holding after; the
// table as it was and the edited copy kept; the table written in place
// and the copy kept; l and the files others beside the table; l and what
// the second run wrote.
left kept(std::vector<std::string> calls = {});
left replaced(std::string after, std::vector<std::string> calls = {});
left copy_kept(std::string copy, std::vector<std::string> calls);
left rewritten(std::string after, std::string copy,
               std::vector<std::string> calls);
left leaving(left l, std::vector<std::string> others);
left with_second(left l, std::string second);
left backed_up(left l, std::string backup);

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

// The system's editor replaced by file while the value lasts, in a mount
// namespace of this process, so that no mount outlives the test whatever
// becomes of it. A link at its path is followed, and its target covered.
struct editor_stand_in {
  explicit editor_stand_in(const std::string &file);
  ~editor_stand_in();
  // Neither copied nor moved: the mount is undone once.
  editor_stand_in(const editor_stand_in &) = delete;
  editor_stand_in &operator=(const editor_stand_in &) = delete;
};

// Why this process cannot have a mount namespace of its own, whose mounts
// no other process sees, or null once it has one; tried once. The programs
// it starts share the namespace.
const char *private_mounts();

// A directory made writable again when the value goes away.
struct locked_dir {
  explicit locked_dir(std::string path);
  ~locked_dir();
  locked_dir(const locked_dir &) = delete;
  locked_dir &operator=(const locked_dir &) = delete;
  std::string path;
};

// A row made ready to run: its home made, its words expanded.
struct staged_case {
  temp_dir home;
  invocation how;
  outcome expected;
  std::optional<std::string> skip;  // why the row cannot run here
  // The row's pipe, let go before its home is removed.
  std::unique_ptr<pipe_file> pipe;
  // The file that the Devices path names, and its directory.
  std::string table;
  std::string table_dir;
  // The row's after, its words expanded.
  std::optional<left> after;
  std::unique_ptr<editor_stand_in> stand_in;
  std::unique_ptr<locked_dir> locked;
};

// Makes the row's home and the invocation and expected outcome for program.
// Where the row cannot run here, skip says why, and the home may be made
// in part.
staged_case stage(const std::string &program, const program_case &row);

// The outcome of a run that could not do what it was asked: status 2, and
// one message on stderr, "{name}: " and message.
outcome trouble(const std::string &message);

// Replaces {name}, {home} and {devices} in text.
std::string expand(const std::string &text, const std::string &name,
                   const std::string &home);

// The command that runs a program as the user nobody, from root.
std::vector<std::string> as_nobody();
// Why program cannot be run as nobody here, or null: there is no setpriv,
// the ids cannot be taken (in a user namespace that maps no other ids), or
// nobody may not reach the program where it lies. Tried once a program.
const char *cannot_run_as_nobody(const std::string &program);

// The extended attributes of the file at path, by name.
std::map<std::string, std::string> attributes_of(const std::string &path);

#endif  // KOVA_TEST_PROGRAM_CASE_H

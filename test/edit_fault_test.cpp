// Drives kova-devices-edit-fault, the editor linked with fault_shim.cpp: for
// each library call of the install and the reads that can fail, fails its
// first, second, ... call until a run makes no such call, once and for good,
// in each way of changing the table. After every run the table is the old
// one byte for byte or the new one whole, the directory holds nothing else
// but the edited copy whose path was printed, and a run that did not do
// what it was asked exits 2 with "NAME: PATH: TEXT".

#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "program_case.h"
#include "run_program.h"

namespace {

const std::string program = KOVA_EDIT_FAULT_PROGRAM;
const std::string editor_program = KOVA_EDIT_PROGRAM;

// No run of the editor makes more calls of one function than this.
constexpr int max_calls = 200;

// The mode a table is given, so that the install has a mode to carry over,
// and an owner too, where the test can give it one.
constexpr mode_t table_mode = 0640;

bool starts_with(const std::string &text, const std::string &prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// What the shim logged during one run.
struct fault_log {
  int faults = 0;
  int faults_after_rename = 0;  // the table was already replaced
  int error = 0;                // what the calls failed with
};

fault_log read_log(const std::string &path) {
  fault_log log;
  bool renamed = false;
  for (const std::string &line : lines_of(read_file(path).value_or(""))) {
    if (line == "rename") {
      renamed = true;
    } else if (starts_with(line, "fault ")) {
      // "fault CALL N ERROR"
      ++log.faults;
      log.faults_after_rename += renamed ? 1 : 0;
      log.error = static_cast<int>(
          std::strtol(line.c_str() + line.rfind(' ') + 1, nullptr, 10));
    }
  }
  return log;
}

enum class way { install_file, install_stdin, fix, edit };

struct edit_scenario {
  const char *name;
  way how;
  std::string before;  // the table
  std::string source;  // what -i reads, or what the editor writes
  // Files that earlier runs left beside the table: a new table that a
  // killed install did not rename, and a copy that an edit kept.
  bool leftovers = false;
  // The table's path a symbolic link, etc/Devices -> ../data/Devices.
  bool linked = false;
  // A line that the editor appends to the table itself, so that the edit
  // is refused.
  std::string meddling{};
  // How the run ends without a fault, and its messages, each edited copy
  // shown as {etc}/Devices.edit-XXXXXX.
  int status = 0;
  std::string err{};
  // The answers typed at a terminal, which is then standard input and
  // standard error, and what the editor writes on its later calls.
  std::string typed{};
  std::string second{};
  // The table has extended attributes, which the new one must have too.
  bool attributes = false;
  // With -b: the table replaced is kept as Devices~.
  bool backup = false;
  // With -d: the answers that change are shown.
  bool diff = false;
  // What the answer f makes of the copy, which a failure after keeps.
  std::string repaired{};
};

// The names of what the earlier runs left, and what each holds.
const char *const stale_new_table = ".Devices.new-old-01";
const char *const stale_copy = "Devices.edit-old-01";
const std::string stale_content = "earlier\n";

// Whether the table can be given away here: as root, but not as root in a
// user namespace that maps no other ids.
bool can_chown() { return !cannot_give_away(other_owner, other_group); }

// The scenario as a row: its table, of mode table_mode and, where the test
// can give it one, another owner, and the editor, which writes the source
// into the copy, its last argument, and {home}/second on its later calls.
// The program runs under prefix, a command that execs it.
program_case row_of(const edit_scenario &s,
                    std::vector<std::string> prefix = {}) {
  program_case row{s.name, {"-f", "{devices}"}, s.before, {0, "", ""}};
  row.how.prefix = std::move(prefix);
  std::string work =
      "if [ \"$n\" -eq 1 ]; then cat \"{home}/source\" >\"$copy\"; else cat "
      "\"{home}/second\" >\"$copy\"; fi";
  if (!s.meddling.empty()) {
    work += "\nprintf '%s' '" + s.meddling + "' >>\"{devices}\"";
  }
  if (s.backup) {
    row.args.emplace_back("-b");
  }
  if (s.diff) {
    row.args.emplace_back("-d");
  }
  setting &how = row.how;
  how.editor = work;
  how.env = {"VISUAL={home}/editor"};
  switch (s.how) {
    case way::install_file:
      row.args.insert(row.args.end(), {"-i", "{home}/source"});
      break;
    case way::install_stdin:
      row.args.insert(row.args.end(), {"-i", "-"});
      how.input_file = "{home}/source";
      break;
    case way::fix:
      row.args.emplace_back("--fix");
      break;
    case way::edit:
      break;
  }
  how.file = s.linked ? devices_file::linked : devices_file::content;
  how.mode = table_mode;
  if (can_chown()) {
    how = owned_by_another(how);
  }
  if (s.attributes) {
    how.extended = attributes::given;
  }
  if (s.leftovers) {
    how.beside = {stale_new_table, stale_copy};
  }
  how.source = s.source;
  if (!s.typed.empty()) {
    how.typed = s.typed;
  }
  return row;
}

struct stat stat_of(const std::string &path) {
  struct stat st {};
  (void)stat(path.c_str(), &st);
  return st;
}

// One run's place, staged as its scenario asks.
struct edit_home {
  explicit edit_home(const edit_scenario &s,
                     std::vector<std::string> prefix = {})
      : staged(stage(program, row_of(s, std::move(prefix)))) {
    write_file(home + "/second", s.second);
  }
  staged_case staged;
  const std::string &home = staged.home.path;
  std::string etc = home + "/etc";
  std::string table = etc + "/Devices";
  // The directory of the file that the table's path names, where every
  // new file goes.
  const std::string &dir = staged.table_dir;
  std::string log = home + "/fault.log";
  // The table's mode, owner and extended attributes, which a new one must
  // have too.
  struct stat before = stat_of(table);
  std::map<std::string, std::string> attributes = attributes_of(table);
};

// The directory of the file that the table's path names, as the outcome
// shows it.
std::string shown_dir(const edit_scenario &s) {
  return s.linked ? "{home}/etc/../data" : "{home}/etc";
}
constexpr const char *link_target = "../data/Devices";

// The run's outcome, with {home} for its home, so that runs in different
// homes compare.
outcome run_editor(const edit_home &h, const std::vector<std::string> &env) {
  invocation how = h.staged.how;
  how.env.push_back("KOVA_FAULT_LOG=" + h.log);
  how.env.insert(how.env.end(), env.begin(), env.end());
  outcome result = run_program(program, how);
  result.out = replace_all(result.out, h.home, "{home}");
  result.err = replace_all(result.err, h.home, "{home}");
  return result;
}

// The calls of the editor's install and reads that can fail, as the build
// lists them.
const std::vector<std::string> &fault_calls() {
  static const std::vector<std::string> calls = [] {
    std::vector<std::string> words;
    std::istringstream list(KOVA_EDIT_FAULT_CALLS);
    for (std::string call; list >> call;) {
      words.push_back(call);
    }
    return words;
  }();
  return calls;
}

// Whether a run in this way makes a call of call at all.
bool reaches(const edit_scenario &s, const std::string &call) {
  // An edit that changes nothing is neither checked nor installed.
  const bool checks = s.how != way::edit || s.source != s.before;
  // Nor is one that the answer x gives up.
  const bool installs = checks && s.typed != "x\n";
  if (call == "fchown") {
    return installs && can_chown();
  }
  if (call == "fchmod" || call == "fsync") {
    return installs;
  }
  if (call == "renameat") {
    return installs && s.meddling.empty();
  }
  if (call == "fread_unlocked" || call == "posix_memalign" ||
      call == "fmemopen") {
    return checks;  // the check reads its content in memory
  }
  if (call == "malloc" || call == "posix_spawn" || call == "waitpid") {
    // The editor's command line, and the removal of its copy.
    return s.how == way::edit;
  }
  if (call == "unlinkat") {
    // The removal of a leftover, and of the edited copy.
    return s.leftovers || s.how == way::edit;
  }
  if (call == "fstatat") {
    return s.leftovers;  // what a leftover is, before it is touched
  }
  if (call == "readlinkat") {
    return s.linked;
  }
  if (call == "fremovexattr") {
    // The directory's access control list, off each new file.
    return installs || s.how == way::edit;
  }
  if (call == "fgets" || call == "fprintf") {
    return !s.typed.empty();  // the question and its answer
  }
  if (call == "flistxattr") {
    return installs;
  }
  if (call == "fgetxattr" || call == "fsetxattr") {
    return installs && s.attributes;
  }
  if (call == "fseek") {
    return false;  // the check's content is in memory, and never rewound
  }
  if (call == "fgets_unlocked") {
    return s.how == way::fix;  // a line read as the lookup reads it
  }
  return true;
}

// The source as messages name it: as given on the command line.
std::string source_shown(const edit_scenario &s) {
  return s.how == way::install_stdin ? "-" : "{home}/source";
}

// Whether the line is "NAME: PATH: TEXT" for one of the paths that a run
// of the scenario may name: the table, its directory, the source, a copy
// or a new table beside the table, or a standard stream.
bool names_a_failure(const std::string &line, const std::string &name,
                     const edit_scenario &s, const std::string &text,
                     std::string &path) {
  const std::string etc = "{home}/etc";
  const std::string dir = shown_dir(s);
  const std::string head = name + ": ";
  if (!starts_with(line, head) || line.size() < head.size() + text.size() ||
      line.compare(line.size() - text.size(), text.size(), text) != 0) {
    return false;
  }
  path = line.substr(head.size(), line.size() - head.size() - text.size());
  // A backup that cannot be made says where it would be.
  const std::string unkept =
      etc + "/Devices: not installed: the table cannot be kept as ";
  if (starts_with(path, unkept)) {
    path = path.substr(unkept.size());
    return path == dir + "/Devices~";
  }
  // What fails once the table is the new one says so.
  const std::string installed = etc + "/Devices: installed, but ";
  const std::string unflushed = " could not be flushed to the disk";
  const std::string unremoved = " could not be removed";
  if (starts_with(path, installed)) {
    path = path.substr(installed.size());
    if (path == dir + unflushed) {
      path = dir;
      return true;
    }
    const std::string copy = "the edited copy ";
    if (starts_with(path, copy) && path.size() > unremoved.size() &&
        path.compare(path.size() - unremoved.size(), unremoved.size(),
                     unremoved) == 0) {
      path = path.substr(copy.size(),
                         path.size() - copy.size() - unremoved.size());
      return starts_with(path, dir + "/Devices.edit-");
    }
    return false;
  }
  for (const std::string &known :
       // The check of a source reports, and fails, under the source's
       // name.
       // A failure on the way to a link names the link's directory.
       {etc + "/Devices", dir, etc, source_shown(s), std::string("<stdin>"),
        std::string("stdin"), std::string("stderr"), std::string("stdout"),
        std::string("/bin/sh")}) {
    if (path == known) {
      return true;
    }
  }
  return starts_with(path, dir + "/Devices.edit-") ||
         starts_with(path, dir + "/.Devices.new-") ||
         path == dir + "/.Devices.lock";
}

// The path of a file as the outcome shows it, as the listing of its
// directory finds it.
std::string on_disk(const edit_home &h, const std::string &shown) {
  return replace_all(replace_all(shown, "{home}", h.home), "/etc/../", "/");
}

// The text with the random part of each edited copy's name masked, so that
// the messages of two runs compare.
std::string masked(std::string text) {
  const std::string marker = "Devices.edit-";
  for (std::size_t at = text.find(marker); at != std::string::npos;
       at = text.find(marker, at + 1)) {
    const std::size_t from = at + marker.size();
    if (text.size() >= from + 6 &&
        std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from),
                    text.begin() + static_cast<std::ptrdiff_t>(from + 6),
                    [](char c) { return std::isalnum(c) != 0; })) {
      text.replace(from, 6, "XXXXXX");
    }
  }
  return text;
}

outcome masked(const outcome &o) {
  return {o.status, masked(o.out), masked(o.err)};
}

// The messages of a run at a terminal, each on its own line: the terminal
// echoes no answer, so what follows a question is on its line.
std::string own_lines(std::string err) {
  const std::string question = "What now? ";
  for (std::size_t at = err.find(question); at != std::string::npos;
       at = err.find(question, at + 1)) {
    const std::size_t end = at + question.size();
    if (end < err.size() && err[end] != '\n') {
      err.insert(end, "\n");
    }
  }
  return err;
}

// Checks what a run left beside the table, given the lines it wrote on
// standard error and the paths they name. Nothing is left but the files
// that the messages name, or any copy when unnamed_copies: the edited copy,
// which holds the user's edit, or the table when the editor never ran, and
// what earlier runs left, unless the run said it removed it. A link stays
// a link, and a new table has the old one's mode and owner.
void check_what_is_left(const edit_home &h, const edit_scenario &s,
                        const std::vector<std::string> &lines,
                        const std::vector<std::string> &named,
                        bool unnamed_copies, bool is_new) {
  const std::string name = invoked_name(program);
  const std::string &dir = h.dir;
  for (const std::string &entry : dir_entries(dir)) {
    const std::string path = dir + "/" + entry;
    if (entry == "Devices" || entry == ".Devices.lock") {
      continue;
    }
    const std::string content = read_file(path).value_or("");
    if (s.leftovers && entry == stale_new_table) {
      EXPECT_EQ(content, stale_content);
      const std::string removed = name + ": {home}/etc/Devices: removed " +
                                  shown_dir(s) + "/" + entry +
                                  ", left by an install that was killed";
      EXPECT_FALSE(std::find(lines.begin(), lines.end(), removed) !=
                   lines.end())
          << "said removed, but still there: " << path;
      continue;
    }
    if (s.leftovers && entry == stale_copy) {
      EXPECT_EQ(content, stale_content);
      continue;
    }
    // A backup made before a rename that failed stays: it is the table.
    if (s.backup && entry == "Devices~") {
      EXPECT_EQ(content, s.before);
      continue;
    }
    const bool edited = content == s.source || content == s.before ||
                        (!s.second.empty() && content == s.second) ||
                        (!s.repaired.empty() && content == s.repaired);
    if (std::find(named.begin(), named.end(), path) != named.end()) {
      EXPECT_TRUE(edited) << content;
      continue;
    }
    // A copy that a signal left as it was being made holds the start of
    // the table.
    if (unnamed_copies && starts_with(entry, "Devices.edit-")) {
      EXPECT_TRUE(edited || starts_with(s.before, content)) << content;
      continue;
    }
    ADD_FAILURE() << "stray file " << path;
  }
  if (s.linked) {
    EXPECT_EQ(dir_entries(h.etc), std::vector<std::string>{"Devices"});
    char target[64] = {};
    EXPECT_EQ(readlink(h.table.c_str(), target, sizeof target - 1),
              static_cast<ssize_t>(std::strlen(link_target)))
        << "the link is gone";
    EXPECT_STREQ(target, link_target);
  }
  if (is_new) {
    struct stat st {};
    ASSERT_EQ(stat(h.table.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, h.before.st_mode & 07777);
    EXPECT_EQ(st.st_uid, h.before.st_uid);
    EXPECT_EQ(st.st_gid, h.before.st_gid);
    if (s.attributes) {
      EXPECT_EQ(attributes_of(h.table), h.attributes);
    }
  }
}

// Checks one faulted run against the run without a fault, whose outcome is
// normal and which left after as the table; a run that installs installs
// installed.
void check_faulted_run(const edit_home &h, const edit_scenario &s,
                       const std::string &call, bool persistent,
                       const outcome &result, const fault_log &log,
                       const outcome &normal, const std::string &after,
                       const std::optional<std::string> &installed) {
  // Standard error that fails every write shows no message at all.
  const bool stderr_broken = call == "fprintf" && persistent;
  const std::optional<std::string> table = read_file(h.table);
  ASSERT_TRUE(table.has_value()) << "the table is gone";
  const bool is_new = installed && *table == *installed;
  EXPECT_TRUE(is_new || *table == s.before ||
              (!s.meddling.empty() && *table == s.before + s.meddling))
      << "the table is neither the old one nor the new one:\n"
      << *table;
  // The paths the run's messages name, as files that may stay.
  std::vector<std::string> named;
  const std::vector<std::string> normal_lines = lines_of(masked(normal.err));
  const auto said_normally = [&](const std::string &line) {
    return std::find(normal_lines.begin(), normal_lines.end(), line) !=
           normal_lines.end();
  };
  const std::vector<std::string> lines = lines_of(own_lines(result.err));
  const std::vector<std::string> masked_lines =
      lines_of(masked(own_lines(result.err)));
  const std::string name = invoked_name(program);
  // The paths as the outcome shows them.
  const std::string devices = "{home}/etc/Devices";
  const std::string keeping =
      name + ": " + devices + ": not installed; the edited copy is kept in ";
  const std::string earlier_copy =
      name + ": " + devices + ": the copy of an earlier edit is kept in ";
  for (const std::string &line : lines) {
    for (const std::string &head : {keeping, earlier_copy}) {
      if (starts_with(line, head)) {
        named.push_back(on_disk(h, line.substr(head.size())));
      }
    }
  }
  if (result.status == normal.status) {
    // A failure the editor can do nothing about, and need not.
    EXPECT_EQ(masked(result), masked(normal));
    EXPECT_EQ(*table, after);
  } else {
    EXPECT_EQ(result.status, 2) << result;
    EXPECT_TRUE(!is_new || log.faults_after_rename > 0)
        << "the new table is in place, but the run failed before the rename";
    // What was printed is where the normal report begins.
    EXPECT_EQ(normal.out.compare(0, result.out.size(), result.out), 0)
        << result;
  }
  if (result.status != normal.status && !stderr_broken) {
    // The messages of a normal run, then the failure, then what became of
    // the copy.
    std::size_t at = 0;
    while (at < lines.size() && said_normally(masked_lines[at])) {
      ++at;
    }
    ASSERT_LT(at, lines.size()) << "no message of the failure: " << result;
    // Standard output that failed is said last, once all else is said.
    std::size_t failure = at;
    if (call == "fflush" && at + 1 < lines.size()) {
      failure = lines.size() - 1;
    }
    const std::string text = std::string(": ") + std::strerror(log.error);
    std::string path;
    EXPECT_TRUE(names_a_failure(lines[failure], name, s, text, path))
        << "no \"NAME: PATH: " << std::strerror(log.error)
        << "\" after the normal messages: " << result;
    named.push_back(on_disk(h, path));
    if (at + 1 < lines.size()) {
      const std::size_t kept = failure == at ? at + 1 : at;
      EXPECT_EQ(s.how, way::edit) << result;
      EXPECT_EQ(lines.size(), at + 2) << result;
      EXPECT_TRUE(starts_with(lines[kept], keeping)) << result;
      EXPECT_FALSE(is_new) << "a table said not installed is installed";
    }
  }
  check_what_is_left(h, s, lines, named, stderr_broken, is_new);
}

// The ways of changing the table that the fault tests run, each in a home
// of its own.
const std::vector<edit_scenario> &scenarios() {
  static const std::vector<edit_scenario> all = [] {
    const std::string table =
        "# device system port speed\ntty1 alpha p1 9600\ntty2 beta p2 19200\n";
    const std::string replacement =
        "# device system port speed\ntty1 alpha p1 9600\ntty3 gamma p3 "
        "115200\n";
    // Each line needs a repair: a CRLF line end, tabs, a long comment.
    const std::string repairable =
        "tty1\talpha\tp1\t9600\r\ntty2 beta p2 1\r\n"
        "tty3\tgamma\tp3\t1 # " +
        std::string(130, 'c') + "\r\n";
    // A first line whose marks and NUL bytes stay while its last carriage
    // return is there, and are tried again once it is gone.
    const std::string marks_kept_by_a_return =
        "\xEF\xBB\xBFtty1 a p 1" + std::string(17, ' ') + "\r" +
        std::string(36, ' ') + std::string(17, '\0') + std::string(29, ' ') +
        "\r" + std::string(1, '\0') + std::string(9, ' ') + "tty1 a p # " +
        std::string(12, 'x') + "\r";
    const std::string name = invoked_name(program);
    const std::string devices = name + ": {home}/etc/Devices: ";
    // An edit that fails the check, and the question asked of it.
    const std::string broken = table + "tty4 delta\n";
    const std::string question =
        "  e  edit again, at the first problem\n"
        "  x  exit without installing, the edited copy removed\n"
        "  Q  install anyway: every lookup will then fail\n"
        "What now? ";
    // An entry put ahead of one of the table's, for the same system and
    // port.
    const std::string shadowing =
        "# device system port speed\ntty9 beta p2 9\ntty1 alpha p1 9600\n"
        "tty2 beta p2 19200\n";
    // One that --fix repairs, and the question that offers the repair.
    const std::string tabbed = table + "tty4\tdelta\tp4\t4\n";
    const std::string repairing =
        "  e  edit again, at the first problem\n"
        "  f  make the repairs of --fix, and check again\n"
        "  x  exit without installing, the edited copy removed\n"
        "  Q  install anyway: every lookup will then fail\n"
        "What now? ";
    return std::vector<edit_scenario>{
        {"-i FILE", way::install_file, table, replacement},
        {"-i -", way::install_stdin, table, replacement},
        {"--fix", way::fix, repairable, ""},
        {"--fix of a first line whose marks a return kept", way::fix,
         marks_kept_by_a_return, ""},
        {"an edit", way::edit, table, replacement},
        {"-i FILE, the table kept as its backup", way::install_file, table,
         replacement, false, false, "", 0, "", "", "", false, true},
        {"-i FILE, an entry put ahead of another, the answers shown",
         way::install_file, table, shadowing, false, false, "", 0, "", "", "",
         false, false, true},
        {"an edit, the answers that change shown", way::edit, table,
         replacement, false, false, "", 0, "", "", "", false, false, true},
        {"at a terminal, Q, the answers that go shown", way::edit, table,
         broken, false, false, "", 0, question, "Q\n", "", false, false, true},
        {"at a terminal, f", way::edit, table, tabbed, false, false, "", 0,
         repairing, "f\n", "", false, false, true,
         table + "tty4    delta   p4      4\n"},
        {"an edit, the table kept as its backup", way::edit, table, replacement,
         false, false, "", 0, "", "", "", false, true},
        {"an edit, after earlier runs", way::edit, table, replacement, true,
         false, "", 0,
         devices + "removed {home}/etc/" + stale_new_table +
             ", left by an install that was killed\n" + devices +
             "the copy of an earlier edit is kept in {home}/etc/" + stale_copy +
             "\n"},
        {"an edit through a link", way::edit, table, replacement, false, true},
        {"an edit of a table with extended attributes", way::edit, table,
         replacement, false, false, "", 0, "", "", "", true},
        {"an edit that changes nothing", way::edit, table, table},
        {"at a terminal, Q", way::edit, table, broken, false, false, "", 0,
         question, "Q\n"},
        {"at a terminal, x", way::edit, table, broken, false, false, "", 1,
         question, "x\n"},
        {"at a terminal, e", way::edit, table, broken, false, false, "", 0,
         question, "e\n", replacement},
        {"an edit of a table changed meanwhile", way::edit, table, replacement,
         false, false, "tty9 zeta p9 1\n", 1,
         devices +
             "the table was changed by someone else since it was read: nothing "
             "installed\n" +
             devices +
             "not installed; the edited copy is kept in "
             "{home}/etc/Devices.edit-XXXXXX\n"},
    };
  }();
  return all;
}

// What a run of the scenario does without a fault: its outcome, the table
// it leaves, and what it installs, if it does.
struct normal_run {
  outcome result;
  std::string after;
  std::optional<std::string> installed;
  bool skipped = false;  // the scenario cannot run here
};

void run_normally(const edit_scenario &s, normal_run &n) {
  const edit_home h(s);
  if (h.staged.skip) {
    std::cout << "skipped \"" << s.name << "\": " << *h.staged.skip << "\n";
    n.skipped = true;
    return;
  }
  n.result = run_editor(h, {});
  ASSERT_EQ(n.result.status, s.status) << n.result;
  ASSERT_EQ(masked(n.result.err), s.err);
  n.after = read_file(h.table).value_or("");
  const bool changes = s.how == way::fix || s.source != s.before;
  if (n.result.status == 0 && changes) {
    ASSERT_NE(n.after, s.before);
    n.installed = n.after;
  }
  // The lock stays, made by the first run.
  std::vector<std::string> files = {".Devices.lock", "Devices"};
  if (s.backup && n.installed) {
    files.emplace_back("Devices~");
  }
  if (s.leftovers) {
    files.emplace_back(stale_copy);
  }
  if (s.err.find("the edited copy is kept in") != std::string::npos) {
    files.emplace_back("Devices.edit-XXXXXX");
  }
  std::vector<std::string> in_dir;
  for (const std::string &entry : dir_entries(h.dir)) {
    in_dir.push_back(masked(entry));
  }
  ASSERT_EQ(in_dir, files);
}

TEST(EditFaultTest, EveryFailingCallLeavesTheOldTableOrTheNewOne) {
  for (const edit_scenario &s : scenarios()) {
    SCOPED_TRACE(s.name);
    normal_run normal_one;
    ASSERT_NO_FATAL_FAILURE(run_normally(s, normal_one));
    if (normal_one.skipped) {
      continue;
    }
    const outcome &normal = normal_one.result;
    const std::string &after = normal_one.after;
    const std::optional<std::string> &installed = normal_one.installed;

    for (const std::string &call : fault_calls()) {
      // A message lost on the way to standard error is lost for good;
      // only the question at a terminal must be shown before an answer
      // is taken.
      if (call == "fprintf" && s.typed.empty()) {
        continue;
      }
      for (const bool persistent : {false, true}) {
        int n = 1;
        for (; n <= max_calls; ++n) {
          SCOPED_TRACE(call + " call " + std::to_string(n) +
                       (persistent ? " and later" : " only"));
          const edit_home h(s);
          const outcome result =
              run_editor(h, {"KOVA_FAULT_CALL=" + call,
                             "KOVA_FAULT_N=" + std::to_string(n),
                             std::string("KOVA_FAULT_PERSISTENT=") +
                                 (persistent ? "1" : "0")});
          const fault_log log = read_log(h.log);
          if (log.faults == 0) {
            EXPECT_EQ(masked(result), masked(normal));
            EXPECT_EQ(read_file(h.table), after);
            break;
          }
          check_faulted_run(h, s, call, persistent, result, log, normal, after,
                            installed);
        }
        if (reaches(s, call)) {
          EXPECT_GT(n, 1) << "no call of " << call
                          << " reached the shim: is it in the wrap list "
                             "under the name the objects call (nm -u)?";
        }
        EXPECT_LE(n, max_calls) << call << " never stopped failing";
      }
    }
  }
}

// Checks a run that was sent signal at the nth call of call against the
// run without it. The run ends as that one did, or by the signal, which
// leaves the old table: a run that installed the new one ends as its
// install did. A copy may be left, as by a kill, but never a new table, and
// every line it wrote is one of the normal run's, or the name of the copy
// it kept.
void check_signaled_run(const edit_home &h, const edit_scenario &s, int signal,
                        const std::string &call, int n, const outcome &result,
                        const normal_run &normal) {
  // At a terminal, only the question and its answer write on standard
  // error and read standard input: a signal there names the copy kept.
  const bool at_question =
      !s.typed.empty() && (call == "fprintf" || call == "fgets");
  // The wait for the editor's nth run: a hangup or a termination ends the
  // run there, the copy named, which holds what that run of the editor
  // wrote once it is over; an interrupt is the editor's.
  const bool at_editor = call == "waitpid" && signal != SIGINT;
  const std::optional<std::string> table = read_file(h.table);
  ASSERT_TRUE(table.has_value()) << "the table is gone";
  const bool is_new = normal.installed && *table == *normal.installed;
  const std::vector<std::string> lines = lines_of(own_lines(result.err));
  if (at_editor) {
    ASSERT_EQ(result.status, -signal) << result;
  }
  if (result.status == normal.result.status) {
    EXPECT_EQ(masked(result), masked(normal.result));
    EXPECT_EQ(*table, normal.after);
    check_what_is_left(h, s, lines, {}, true, is_new);
    return;
  }
  EXPECT_EQ(result.status, -signal) << result;
  EXPECT_TRUE(*table == s.before ||
              (!s.meddling.empty() && *table == s.before + s.meddling))
      << "ended by the signal, but the table is not the old one:\n"
      << *table;
  EXPECT_EQ(normal.result.out.compare(0, result.out.size(), result.out), 0)
      << result;
  const std::vector<std::string> normal_lines =
      lines_of(own_lines(masked(normal.result.err)));
  const std::string keeping = invoked_name(program) +
                              ": {home}/etc/Devices: not installed; the "
                              "edited copy is kept in ";
  std::vector<std::string> named;
  for (const std::string &line : lines) {
    if (starts_with(line, keeping)) {
      named.push_back(on_disk(h, line.substr(keeping.size())));
    } else {
      EXPECT_TRUE(line.empty() ||
                  std::find(normal_lines.begin(), normal_lines.end(),
                            masked(line)) != normal_lines.end())
          << "\"" << line << "\" is no message of the normal run: " << result;
    }
  }
  if (at_question || at_editor) {
    ASSERT_EQ(named.size(), 1U) << "the copy kept is not named: " << result;
  }
  if (at_editor) {
    EXPECT_EQ(read_file(named.front()), n == 1 ? s.source : s.second);
  }
  check_what_is_left(h, s, lines, named, !at_question && !at_editor, false);
}

TEST(EditFaultTest, ASignalThatEndsARunLeavesTheOldTableOrInstallsTheNewOne) {
  for (const edit_scenario &s : scenarios()) {
    SCOPED_TRACE(s.name);
    normal_run normal;
    ASSERT_NO_FATAL_FAILURE(run_normally(s, normal));
    if (normal.skipped) {
      continue;
    }
    // Each of these is held through an install and taken at the question
    // alike; a hangup and a termination are taken while the editor runs
    // too, and an interrupt is ignored then.
    std::vector<int> signals = {SIGTERM};
    if (s.how == way::edit) {
      signals.push_back(SIGINT);
      signals.push_back(SIGHUP);
    }
    for (const int signal : signals) {
      for (const std::string &call : fault_calls()) {
        int n = 1;
        for (; n <= max_calls; ++n) {
          SCOPED_TRACE(std::string(strsignal(signal)) + " at " + call +
                       " call " + std::to_string(n));
          const edit_home h(s);
          const outcome result =
              run_editor(h, {"KOVA_FAULT_CALL=" + call,
                             "KOVA_FAULT_N=" + std::to_string(n),
                             "KOVA_FAULT_SIGNAL=" + std::to_string(signal)});
          if (read_log(h.log).faults == 0) {
            EXPECT_EQ(masked(result), masked(normal.result));
            break;
          }
          check_signaled_run(h, s, signal, call, n, result, normal);
        }
        EXPECT_LE(n, max_calls) << call << " never stopped being signaled";
      }
    }
  }
}

// The names in the directory, each edited copy's random part masked.
std::vector<std::string> masked_entries(const std::string &dir) {
  std::vector<std::string> names;
  for (const std::string &entry : dir_entries(dir)) {
    names.push_back(masked(entry));
  }
  return names;
}

// A hangup that the caller ignores, as nohup has it ignored, stays ignored
// wherever it comes: at the question, while the editor runs, through an
// install. Each run ends as the run that no hangup reached, and leaves
// what it leaves.
TEST(EditFaultTest, AHangupThatTheCallerIgnoresChangesNothing) {
  const std::vector<std::string> ignoring_hangups = {
      "/bin/sh", "-c", "trap '' HUP; exec \"$0\" \"$@\""};
  // Under a command that execs it, the program is named by its path.
  const std::string name = invoked_name(program) + ": ";
  const std::string path = program + ": ";
  for (const edit_scenario &s : scenarios()) {
    // The ways that run the editor, and ask.
    if (s.how != way::edit) {
      continue;
    }
    SCOPED_TRACE(s.name);
    const edit_home first(s, ignoring_hangups);
    if (first.staged.skip) {
      std::cout << "skipped \"" << s.name << "\": " << *first.staged.skip
                << "\n";
      continue;
    }
    const outcome normal = run_editor(first, {});
    ASSERT_EQ(normal.status, s.status) << normal;
    ASSERT_EQ(masked(normal.err), replace_all(s.err, name, path));
    const std::optional<std::string> after = read_file(first.table);
    const std::vector<std::string> left = masked_entries(first.dir);
    for (const std::string &call : fault_calls()) {
      int n = 1;
      for (; n <= max_calls; ++n) {
        SCOPED_TRACE("hangup at " + call + " call " + std::to_string(n));
        const edit_home h(s, ignoring_hangups);
        const outcome result = run_editor(
            h, {"KOVA_FAULT_CALL=" + call, "KOVA_FAULT_N=" + std::to_string(n),
                "KOVA_FAULT_SIGNAL=" + std::to_string(SIGHUP)});
        if (read_log(h.log).faults == 0) {
          break;
        }
        EXPECT_EQ(masked(result), masked(normal));
        EXPECT_EQ(read_file(h.table), after);
        EXPECT_EQ(masked_entries(h.dir), left);
      }
      if (reaches(s, call)) {
        EXPECT_GT(n, 1) << "no hangup came at " << call;
      }
      EXPECT_LE(n, max_calls) << call << " never stopped being signaled";
    }
  }
}

// An editor that cannot be started, because /bin/sh cannot be: a copy
// still as the table was holds nothing to keep, and is removed; one that
// the user edited on an earlier round is kept, and named.
TEST(EditFaultTest, AShellThatCannotBeStartedKeepsOnlyACopyThatHoldsAnEdit) {
  const std::string name = invoked_name(program);
  const std::string cannot_start =
      name + ": /bin/sh: " + std::strerror(EAGAIN) + "\n";
  struct spawn_case {
    const char *scenario;
    int failing_call;  // the posix_spawn call that fails
    outcome expected;
    std::vector<std::string> files;  // the table's directory after
  };
  const spawn_case cases[] = {
      {"an edit", 1, {2, "", cannot_start}, {".Devices.lock", "Devices"}},
      {"at a terminal, e",
       2,
       {2,
        "{home}/etc/Devices:4: error: entry has no port field\n"
        "{home}/etc/Devices: 3 entries, 1 error: every lookup fails\n",
        "  e  edit again, at the first problem\n"
        "  x  exit without installing, the edited copy removed\n"
        "  Q  install anyway: every lookup will then fail\n"
        "What now? " +
            cannot_start + name +
            ": {home}/etc/Devices: not installed; the edited copy is kept in "
            "{home}/etc/Devices.edit-XXXXXX\n"},
       {".Devices.lock", "Devices", "Devices.edit-XXXXXX"}},
  };
  for (const spawn_case &row : cases) {
    SCOPED_TRACE(row.scenario);
    const auto s = std::find_if(scenarios().begin(), scenarios().end(),
                                [&](const edit_scenario &e) {
                                  return e.name == std::string(row.scenario);
                                });
    ASSERT_NE(s, scenarios().end());
    const edit_home h(*s);
    if (h.staged.skip) {
      GTEST_SKIP() << *h.staged.skip;
    }
    const outcome result =
        run_editor(h, {"KOVA_FAULT_CALL=posix_spawn",
                       "KOVA_FAULT_N=" + std::to_string(row.failing_call),
                       "KOVA_FAULT_PERSISTENT=1"});
    EXPECT_EQ(masked(result), row.expected);
    EXPECT_EQ(read_file(h.table), s->before);
    std::vector<std::string> files;
    for (const std::string &entry : dir_entries(h.dir)) {
      files.push_back(masked(entry));
    }
    EXPECT_EQ(files, row.files);
  }
}

// A file system that keeps no extended attributes says so when asked for
// their names: a table there has none to carry over, and installs as
// anywhere else.
TEST(EditFaultTest, AFileSystemWithoutExtendedAttributesHasNoneToGive) {
  for (const edit_scenario &s : scenarios()) {
    if (s.how == way::edit || s.how == way::install_stdin) {
      continue;  // one of each way of installing that reads a file
    }
    SCOPED_TRACE(s.name);
    normal_run normal;
    ASSERT_NO_FATAL_FAILURE(run_normally(s, normal));
    if (normal.skipped) {
      continue;
    }
    const edit_home h(s);
    const outcome result =
        run_editor(h, {"KOVA_FAULT_CALL=flistxattr", "KOVA_FAULT_N=1",
                       "KOVA_FAULT_PERSISTENT=1",
                       "KOVA_FAULT_ERROR=" + std::to_string(ENOTSUP)});
    // Asked once of the new table, and once of its backup.
    EXPECT_EQ(read_log(h.log).faults, s.backup ? 2 : 1);
    EXPECT_EQ(result, normal.result);
    EXPECT_EQ(read_file(h.table), normal.after);
    // Nor has a new file there an access control list to lose; nor has a
    // new file one where the file system gives none, as some say by
    // ENODATA.
    for (const int error : {ENOTSUP, ENODATA}) {
      SCOPED_TRACE(std::strerror(error));
      const edit_home no_lists(s);
      const outcome unlisted =
          run_editor(no_lists, {"KOVA_FAULT_CALL=fremovexattr",
                                "KOVA_FAULT_N=1", "KOVA_FAULT_PERSISTENT=1",
                                "KOVA_FAULT_ERROR=" + std::to_string(error)});
      EXPECT_GT(read_log(no_lists.log).faults, 0);
      EXPECT_EQ(unlisted, normal.result);
      EXPECT_EQ(read_file(no_lists.table), normal.after);
    }
  }
}

// The names of the files a change makes beside the table end in random
// letters, tried again where another file has the name; and a file that
// an earlier run left may go before it is looked at.
TEST(EditFaultTest, NamesTakenAndFilesGoneMeanwhile) {
  int installs = 0;
  for (const edit_scenario &s : scenarios()) {
    if (s.how != way::install_file || s.backup || s.linked || s.diff) {
      continue;
    }
    SCOPED_TRACE(s.name);
    normal_run normal;
    ASSERT_NO_FATAL_FAILURE(run_normally(s, normal));
    if (normal.skipped) {
      continue;
    }
    // Each of the run's opens in turn finds its name taken, once: a walk's
    // step then fails, and a new file's name is tried again. Every name
    // that the new table tries taken ends the run as a full directory
    // would, the table unchanged.
    bool retried = false;
    bool gave_up = false;
    for (int n = 1; n <= max_calls; ++n) {
      SCOPED_TRACE("openat call " + std::to_string(n));
      const std::vector<std::string> taken = {
          "KOVA_FAULT_CALL=openat", "KOVA_FAULT_N=" + std::to_string(n),
          "KOVA_FAULT_ERROR=" + std::to_string(EEXIST)};
      const edit_home once(s);
      const outcome result = run_editor(once, taken);
      if (read_log(once.log).faults == 0) {
        break;
      }
      retried = retried || masked(result) == masked(normal.result);
      const edit_home always(s);
      std::vector<std::string> persistent = taken;
      persistent.emplace_back("KOVA_FAULT_PERSISTENT=1");
      const outcome given_up = run_editor(always, persistent);
      gave_up =
          gave_up ||
          given_up ==
              (outcome{2, normal.result.out,
                       invoked_name(program) + ": {home}/etc: File exists\n"});
      EXPECT_EQ(read_file(always.table), s.before);
    }
    EXPECT_TRUE(retried) << "no taken name was tried again";
    EXPECT_TRUE(gave_up) << "no run gave up on a name always taken";
    ++installs;
  }
  EXPECT_GT(installs, 0) << "no way of changing the table installs a file";
  // A leftover gone between the listing of the directory and its stat is
  // not there to remove, nor to speak of.
  // A lock left with another mode is given the table's, or the run ends.
  for (const edit_scenario &s : scenarios()) {
    if (s.how != way::install_file || s.backup || s.linked || s.diff) {
      continue;
    }
    SCOPED_TRACE(s.name);
    const edit_home h(s);
    const std::string lock = h.dir + "/.Devices.lock";
    write_file(lock, "");
    ASSERT_EQ(chmod(lock.c_str(), 0644), 0);
    const outcome result =
        run_editor(h, {"KOVA_FAULT_CALL=fchmod", "KOVA_FAULT_N=1"});
    EXPECT_EQ(result,
              (outcome{2, "",
                       invoked_name(program) + ": {home}/etc/.Devices.lock: " +
                           std::strerror(EPERM) + "\n"}));
    EXPECT_EQ(read_file(h.table), s.before);
  }
  int gone = 0;
  for (const edit_scenario &s : scenarios()) {
    if (!s.leftovers) {
      continue;
    }
    SCOPED_TRACE(s.name);
    const edit_home h(s);
    const outcome result =
        run_editor(h, {"KOVA_FAULT_CALL=fstatat", "KOVA_FAULT_N=1",
                       "KOVA_FAULT_ERROR=" + std::to_string(ENOENT)});
    EXPECT_EQ(result.status, s.status) << result;
    EXPECT_EQ(result.err.find(stale_new_table), std::string::npos) << result;
    ++gone;
  }
  EXPECT_GT(gone, 0) << "no way of changing the table had leftovers";
}

// An attribute that the new table has already with the table's value, as
// the label a security module gives every new file, is left as it is: no
// call of fsetxattr gives it again. One with another value is given. The
// shim labels the files the editor makes.
TEST(EditFaultTest, LeavesAnAttributeTheNewTableHasAlready) {
  const std::string name = "user.kova-label";
  const std::string label = "system_u:object_r:etc_t";
  const std::string source = "tty2 b q 2\n";
  const program_case row{"an install",
                         {"-i", "{home}/source"},
                         "tty1 a p 1\n",
                         {0, "{home}/source: 1 entry, OK\n", ""},
                         with_source(source)};
  for (const std::string &own : {label, std::string("user_u:object_r:own_t")}) {
    SCOPED_TRACE("the table labelled " + own);
    const staged_case staged = stage(program, row);
    if (staged.skip) {
      GTEST_SKIP() << *staged.skip;
    }
    if (setxattr(staged.table.c_str(), name.c_str(), own.data(), own.size(),
                 0) != 0) {
      GTEST_SKIP() << "the file system keeps no user attributes";
    }
    const std::string log = staged.home.path + "/fault.log";
    invocation how = staged.how;
    how.env.insert(
        how.env.end(),
        {"KOVA_FAULT_LOG=" + log, "KOVA_FAULT_LABEL=" + name + "=" + label,
         "KOVA_FAULT_CALL=fsetxattr", "KOVA_FAULT_N=1"});
    const outcome result = run_program(program, how);
    if (own == label) {
      EXPECT_EQ(read_log(log).faults, 0);
      EXPECT_EQ(result, staged.expected);
      EXPECT_EQ(read_file(staged.table), source);
      EXPECT_EQ(attributes_of(staged.table).at(name), label);
    } else {
      EXPECT_EQ(read_log(log).faults, 1);
      EXPECT_EQ(result.status, 2) << result;
      EXPECT_EQ(read_file(staged.table), row.devices);
    }
  }
}

// With -b, the backup is renamed and on the disk before the table is
// replaced: after a crash at any moment, the old table is the table or
// TABLE~.
TEST(EditFaultTest, TheBackupIsOnTheDiskBeforeTheTableIsReplaced) {
  for (const edit_scenario &s : scenarios()) {
    if (!s.backup) {
      continue;
    }
    SCOPED_TRACE(s.name);
    normal_run normal;
    ASSERT_NO_FATAL_FAILURE(run_normally(s, normal));
    if (normal.skipped) {
      continue;
    }
    const edit_home h(s);
    EXPECT_EQ(run_editor(h, {}).status, 0);
    std::vector<std::string> order;
    for (const std::string &line : lines_of(read_file(h.log).value_or(""))) {
      if (line == "rename" || line == "sync directory") {
        order.push_back(line);
      }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"rename", "sync directory",
                                               "rename", "sync directory"}));
  }
}

// A small file system of its own, mounted in a mount namespace of this
// process, so that no mount outlives the test whatever becomes of it.
struct small_fs {
  temp_dir home;
  std::string root = home.path + "/fs";
  const char *skip = nullptr;  // why it could not be mounted
  int error = 0;
  bool mounted = false;

  explicit small_fs(const char *size) {
    if (mkdir(root.c_str(), 0755) != 0) {
      fail("mkdir");
    } else if (unshare(CLONE_NEWNS) != 0) {
      fail("unshare(CLONE_NEWNS)");
    } else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) !=
               0) {
      fail("making / private");
    } else if (mount("tmpfs", root.c_str(), "tmpfs", 0,
                     (std::string("size=") + size + ",mode=0755").c_str()) !=
               0) {
      fail("mount -t tmpfs");
    } else {
      mounted = true;
    }
  }
  ~small_fs() {
    if (mounted) {
      (void)umount2(root.c_str(), MNT_DETACH);
    }
  }
  small_fs(const small_fs &) = delete;
  small_fs &operator=(const small_fs &) = delete;

  bool make_read_only() {
    if (mount(nullptr, root.c_str(), nullptr, MS_REMOUNT | MS_RDONLY,
              nullptr) != 0) {
      fail("mount -o remount,ro");
      return false;
    }
    return true;
  }

 private:
  void fail(const char *what) {
    error = errno;
    skip = what;
  }
};

struct table_state {
  std::string content;
  ino_t inode;
  timespec modified;
};

table_state state_of(const std::string &path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return {read_file(path).value_or(""), st.st_ino, st.st_mtim};
}

void expect_same(const table_state &before, const table_state &now) {
  EXPECT_EQ(now.content, before.content);
  EXPECT_EQ(now.inode, before.inode);
  EXPECT_EQ(now.modified.tv_sec, before.modified.tv_sec);
  EXPECT_EQ(now.modified.tv_nsec, before.modified.tv_nsec);
}

// A table of n entries, every one of them clean.
std::string clean_table(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) {
    text += "tty" + std::to_string(i) + " host" + std::to_string(i) +
            " console 9600\n";
  }
  return text;
}

// A real file system that is full, or read-only: the run exits 2 with the
// system's message, and the table and its directory are as they were.
TEST(EditFaultTest, AFullFileSystemAndAReadOnlyOneChangeNothing) {
  struct fs_case {
    const char *name;
    bool read_only;
    std::vector<std::string> args;  // after -f TABLE; {source} is the source
    bool from_stdin;
    std::string table;
    std::string source;
    std::string out;  // {devices} is the table, {source} the source
    std::string err;  // {devices} is the table, {etc} its directory
  };
  const std::string name = invoked_name(editor_program);
  // 64 KiB cannot hold the new table beside the old one.
  const std::string big = clean_table(4000);
  const std::string fits = clean_table(2);
  const std::string crlf = "tty1 a p1 1\r\n";
  const std::vector<fs_case> cases = {
      {"full, -i FILE",
       false,
       {"-i", "{source}"},
       false,
       fits,
       big,
       "{source}: 4000 entries, OK\n",
       name + ": {devices}: No space left on device\n"},
      {"full, -i -",
       false,
       {"-i", "-"},
       true,
       fits,
       big,
       "<stdin>: 4000 entries, OK\n",
       name + ": {devices}: No space left on device\n"},
      {"read-only, -i FILE",
       true,
       {"-i", "{source}"},
       false,
       fits,
       fits + "tty9 b p2 2\n",
       "{source}: 3 entries, OK\n",
       name + ": {etc}: Read-only file system\n"},
      {"read-only, --fix",
       true,
       {"--fix"},
       false,
       crlf,
       "",
       "{devices}:1: fixed: removed the carriage return of a CRLF line end\n"
       "{devices}: 1 entry, OK\n",
       name + ": {etc}: Read-only file system\n"},
      {"read-only, an edit",
       true,
       {},
       false,
       fits,
       "",
       "",
       name + ": {etc}: Read-only file system\n"},
  };
  for (const fs_case &row : cases) {
    SCOPED_TRACE(row.name);
    small_fs fs("64k");
    if (fs.skip != nullptr) {
      GTEST_SKIP() << "no file system of its own can be mounted here ("
                   << fs.skip << ": " << std::strerror(fs.error)
                   << "): that takes root, or CAP_SYS_ADMIN";
    }
    const std::string etc = fs.root + "/etc";
    const std::string table = etc + "/Devices";
    write_devices(fs.root, row.table);
    const std::string source = fs.home.path + "/source";
    write_file(source, row.source);
    if (row.read_only) {
      ASSERT_TRUE(fs.make_read_only())
          << fs.skip << ": " << std::strerror(fs.error);
    }
    const table_state before = state_of(table);
    invocation how;
    how.args = {"-f", table};
    for (const std::string &arg : row.args) {
      how.args.push_back(replace_all(arg, "{source}", source));
    }
    if (row.from_stdin) {
      how.input_file = source;
    }
    how.env = {"VISUAL=/bin/true", "EDITOR=/bin/true"};
    const auto shown = [&](const std::string &text) {
      return replace_all(
          replace_all(replace_all(text, "{devices}", table), "{etc}", etc),
          "{source}", source);
    };
    EXPECT_EQ(run_program(editor_program, how),
              (outcome{2, shown(row.out), shown(row.err)}));
    expect_same(before, state_of(table));
    // A full disk still has room for the empty lock; a read-only one has
    // none, and the run goes on without it, since it can install nothing.
    EXPECT_EQ(dir_entries(etc),
              row.read_only
                  ? std::vector<std::string>{"Devices"}
                  : (std::vector<std::string>{".Devices.lock", "Devices"}));
  }
}

}  // namespace

// kova-devices-edit: change the Devices table safely. The table is edited
// in a copy, installed from a file or a pipe, or repaired where a repair
// has one meaning; whatever the way, the new table is checked as the
// checker checks it and installed only when it passes, whole, by a rename,
// so that a lookup started at any moment reads the old table or the new.

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices_bytes.h"
#include "devices_copy.h"
#include "devices_editor.h"
#include "devices_fix.h"
#include "devices_format.h"
#include "devices_install.h"
#include "devices_question.h"
#include "devices_table_check.h"
#include "devices_target.h"
#include "program.h"

namespace {

constexpr const char *fallback_name = "kova-devices-edit";
constexpr const char *version = KOVA_VERSION;
// The command line after "usage: " and the program's name, as the usage
// message and the help give it.
constexpr const char *synopsis =
    " [-bdnqs] [-w seconds] [-f file] [-i source | --fix]\n";

// What the command line asks for, once for the process.
struct edit_options {
  check_options check;
  const char *file;    // the table, or null for the lookup's
  const char *source;  // with -i: the file to install, "-" for stdin
  bool fix;
  bool dry_run;
  bool diff;          // print the answers that change
  bool backup;        // keep the table replaced as TABLE~
  long wait_seconds;  // for the lock of another change
};

// What the editor checks is installed as a file, which the lookup can
// always rewind, so its check does not ask whether the check's own
// scratch file can be.
edit_options options{{fallback_name, false, false, false, true},
                     nullptr,
                     nullptr,
                     false,
                     false,
                     false,
                     false,
                     0};

const char *name() { return options.check.name; }

// Checks content as the table at path would be checked: from a stream on
// the content in memory, which the check reads as it reads a table. The
// report names reported, or path when reported is null.
check_result check_content(const table_bytes &content, const char *path,
                           const char *reported = nullptr,
                           const check_options &check = options.check) {
  check_result trouble{};
  trouble.status = exit_status::failed;
  // POSIX lets fmemopen refuse an empty buffer, which /dev/null stands for.
  std::FILE *fp = content.size == 0 ? std::fopen("/dev/null", "r")
                                    : fmemopen(content.data, content.size, "r");
  if (fp == nullptr) {
    complain(name(), path, errno);
    return trouble;
  }
  const file_ptr stream(fp, close_file);
  // Each entry of most tables is a line of its own.
  check_options sized = check;
  sized.expected_entries = static_cast<long>(
      std::count(content.data, content.data + content.size, '\n'));
  check_result r =
      check_table(stream.get(), reported != nullptr ? reported : path, sized);
  // Nothing is done on a report that could not be shown: a short one is
  // still in the buffer, and its write could fail only after the install.
  flush_stdout();
  if (stdout_error != 0) {
    r.status = exit_status::failed;
  }
  return r;
}

// Whether a source of that kind, opened at fd, can be read to its end:
// any but a device, which could hand out bytes for ever, or wait for ever,
// unless it is a terminal or the null device, which is empty. What cannot
// be read at all, such as a directory, fails as it is read.
bool readable_source(int fd, const struct stat &st) {
  const dev_t null_device = makedev(1, 3);
  return (!S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode)) ||
         (S_ISCHR(st.st_mode) &&
          (st.st_rdev == null_device || isatty(fd) != 0));
}

// Reads the source at path whole into bytes, standard input for "-". Says
// why, and frees bytes, when it is missing, is no file to read, or cannot
// be read.
bool read_source(const char *path, table_bytes &bytes) {
  const bool is_stdin = std::strcmp(path, "-") == 0;
  // Opened without waiting, as a named pipe with no writer would make it,
  // then read waiting as its kind does.
  const int fd =
      is_stdin ? STDIN_FILENO : open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st {};
  bool ok = fd >= 0 && fstat(fd, &st) == 0;
  if (ok && !readable_source(fd, st)) {
    say(name(), "%s: not a regular file, pipe or terminal",
        shown(is_stdin ? check_stdin_name : path).text);
    if (!is_stdin) {
      (void)close(fd);
    }
    return false;
  }
  // Clearing O_NONBLOCK of a descriptor just opened cannot fail.
  if (ok && !is_stdin) {
    (void)fcntl(fd, F_SETFL, O_RDONLY);
  }
  ok = ok && read_all(fd, bytes);
  const int error = errno;
  const bool closed = is_stdin || fd < 0 || close(fd) == 0;
  if (!ok || !closed) {
    complain(name(), path, ok ? errno : error);
    bytes_free(bytes);
    return false;
  }
  return true;
}

// Reads the edited copy back into bytes. Says why, and frees bytes, when
// it is missing or cannot be read.
file_read read_copy(const table_target &t, const beside_file &copy,
                    table_bytes &bytes) {
  struct stat st {};
  const file_read read = read_beside(t, copy.name, st, bytes);
  if (read != file_read::found) {
    complain(name(), copy.path, read == file_read::missing ? ENOENT : errno);
    bytes_free(bytes);
  }
  return read;
}

void not_installed(const table_target &t) {
  say(name(), "%s: not installed: the check failed", shown(t.path).text);
}

// Says the table needs no change. A failed write shows when standard
// output is closed, which makes the run fail.
void unchanged(const table_target &t) {
  (void)printed(std::printf("%s: unchanged\n", shown(t.path).text));
}

// The check of options. When -d asks for the answers that change from the
// table to content, it gathers what answers_changed needs of content into
// changes, once it is told where content parts from the table.
check_options check_with(const table_target &t, const table_bytes &content,
                         answer_changes &changes) {
  check_options check = options.check;
  if (!options.diff) {
    return check;
  }
  answer_changes_free(changes);
  check.answers = &changes.now;
  if (t.existed) {
    changes.parting = answers_parting(t.content, content);
    check.shadowed = &changes.shadowed;
    check.shadow_from = changes.parting.start_lines + 1;
    check.shadow_to =
        changes.parting.start_lines + changes.parting.new_middle_lines;
  }
  return check;
}

// Checks silently, as a part of the table when part, the content of the
// table as first read, and gathers its answers. Returns false when the
// check cannot be done, with a message.
bool old_answers(const table_target &t, const table_bytes &content, bool part,
                 table_answers &answers, check_result &r) {
  check_options silent = options.check;
  silent.silent = true;
  silent.part = part;
  silent.answers = &answers;
  r = check_content(content, t.path, nullptr, silent);
  return r.status != exit_status::failed;
}

// What -d prints of a change, once gathered: nothing, every answer of the
// new table coming, every answer of the old one going, or the answers that
// change between the two, which answers_changed tells.
enum class plan_kind { nothing, all_come, all_go, changed };

struct change_plan {
  plan_kind kind;
  table_answers before;  // the old table's, for all_go
};

// Gathers what changes in the answers from the table as first read to the
// new one, whose check r gathered changes, when -d asks for them. A table
// with errors answers nothing. Returns false, with a message, on a
// failure.
bool gather_changes(const table_target &t, answer_changes &changes,
                    const check_result &r, change_plan &plan) {
  plan.kind = plan_kind::nothing;
  if (!options.diff) {
    return true;
  }
  check_result was{};
  if (!t.existed) {
    // Nothing answered, and a new table with errors answers nothing either.
    plan.kind = r.errors == 0 ? plan_kind::all_come : plan_kind::nothing;
    return true;
  }
  if (r.errors > 0) {
    // Every old answer goes.
    if (!old_answers(t, t.content, false, plan.before, was)) {
      return false;
    }
    plan.kind = was.errors == 0 ? plan_kind::all_go : plan_kind::nothing;
    return true;
  }
  // Only the old table's middle can answer otherwise than the new one.
  const table_parting &p = changes.parting;
  const table_bytes middle{t.content.data + p.start, p.old_middle, 0, false};
  if (!old_answers(t, middle, true, changes.old_middle, was)) {
    return false;
  }
  const bool loads =
      was.errors == 0 &&
      (changes.old_middle.keys.count > 0 || changes.shadowed.keys.count > 0 ||
       answers_beyond(changes.now, p.start_lines + 1,
                      p.start_lines + p.new_middle_lines));
  plan.kind = loads ? plan_kind::changed : plan_kind::all_come;
  return true;
}

// Prints the answers that the plan gathered, and flushes them out. Returns
// false when they could not all be written.
bool print_plan(answer_changes &changes, const change_plan &plan) {
  // unreachable: a kind that no case names
  switch (plan.kind) {
    case plan_kind::nothing:
      break;
    case plan_kind::all_come:
      answers_print('+', changes.now);
      break;
    case plan_kind::all_go:
      answers_print('-', plan.before);
      break;
    case plan_kind::changed:
      answers_changed(changes);
      break;
  }
  flush_stdout();
  return stdout_error == 0;
}

// Puts content, whose check r gathered changes, in place of the table,
// unless the run is a dry one, and prints the answers that change: once
// the install is sure to go ahead, just before the renames, so that no
// answers are shown of a table that someone else changed meanwhile, nor
// of an install refused; and of a dry run, at once. A plan that cannot be
// written installs nothing. Returns the install's status, else the
// check's.
exit_status put_in_place(table_target &t, const table_bytes &content,
                         answer_changes &changes, const check_result &r,
                         bool check_unchanged) {
  change_plan plan{};
  const bool gathered = gather_changes(t, changes, r, plan);
  exit_status status = exit_status::failed;
  if (gathered && options.dry_run) {
    status = print_plan(changes, plan) ? r.status : exit_status::failed;
  } else if (gathered) {
    staged_install staged{};
    status =
        install_begin(t, content, {check_unchanged, options.backup}, staged);
    if (status == exit_status::done && print_plan(changes, plan)) {
      status = install_finish(t, staged);
    } else if (status == exit_status::done) {
      install_abandon(t, staged);
      status = exit_status::failed;
    }
  }
  answers_free(plan.before);
  return status;
}

// Makes the repairs that --fix makes in the copy, and in edited, which the
// copy holds: the repaired table goes into a new copy, renamed over the
// old one, so that the user's work is never half written. Returns false,
// with a message, when that fails.
bool repair_copy(const table_target &t, const beside_file &copy,
                 table_bytes &edited) {
  fixed_table fixed{};
  const long repairs = fix_table(edited, fixed, t.path);
  beside_file repaired{};
  bool ok = repairs >= 0;
  if (!ok) {
    complain(name(), t.path, errno);
  } else if (make_copy(t, fixed.content, repaired)) {
    ok = rename_beside(t, repaired.name, copy.name);
    if (!ok) {
      complain(name(), copy.path, errno);
      (void)remove_beside(t, repaired.name);
    }
  } else {
    ok = false;
  }
  // The copy now holds the repaired table, which is checked again: f is
  // offered only where it then passes.
  if (ok) {
    std::swap(edited, fixed.content);
  }
  fixed_free(fixed);
  return ok;
}

// Sets passes to whether the repairs of --fix, where the report r of
// edited promises one, would make edited pass the check: the repairs and
// the check are made in memory, and print nothing. Returns false, with a
// message, when they cannot be made.
bool repairs_pass(const table_target &t, const table_bytes &edited,
                  const check_result &r, bool &passes) {
  passes = false;
  if (r.repairable == 0) {
    return true;
  }
  fixed_table fixed{};
  bool ok = fix_table(edited, fixed, nullptr) >= 0;
  if (!ok) {
    complain(name(), t.path, errno);
  } else {
    check_options silent = options.check;
    silent.silent = true;
    const exit_status status =
        check_content(fixed.content, t.path, nullptr, silent).status;
    ok = status != exit_status::failed;
    passes = status == exit_status::done;
  }
  fixed_free(fixed);
  return ok;
}

// What the user says of an edit in edited that does not pass the check r,
// asked at the terminal, where f is offered only when its repairs would
// make the edit pass; there is none to ask at when standard input or
// standard error is not one. The answer is none, with a message, when the
// repairs cannot be tried.
answer decide(const table_target &t, const beside_file &copy,
              const table_bytes &edited, const check_result &r) {
  if (isatty(STDIN_FILENO) == 0 || isatty(STDERR_FILENO) == 0) {
    return answer::unasked;
  }
  bool passes = false;
  return repairs_pass(t, edited, r, passes) ? ask(t, copy.path, r, passes)
                                            : answer::none;
}

// Edits the table in a copy until it passes the check, or the user gives
// up or installs it anyway. A round runs the editor on the copy, opened at
// line, and reads the copy back: one as the table was holds nothing to
// keep, whether the editor changed nothing or never ran, and ends the
// edit. The edit is checked, its answers put in after, and the user asked
// when it does not pass and there is a terminal to ask at: e edits it
// again at its first problem, f repairs the copy and checks it again. It
// is installed when it passes or the user says so.
exit_status edit(table_target &t) {
  beside_file copy{};
  if (!make_copy(t, t.content, copy)) {
    return exit_status::failed;
  }
  table_bytes edited{};
  answer_changes after{};
  exit_status status = exit_status::failed;
  copy_fate fate = copy_fate::kept;
  long line = 0;
  for (bool run = true;;) {
    if (run) {
      const editor_end ran = run_editor(t, copy, line);
      if (ran == editor_end::lost) {
        break;
      }
      bytes_free(edited);
      const file_read read = read_copy(t, copy, edited);
      if (read != file_read::found) {
        // A copy that is gone is not said to be kept.
        fate = read == file_read::missing ? copy_fate::gone : copy_fate::kept;
        break;
      }
      if (bytes_equal(edited, t.content)) {
        if (ran == editor_end::done) {
          unchanged(t);
          status = exit_status::done;
        }
        fate = copy_fate::removed;
        break;
      }
      if (ran == editor_end::failed) {
        break;
      }
    }
    const check_result r =
        check_content(edited, t.path, nullptr, check_with(t, edited, after));
    if (r.status == exit_status::failed) {
      break;
    }
    const answer given = r.status == exit_status::done
                             ? answer::install_anyway
                             : decide(t, copy, edited, r);
    run = given == answer::edit_again;
    if (run) {
      line = r.errors > 0 ? r.first_error : r.first_warning;
      continue;
    }
    if (given == answer::repair) {
      if (!repair_copy(t, copy, edited)) {
        break;
      }
      continue;
    }
    if (given == answer::install_anyway) {
      status = put_in_place(t, edited, after, r, true);
      // Once renamed into place, the edit is the table, even when the
      // directory could not be flushed after: the copy is not kept, nor
      // said to be.
      fate = t.replaced ? copy_fate::installed : copy_fate::kept;
    } else {
      status =
          given == answer::none ? exit_status::failed : exit_status::refused;
      fate = given == answer::leave ? copy_fate::removed : copy_fate::kept;
    }
    break;
  }
  answer_changes_free(after);
  bytes_free(edited);
  return end_copy(t, copy, fate) ? status : exit_status::failed;
}

// Ends a change to content, whose check r gathered after: one that fails
// the check is not installed, and one that passes is put in place, or said
// to change nothing where it is the table already, as same says. A dry
// run says neither. check_unchanged is whether the table must be as it
// was read, as put_in_place takes it. Returns the change's status.
exit_status conclude(table_target &t, const table_bytes &content,
                     answer_changes &after, const check_result &r, bool same,
                     bool check_unchanged) {
  if (r.status == exit_status::refused && !options.dry_run) {
    not_installed(t);
  } else if (r.status == exit_status::refused && options.diff && !t.existed) {
    // Of a table, a plan that shows no answer says that it would answer
    // as it does; where there is none, it would say nothing at all.
    say(name(),
        "%s: no table would be created: the check failed, so nothing "
        "would answer",
        shown(t.path).text);
  } else if (r.status == exit_status::done && same) {
    if (!options.dry_run) {
      unchanged(t);
    }
  } else if (r.status == exit_status::done) {
    return put_in_place(t, content, after, r, check_unchanged);
  }
  return r.status;
}

// Installs the content of the source once it passes the check.
exit_status install_source(table_target &t) {
  table_bytes content{};
  if (!read_source(options.source, content)) {
    return exit_status::failed;
  }
  // The problems are the source's, at its lines.
  const char *source =
      std::strcmp(options.source, "-") == 0 ? check_stdin_name : options.source;
  answer_changes after{};
  const check_result r =
      check_content(content, t.path, source, check_with(t, content, after));
  const exit_status status =
      conclude(t, content, after, r,
               t.existed && bytes_equal(content, t.content), false);
  answer_changes_free(after);
  bytes_free(content);
  return status;
}

// The check of a repair, reported as the table that the user then has:
// the one as it is, at its lines, unless the repaired one is installed,
// which the check says first where the two differ in their lines. Its
// answers go into after.
check_result check_repair(const table_target &t, const fixed_table &fixed,
                          answer_changes &after) {
  check_options check = check_with(t, fixed.content, after);
  check.origins = fixed.origins;
  check.origin_count = fixed.lines;
  if (!options.dry_run && fixed.renumbers) {
    check_options silent = options.check;
    silent.silent = true;
    const check_result passes =
        check_content(fixed.content, t.path, nullptr, silent);
    if (passes.status == exit_status::failed) {
      return passes;
    }
    check.origin_count = passes.status == exit_status::done ? 0 : fixed.lines;
  }
  return check_content(fixed.content, t.path, nullptr, check);
}

// Repairs what has one meaning, and installs the result once it passes.
exit_status fix(table_target &t) {
  if (!t.existed) {
    complain(name(), t.path, ENOENT);
    return exit_status::failed;
  }
  fixed_table fixed{};
  const long repairs = fix_table(t.content, fixed, t.path);
  if (repairs < 0) {
    complain(name(), t.path, errno);
    fixed_free(fixed);
    return exit_status::failed;
  }
  answer_changes after{};
  const check_result r = check_repair(t, fixed, after);
  const exit_status status =
      conclude(t, fixed.content, after, r, repairs == 0, true);
  answer_changes_free(after);
  fixed_free(fixed);
  return status;
}

// The value getopt_long gives --fix, which has no short form.
constexpr int fix_option = 256;

[[noreturn]] void usage() {
  (void)std::fprintf(stderr, "usage: %s%s", name(), synopsis);
  std::exit(exit_code(exit_status::failed));
}

[[noreturn]] void help() {
  exit_printed(
      name(),
      std::printf(
          "usage: %s%s"
          "Change a Devices table safely: FILE, or else "
          "$KOVA_HOME/etc/Devices.\n"
          "The new table is checked as kova-devices-check checks it, and\n"
          "installed whole, by a rename, only when it passes.\n"
          "\n"
          "  -f, --file=FILE       the table to change\n"
          "  -i, --install=SOURCE  install SOURCE, a file or - for standard "
          "input,\n"
          "                        instead of editing\n"
          "      --fix             repair what has one meaning: a byte-order "
          "mark,\n"
          "                        CRLF line ends, tabs, NUL bytes, comments\n"
          "                        past %d characters\n"
          "  -n, --dry-run         with -i or --fix: print the repairs and "
          "the\n"
          "                        check, and install nothing\n"
          "  -d, --diff            print the answers of the lookup that the\n"
          "                        change changes, before it is installed\n"
          "  -b, --backup          keep the table replaced as TABLE~ beside "
          "it\n"
          "  -w, --wait=SECONDS    wait up to SECONDS for another change to\n"
          "                        let go of the table\n"
          "  -q, --quiet           no summary line in the check\n"
          "  -s, --strict          count warnings as errors\n"
          "  -h, --help            print this help and exit\n"
          "  -V, --version         print the version and exit\n"
          "\n"
          "The editor is $VISUAL, else $EDITOR, else /usr/bin/editor where\n"
          "it exists, else vi.\n"
          "Exit status: 0 installed or unchanged, 1 not installed because of\n"
          "the check or the answer, 2 when it could not be done.\n",
          name(), synopsis, devices_piece_size));
}

[[noreturn]] void print_version() {
  exit_printed(name(), std::printf("%s %s\n", fallback_name, version));
}

// The number of seconds that text gives, for -w: digits alone, at most
// max_wait_seconds.
long seconds(const char *text) {
  char *end = nullptr;
  errno = 0;
  const long n = std::strtol(text, &end, 10);
  if (*text < '0' || *text > '9' || *end != '\0' || errno == ERANGE ||
      n > max_wait_seconds) {
    shown_text room;
    say(name(), "-w needs a number of seconds, from 0 to %ld: %s",
        max_wait_seconds, shown(text, room));
    usage();
  }
  return n;
}

// Takes the option c that getopt_long returned.
void take_option(int c, char *argv[]) {
  switch (c) {
    case 'f':
      // An empty path names no file, and would be read as the working
      // directory's.
      if (*optarg == '\0') {
        say(name(), "-f needs a file name, not an empty one");
        usage();
      }
      options.file = optarg;
      break;
    case 'i':
      options.source = optarg;
      break;
    case fix_option:
      options.fix = true;
      break;
    case 'n':
      options.dry_run = true;
      break;
    case 'd':
      options.diff = true;
      break;
    case 'b':
      options.backup = true;
      break;
    case 'w':
      options.wait_seconds = seconds(optarg);
      break;
    case 'q':
      options.check.quiet = true;
      break;
    case 's':
      options.check.strict = true;
      break;
    case 'h':
      help();
    case 'V':
      print_version();
    case ':':
      complain_option(name(), "option needs an argument", argv);
      usage();
    default:
      complain_option(name(), "invalid option", argv);
      usage();
  }
}

void parse_options(int argc, char *argv[]) {
  static const option long_options[] = {
      {"file", required_argument, nullptr, 'f'},
      {"install", required_argument, nullptr, 'i'},
      {"fix", no_argument, nullptr, fix_option},
      {"dry-run", no_argument, nullptr, 'n'},
      {"diff", no_argument, nullptr, 'd'},
      {"backup", no_argument, nullptr, 'b'},
      {"wait", required_argument, nullptr, 'w'},
      {"quiet", no_argument, nullptr, 'q'},
      {"strict", no_argument, nullptr, 's'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  // The messages are this program's own, under the name it uses.
  opterr = 0;
  int c = 0;
  while ((c = getopt_long(argc, argv, ":f:i:ndbw:qshV", long_options,
                          nullptr)) != -1) {
    take_option(c, argv);
  }
  if (optind < argc) {
    shown_text room;
    say(name(), "unexpected argument: %s", shown(argv[optind], room));
    usage();
  }
  if (options.fix && options.source != nullptr) {
    say(name(), "-i and --fix exclude each other");
    usage();
  }
  if (options.dry_run && !options.fix && options.source == nullptr) {
    say(name(), "-n goes with -i or --fix only");
    usage();
  }
}

}  // namespace

int main(int argc, char *argv[]) {
  // A standard stream that is closed stays closed to this program's reads
  // and writes, but its number is taken, so that no file opened here (the
  // lock's directory, the table, the check's scratch file) becomes the
  // program's input or output.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) < 0) {
      (void)open("/", O_PATH | O_CLOEXEC);
    }
  }
  options.check.name = program_name(argv[0], fallback_name);
  parse_options(argc, argv);
  char found[devices_path_size];
  const char *path = options.file;
  if (path == nullptr) {
    if (!find_table(found, name())) {
      return exit_code(exit_status::failed);
    }
    path = found;
  }
  table_target t{};
  exit_status status = exit_status::failed;
  // A dry run reads the table without the lock, and waits for none: a
  // change replaces the table by a rename, so the table read is whole, the
  // old one or the new, and the run changes nothing beside it.
  if (open_target(t, name(), path, options.wait_seconds,
                  options.dry_run ? table_lock::none : table_lock::take)) {
    status = options.source != nullptr ? install_source(t)
             : options.fix             ? fix(t)
                                       : edit(t);
  }
  close_target(t);
  const bool closed = close_stdout(name());
  // A signal that ends a process, come during an install, ends the run
  // now, all said, unless the table is the new one: then the run ends as
  // the install did.
  if (!t.replaced) {
    release_signals();
  }
  return exit_code(closed ? status : exit_status::failed);
}

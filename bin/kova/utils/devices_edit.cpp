// kova-devices-edit: change the Devices table safely. The table is edited
// in a copy, installed from a file or a pipe, or repaired where a repair
// has one meaning; whatever the way, the new table is checked as the
// checker checks it and installed only when it passes, whole, by a rename,
// so that a lookup started at any moment reads the old table or the new.

#include <fcntl.h>
#include <getopt.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices_fix.h"
#include "devices_format.h"
#include "devices_install.h"
#include "devices_report.h"
#include "program.h"

extern char **environ;

namespace {

constexpr const char *fallback_name = "kova-devices-edit";
constexpr const char *version = KOVA_VERSION;
constexpr int status_done = 0;     // installed, or nothing to change
constexpr int status_refused = 1;  // not installed: the check, or the user
constexpr int status_trouble = 2;  // could not be done

// What the command line asks for, once for the process.
struct edit_options {
  check_options check;
  const char *file;    // the table, or null for the lookup's
  const char *source;  // with -i: the file to install, "-" for stdin
  bool fix;
  bool dry_run;
};

edit_options options{
    {fallback_name, false, false, false}, nullptr, nullptr, false, false};

const char *name() { return options.check.name; }

// Checks content as the table at path would be checked: from an anonymous
// file in memory, which the check reads as it reads a table. The report
// names shown, or path when shown is null.
check_result check_content(const table_bytes &content, const char *path,
                           const char *shown = nullptr,
                           const check_options &check = options.check) {
  check_result trouble{};
  trouble.status = check_trouble;
  const int fd = memfd_create("kova-devices-edit", MFD_CLOEXEC);
  if (fd < 0) {
    complain(name(), path, errno);
    return trouble;
  }
  std::FILE *fp = nullptr;
  if (!write_all(fd, content.data, content.size) ||
      lseek(fd, 0, SEEK_SET) != 0 || (fp = fdopen(fd, "r")) == nullptr) {
    complain(name(), path, errno);
    (void)close(fd);
    return trouble;
  }
  const file_ptr stream(fp, close_file);
  check_result r =
      check_table(stream.get(), shown != nullptr ? shown : path, check);
  // Nothing is done on a report that could not be shown: a short one is
  // still in the buffer, and its write could fail only after the install.
  flush_stdout();
  if (stdout_error != 0) {
    r.status = check_trouble;
  }
  return r;
}

void keep_copy(const table_target &t, const char *copy) {
  say(name(), "%s: not installed; the edited copy is kept in %s", t.path, copy);
}

// Runs the editor on the copy, opened at line when it is not 0: $VISUAL,
// else $EDITOR, else vi, through the shell, so that an editor given with
// its own arguments works; the copy's path reaches it as an argument and
// is never read by the shell. The shell gives way to the editor, so that
// the editor's own status and signal are what the wait sees. Returns whether
// the editor succeeded, saying why not when it did not.
bool run_editor(const table_target &t, const char *copy, long line) {
  const char *editor = std::getenv("VISUAL");
  if (editor == nullptr || *editor == '\0') {
    editor = std::getenv("EDITOR");
  }
  if (editor == nullptr || *editor == '\0') {
    editor = "vi";
  }
  const std::size_t size =
      sizeof "exec " + std::strlen(editor) + sizeof " \"$@\"";
  char *command = static_cast<char *>(std::malloc(size));
  if (command == nullptr) {
    complain(name(), t.path, ENOMEM);
    return false;
  }
  (void)std::snprintf(command, size, "exec %s \"$@\"", editor);
  char at[32];
  (void)std::snprintf(at, sizeof at, "+%ld", line);
  const char *args[] = {"sh", "-c", command, "sh", at, copy, nullptr};
  if (line == 0) {
    args[4] = copy;
    args[5] = nullptr;
  }
  // posix_spawn takes the arguments as they are, and changes none of them.
  auto *const *argv = const_cast<char *const *>(args);
  // The editor takes the terminal's interrupt and quit keys; this program
  // waits for it whatever they do, and the editor gets them as it would
  // from the shell.
  struct sigaction ignore {};
  struct sigaction old_int {};
  struct sigaction old_quit {};
  ignore.sa_handler = SIG_IGN;
  (void)sigaction(SIGINT, &ignore, &old_int);
  (void)sigaction(SIGQUIT, &ignore, &old_quit);
  posix_spawnattr_t attributes;
  sigset_t defaults;
  (void)sigemptyset(&defaults);
  (void)sigaddset(&defaults, SIGINT);
  (void)sigaddset(&defaults, SIGQUIT);
  (void)posix_spawnattr_init(&attributes);
  (void)posix_spawnattr_setsigdefault(&attributes, &defaults);
  (void)posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  flush_stdout();
  pid_t child = 0;
  const int spawned =
      posix_spawn(&child, "/bin/sh", nullptr, &attributes, argv, environ);
  (void)posix_spawnattr_destroy(&attributes);
  std::free(command);
  // No handler is installed, so the wait is never interrupted.
  int status = 0;
  // unreachable: no /bin/sh to start, or a child that the wait does not
  // know
  const bool waited = spawned == 0 && waitpid(child, &status, 0) == child;
  (void)sigaction(SIGINT, &old_int, nullptr);
  (void)sigaction(SIGQUIT, &old_quit, nullptr);
  // unreachable: no /bin/sh to start, or a child that the wait does not
  // know
  if (!waited) {
    complain(name(), "/bin/sh", spawned != 0 ? spawned : errno);
    return false;
  }
  if (WIFSIGNALED(status)) {
    say(name(), "%s: the editor was killed by signal %d", editor,
        WTERMSIG(status));
    return false;
  }
  if (WEXITSTATUS(status) != 0) {
    say(name(), "%s: the editor failed with status %d", editor,
        WEXITSTATUS(status));
    return false;
  }
  return true;
}

// Asks what to do with an edit that did not pass the check. Returns 'e',
// 'x' or 'Q'; the end of input is 'x'.
char ask(const check_result &r) {
  const long line = r.errors > 0 ? r.first_error : r.first_warning;
  for (;;) {
    (void)std::fprintf(stderr,
                       "  e  edit again%s\n"
                       "  x  exit without installing, the edited copy removed\n"
                       "  Q  install anyway%s\n"
                       "What now? ",
                       line > 0 ? ", at the first problem" : "",
                       r.errors > 0 ? ": every lookup will then fail" : "");
    char answer[64];
    if (std::fgets(answer, sizeof answer, stdin) == nullptr) {
      (void)std::fputc('\n', stderr);
      return 'x';
    }
    // The rest of a longer answer is no answer.
    const std::size_t length = std::strlen(answer);
    // unreachable: an answer that starts with a NUL byte, or a long one cut
    // by the end of the input: the tests' answers end in newlines
    if (length > 0 && answer[length - 1] != '\n' && !std::feof(stdin)) {
      int c = 0;
      while ((c = std::getchar()) != '\n' && c != EOF) {
      }
      continue;
    }
    answer[std::strcspn(answer, "\n")] = '\0';
    if (std::strcmp(answer, "e") == 0 || std::strcmp(answer, "x") == 0 ||
        std::strcmp(answer, "Q") == 0) {
      return answer[0];
    }
  }
}

// Reads the file at path whole into bytes. Returns false, with a message
// and bytes freed, when that fails.
bool read_file(const char *path, table_bytes &bytes) {
  struct stat st {};
  const int read = std::strcmp(path, "-") == 0
                       ? (read_all(STDIN_FILENO, bytes) ? 1 : -1)
                       : read_path(path, st, bytes);
  if (read <= 0) {
    complain(name(), path, read == 0 ? ENOENT : errno);
    bytes_free(bytes);
    return false;
  }
  return true;
}

void not_installed(const table_target &t) {
  say(name(), "%s: not installed: the check failed", t.path);
}

// Says the table needs no change. A failed write shows when standard
// output is closed, which makes the run's status 2.
void unchanged(const table_target &t) {
  (void)printed(std::printf("%s: unchanged\n", t.path));
}

// Edits the table in a copy until it passes the check, or the user gives
// up or installs it anyway.
int edit(table_target &t) {
  char copy[PATH_MAX];
  if (!make_copy(t, t.content, copy)) {
    return status_trouble;
  }
  long line = 0;
  for (;;) {
    if (!run_editor(t, copy, line)) {
      keep_copy(t, copy);
      return status_trouble;
    }
    table_bytes edited{};
    if (!read_file(copy, edited)) {
      keep_copy(t, copy);
      return status_trouble;
    }
    int status = status_done;
    if (bytes_equal(edited, t.content)) {
      (void)unlink(copy);
      bytes_free(edited);
      unchanged(t);
      return status_done;
    }
    const check_result r = check_content(edited, t.path);
    char answer = 'Q';
    if (r.status == check_trouble) {
      status = status_trouble;
    } else if (r.status == check_failing) {
      // unreachable: standard input a terminal and standard error not, or
      // the other way round: the tests type at one terminal that is both
      answer = isatty(STDIN_FILENO) && isatty(STDERR_FILENO) ? ask(r) : 'n';
    }
    if (status == status_trouble || answer == 'n') {
      keep_copy(t, copy);
      bytes_free(edited);
      return status == status_trouble ? status_trouble : status_refused;
    }
    if (answer == 'x') {
      (void)unlink(copy);
      bytes_free(edited);
      return status_refused;
    }
    if (answer == 'e') {
      line = r.errors > 0 ? r.first_error : r.first_warning;
      bytes_free(edited);
      continue;
    }
    status = install_table(t, edited, true);
    bytes_free(edited);
    // Once renamed into place, the edit is the table, even when the
    // directory could not be flushed after: the copy is not kept, nor said
    // to be.
    if (status == status_done || t.replaced) {
      (void)unlink(copy);
    } else {
      keep_copy(t, copy);
    }
    return status;
  }
}

// Installs the content of the source once it passes the check.
int install_source(table_target &t) {
  table_bytes content{};
  if (!read_file(options.source, content)) {
    return status_trouble;
  }
  // The problems are the source's, at its lines.
  const char *source =
      std::strcmp(options.source, "-") == 0 ? check_stdin_name : options.source;
  const check_result r = check_content(content, t.path, source);
  int status = r.status == check_clean     ? status_done
               : r.status == check_failing ? status_refused
                                           : status_trouble;
  if (status == status_refused) {
    not_installed(t);
  } else if (status == status_done) {
    if (t.existed && bytes_equal(content, t.content)) {
      unchanged(t);
    } else {
      status = install_table(t, content, false);
    }
  }
  bytes_free(content);
  return status;
}

// Repairs what has one meaning, and installs the result once it passes.
int fix(table_target &t) {
  if (!t.existed) {
    complain(name(), t.path, ENOENT);
    return status_trouble;
  }
  fixed_table fixed{};
  const long repairs = fix_table(t.content, fixed, t.path);
  if (repairs < 0) {
    complain(name(), t.path, errno);
    fixed_free(fixed);
    return status_trouble;
  }
  // The report is of the table that the user then has: the one as it is,
  // at its lines, unless the repaired one is installed, which the check
  // says first where the two differ in their lines.
  check_options check = options.check;
  check.origins = fixed.origins;
  check.origin_count = fixed.lines;
  if (!options.dry_run && fixed.renumbers) {
    check_options silent = options.check;
    silent.silent = true;
    const int passes =
        check_content(fixed.content, t.path, nullptr, silent).status;
    if (passes == check_trouble) {
      fixed_free(fixed);
      return status_trouble;
    }
    check.origin_count = passes == check_clean ? 0 : fixed.lines;
  }
  const check_result r = check_content(fixed.content, t.path, nullptr, check);
  int status = r.status == check_clean     ? status_done
               : r.status == check_failing ? status_refused
                                           : status_trouble;
  if (options.dry_run || status == status_trouble) {
    // Nothing is written.
  } else if (status == status_refused) {
    not_installed(t);
  } else if (repairs == 0) {
    unchanged(t);
  } else {
    status = install_table(t, fixed.content, true);
  }
  fixed_free(fixed);
  return status;
}

[[noreturn]] void usage() {
  (void)std::fprintf(stderr, "usage: %s [-nqs] [-f file] [-i source | --fix]\n",
                     name());
  std::exit(status_trouble);
}

[[noreturn]] void help() {
  exit_printed(
      name(),
      std::printf(
          "usage: %s [-qs] [-f file]\n"
          "       %s [-qs] [-f file] -i source\n"
          "       %s [-nqs] [-f file] --fix\n"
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
          "                        past 126 characters\n"
          "  -n, --dry-run         with --fix: print the repairs and the "
          "check,\n"
          "                        and write nothing\n"
          "  -q, --quiet           no summary line in the check\n"
          "  -s, --strict          count warnings as errors\n"
          "  -h, --help            print this help and exit\n"
          "  -V, --version         print the version and exit\n"
          "\n"
          "The editor is $VISUAL, else $EDITOR, else vi.\n"
          "Exit status: 0 installed or unchanged, 1 not installed because of\n"
          "the check or the answer, 2 when it could not be done.\n",
          name(), name(), name()));
}

[[noreturn]] void print_version() {
  exit_printed(name(), std::printf("%s %s\n", fallback_name, version));
}

void parse_options(int argc, char *argv[]) {
  constexpr int fix_option = 256;
  static const option long_options[] = {
      {"file", required_argument, nullptr, 'f'},
      {"install", required_argument, nullptr, 'i'},
      {"fix", no_argument, nullptr, fix_option},
      {"dry-run", no_argument, nullptr, 'n'},
      {"quiet", no_argument, nullptr, 'q'},
      {"strict", no_argument, nullptr, 's'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  // The messages are this program's own, under the name it uses.
  opterr = 0;
  int c = 0;
  while ((c = getopt_long(argc, argv, ":f:i:nqshV", long_options, nullptr)) !=
         -1) {
    switch (c) {
      case 'f':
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
  if (optind < argc) {
    say(name(), "unexpected argument: %s", argv[optind]);
    usage();
  }
  if (options.fix && options.source != nullptr) {
    say(name(), "-i and --fix exclude each other");
    usage();
  }
  if (options.dry_run && !options.fix) {
    say(name(), "-n goes with --fix only");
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
      return status_trouble;
    }
    path = found;
  }
  table_target t{};
  int status = status_trouble;
  if (open_target(t, name(), path)) {
    status = options.source != nullptr ? install_source(t)
             : options.fix             ? fix(t)
                                       : edit(t);
  }
  close_target(t);
  return close_stdout(name()) ? status : status_trouble;
}

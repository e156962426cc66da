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
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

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

// What the editor checks is installed as a file, which the lookup can
// always rewind, so its check does not ask whether the check's own
// scratch file can be.
edit_options options{
    {fallback_name, false, false, false, true}, nullptr, nullptr, false, false};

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

// The editors known to open their file at a line given before it as
// +LINE. Another may take it for a file name, as ed does, and gets none.
constexpr const char *line_editors[] = {
    "vi",          "vim",  "nvim", "gvim",  "view",  "nvi",
    "elvis",       "vile", "nano", "rnano", "pico",  "emacs",
    "emacsclient", "mg",   "jove", "joe",   "micro", "kak",
};

// Whether the editor that the first word of command names is one of those,
// by the word's last component up to its first dot, so that vim.basic is
// vim.
bool takes_line(const char *command) {
  const char *word = command + std::strspn(command, " \t");
  const char *end = word + std::strcspn(word, " \t");
  const void *slash = memrchr(word, '/', static_cast<std::size_t>(end - word));
  if (slash != nullptr) {
    word = static_cast<const char *>(slash) + 1;
  }
  const void *dot =
      std::memchr(word, '.', static_cast<std::size_t>(end - word));
  const auto length = static_cast<std::size_t>(
      (dot != nullptr ? static_cast<const char *>(dot) : end) - word);
  for (const char *known : line_editors) {
    if (std::strlen(known) == length &&
        std::strncmp(word, known, length) == 0) {
      return true;
    }
  }
  return false;
}

// The system's choice of editor, where it makes one: a link that its
// administrator points at the editor of their choice.
constexpr const char *system_editor = "/usr/bin/editor";

// Removes the edited copy. Returns false, with a message, when that fails.
bool remove_copy(const char *copy) {
  if (unlink(copy) != 0) {
    complain(name(), copy, errno);
    return false;
  }
  return true;
}

// How a run of the editor ended.
enum class editor_end {
  done,    // it succeeded
  failed,  // it failed, was killed, or could not be started
  lost,    // it was started and could not be waited for: it may still be
           // at work on the copy
};

// Runs the editor on the copy, opened at line when it is not 0 and the
// editor takes one: $VISUAL, else $EDITOR, else the system's editor, else
// vi, through the shell, so that an editor given with its own arguments
// works; the copy's path reaches it as an argument and is never read by
// the shell. The shell gives way to the editor, so that the editor's own
// status and signal are what the wait sees. Says why when the editor did
// not succeed.
editor_end run_editor(const table_target &t, const char *copy, long line) {
  const char *editor = std::getenv("VISUAL");
  if (editor == nullptr || *editor == '\0') {
    editor = std::getenv("EDITOR");
  }
  if (editor != nullptr && *editor != '\0') {
    line = takes_line(editor) ? line : 0;
  } else if (access(system_editor, X_OK) == 0) {
    // Its name tells nothing of the editor it is, which may be ed.
    editor = system_editor;
    line = 0;
  } else {
    editor = "vi";
  }
  const std::size_t size =
      sizeof "exec " + std::strlen(editor) + sizeof " \"$@\"";
  char *command = static_cast<char *>(std::malloc(size));
  if (command == nullptr) {
    complain(name(), t.path, ENOMEM);
    return editor_end::failed;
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
  const bool waited = spawned == 0 && waitpid(child, &status, 0) == child;
  const int error = errno;
  (void)sigaction(SIGINT, &old_int, nullptr);
  (void)sigaction(SIGQUIT, &old_quit, nullptr);
  if (spawned != 0) {
    complain(name(), "/bin/sh", spawned);
    return editor_end::failed;
  }
  if (!waited) {
    complain(name(), "/bin/sh", error);
    return editor_end::lost;
  }
  if (WIFSIGNALED(status)) {
    say(name(), "%s: the editor was killed by signal %d", editor,
        WTERMSIG(status));
    return editor_end::failed;
  }
  if (WEXITSTATUS(status) != 0) {
    say(name(), "%s: the editor failed with status %d", editor,
        WEXITSTATUS(status));
    return editor_end::failed;
  }
  return editor_end::done;
}

// The line that a signal ending the run at the question writes before it
// ends it, in its parts: the edited copy is kept, and named.
constexpr int interrupted_parts = 7;
iovec interrupted_line[interrupted_parts];

// Writes the line, then lets the signal end the process: the handler was
// reset to the default as it was entered, and the signal, held while the
// handler runs, is let go. Every call here is safe in a handler.
// unreachable: run only in a process that its signal then ends, whose
// coverage profile is never written; the fault tests send each signal at
// the question, and find the copy named
void interrupted(int signal) {
  // Nothing more can be said of a write that fails here.
  const ssize_t written =
      writev(STDERR_FILENO, interrupted_line, interrupted_parts);
  (void)written;
  sigset_t just;
  (void)sigemptyset(&just);
  (void)sigaddset(&just, signal);
  (void)sigprocmask(SIG_UNBLOCK, &just, nullptr);
  (void)raise(signal);
}

// The signals that end a run at the question, each of which is let do so
// once the copy is named.
constexpr int ending_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

// Asks until it has an answer, as ask() does.
char ask_until_answered(const check_result &r) {
  const long line = r.errors > 0 ? r.first_error : r.first_warning;
  for (;;) {
    if (std::fprintf(stderr,
                     "  e  edit again%s\n"
                     "  x  exit without installing, the edited copy removed\n"
                     "  Q  install anyway%s\n"
                     "What now? ",
                     line > 0 ? ", at the first problem" : "",
                     r.errors > 0 ? ": every lookup will then fail" : "") < 0) {
      complain(name(), "stderr", errno);
      return '\0';
    }
    char answer[64];
    if (std::fgets(answer, sizeof answer, stdin) == nullptr) {
      const bool failed = std::feof(stdin) == 0;
      const int error = errno;
      (void)std::fputc('\n', stderr);
      if (failed) {
        complain(name(), "stdin", error);
        return '\0';
      }
      return 'x';
    }
    // The rest of a longer answer is no answer.
    const std::size_t length = std::strlen(answer);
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

// Asks what to do with an edit of the table, in copy, that did not pass
// the check. Returns 'e', 'x' or 'Q'; the end of input is 'x'. Returns
// '\0', with a message, when the question cannot be written or the answer
// read: an answer typed ahead of a question that was never shown is no
// answer.
char ask(const table_target &t, const char *copy, const check_result &r) {
  // writev takes the parts as they are, and changes none of them.
  const char *parts[interrupted_parts] = {
      "\n",
      name(),
      ": ",
      t.path,
      ": not installed; the edited copy is kept in ",
      copy,
      "\n"};
  for (int i = 0; i < interrupted_parts; ++i) {
    interrupted_line[i] = {const_cast<char *>(parts[i]), std::strlen(parts[i])};
  }
  struct sigaction handler {};
  handler.sa_handler = interrupted;
  handler.sa_flags = SA_RESETHAND;
  (void)sigemptyset(&handler.sa_mask);
  for (const int signal : ending_signals) {
    (void)sigaddset(&handler.sa_mask, signal);
  }
  struct sigaction old[std::size(ending_signals)] = {};
  for (std::size_t i = 0; i < std::size(ending_signals); ++i) {
    (void)sigaction(ending_signals[i], &handler, &old[i]);
  }
  const char answer = ask_until_answered(r);
  for (std::size_t i = 0; i < std::size(ending_signals); ++i) {
    (void)sigaction(ending_signals[i], &old[i], nullptr);
  }
  return answer;
}

// Reads the file at path whole into bytes. Returns false, with a message,
// errno and bytes freed, when that fails.
bool read_file(const char *path, table_bytes &bytes) {
  struct stat st {};
  const int read = std::strcmp(path, "-") == 0
                       ? (read_all(STDIN_FILENO, bytes) ? 1 : -1)
                       : read_path(path, st, bytes);
  if (read <= 0) {
    const int error = read == 0 ? ENOENT : errno;
    complain(name(), path, error);
    bytes_free(bytes);
    errno = error;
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
    const editor_end ended = run_editor(t, copy, line);
    if (ended == editor_end::lost) {
      keep_copy(t, copy);
      return status_trouble;
    }
    table_bytes edited{};
    if (!read_file(copy, edited)) {
      // A copy that is gone is not said to be kept.
      if (errno != ENOENT) {
        keep_copy(t, copy);
      }
      return status_trouble;
    }
    // A copy as the table was holds nothing to keep, whether the editor
    // changed nothing or never ran.
    if (bytes_equal(edited, t.content)) {
      bytes_free(edited);
      if (ended == editor_end::done) {
        unchanged(t);
      }
      return remove_copy(copy) && ended == editor_end::done ? status_done
                                                            : status_trouble;
    }
    if (ended == editor_end::failed) {
      keep_copy(t, copy);
      bytes_free(edited);
      return status_trouble;
    }
    int status = status_done;
    const check_result r = check_content(edited, t.path);
    char answer = 'Q';
    if (r.status == check_trouble) {
      status = status_trouble;
    } else if (r.status == check_failing) {
      answer =
          isatty(STDIN_FILENO) && isatty(STDERR_FILENO) ? ask(t, copy, r) : 'n';
    }
    if (status == status_trouble || answer == 'n' || answer == '\0') {
      keep_copy(t, copy);
      bytes_free(edited);
      return answer == 'n' ? status_refused : status_trouble;
    }
    if (answer == 'x') {
      bytes_free(edited);
      return remove_copy(copy) ? status_refused : status_trouble;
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
    if (!t.replaced) {
      keep_copy(t, copy);
    } else if (unlink(copy) != 0) {
      say(name(),
          "%s: installed, but the edited copy %s could not be removed: %s",
          t.path, copy, std::strerror(errno));
      status = status_trouble;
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
          "The editor is $VISUAL, else $EDITOR, else /usr/bin/editor where\n"
          "it exists, else vi.\n"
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
  const bool closed = close_stdout(name());
  // A signal that ends a process, come during an install, ends the run
  // now, all said, unless the table is the new one: then the run ends as
  // the install did.
  if (!t.replaced) {
    release_signals();
  }
  return closed ? status : status_trouble;
}

// The user's editor: which one, and its run on the copy of the table.

#include "devices_editor.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices_kept.h"
#include "program.h"

extern char **environ;

namespace {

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

// The editor to run on the copy, and the command that runs it.
struct editor_command {
  const char *editor;  // as given, for messages
  char *command;       // "exec EDITOR \"$@\"", for the shell; to be freed
  long line;           // where the editor opens the copy, or 0
};

// Chooses the editor: $VISUAL, else $EDITOR, else the system's editor,
// else vi, to open the copy at line when it is not 0 and the editor takes
// one. It runs through the shell, so that an editor given with its own
// arguments works; the copy's path reaches it as an argument and is never
// read by the shell. The shell gives way to the editor, so that the
// editor's own status and signal are what the wait sees. Returns false,
// with errno ENOMEM, when out of memory.
bool choose_editor(long line, editor_command &e) {
  e.editor = std::getenv("VISUAL");
  if (e.editor == nullptr || *e.editor == '\0') {
    e.editor = std::getenv("EDITOR");
  }
  e.line = line;
  if (e.editor != nullptr && *e.editor != '\0') {
    e.line = takes_line(e.editor) ? line : 0;
  } else if (access(system_editor, X_OK) == 0) {
    // Its name tells nothing of the editor it is, which may be ed.
    e.editor = system_editor;
    e.line = 0;
  } else {
    e.editor = "vi";
  }
  const std::size_t size =
      sizeof "exec " + std::strlen(e.editor) + sizeof " \"$@\"";
  e.command = static_cast<char *>(std::malloc(size));
  if (e.command == nullptr) {
    errno = ENOMEM;
    return false;
  }
  (void)std::snprintf(e.command, size, "exec %s \"$@\"", e.editor);
  return true;
}

// Starts /bin/sh with args and waits for it to end, its status put in
// status. The editor takes the terminal's interrupt and quit keys; this
// program waits for it whatever they do, and the editor gets them as it
// would from the shell: at their defaults, unless the caller ignores them.
// A hangup or a termination signal meanwhile ends the run, the copy named.
// Says why when it cannot be started or waited for.
editor_end run_shell(const table_target &t, const char *copy,
                     const char *const args[], int &status) {
  taken_signals taken{};
  take_signals(t, copy, copy_user::editing, taken);
  // A signal that this program took with a handler is at its default for
  // the editor once it is started, and one that the caller ignores stays
  // ignored, as nohup means.
  posix_spawnattr_t attributes;
  (void)posix_spawnattr_init(&attributes);
  (void)posix_spawnattr_setsigdefault(&attributes, &taken.editor_defaults);
  (void)posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  flush_stdout();
  pid_t child = 0;
  // posix_spawn takes the arguments as they are, and changes none of them.
  const int spawned = posix_spawn(&child, "/bin/sh", nullptr, &attributes,
                                  const_cast<char *const *>(args), environ);
  (void)posix_spawnattr_destroy(&attributes);
  // The handlers installed never return, so the wait is never interrupted.
  const bool waited = spawned == 0 && waitpid(child, &status, 0) == child;
  const int error = errno;
  give_back_signals(taken);
  if (spawned != 0) {
    complain(t.name, "/bin/sh", spawned);
    return editor_end::failed;
  }
  if (!waited) {
    complain(t.name, "/bin/sh", error);
    return editor_end::lost;
  }
  return editor_end::done;
}

}  // namespace

editor_end run_editor(const table_target &t, const beside_file &copy,
                      long line) {
  // The editor opens the copy by a path of its own, which messages do not
  // show.
  char opened[PATH_MAX];
  if (!editor_path(t, copy.name, opened)) {
    complain(t.name, copy.path, errno);
    return editor_end::failed;
  }
  editor_command e{};
  if (!choose_editor(line, e)) {
    complain(t.name, t.path, errno);
    return editor_end::failed;
  }
  char at[32];
  (void)std::snprintf(at, sizeof at, "+%ld", e.line);
  const char *with_line[] = {"sh", "-c", e.command, "sh", at, opened, nullptr};
  const char *without[] = {"sh", "-c", e.command, "sh", opened, nullptr};
  int status = 0;
  const editor_end ran =
      run_shell(t, copy.path, e.line != 0 ? with_line : without, status);
  std::free(e.command);
  if (ran != editor_end::done) {
    return ran;
  }
  if (WIFSIGNALED(status)) {
    say(t.name, "%s: the editor was killed by signal %d", e.editor,
        WTERMSIG(status));
    return editor_end::failed;
  }
  if (WEXITSTATUS(status) != 0) {
    say(t.name, "%s: the editor failed with status %d", e.editor,
        WEXITSTATUS(status));
    return editor_end::failed;
  }
  return editor_end::done;
}

// The signals that end a run while the user has the edited copy, and the
// line that names the copy first.

#include "devices_kept.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cstring>

#include "devices_signals.h"
#include "program.h"

namespace {

// The line that a signal ending the run writes before it ends it, in its
// parts: the edited copy is kept, and named. Made before any handler is
// installed, since the handler can make nothing.
constexpr int interrupted_parts = 7;
iovec interrupted_line[interrupted_parts];
// The table's path and the copy's, as the line shows them: escaped.
shown_text shown_path;
shown_text shown_copy;

// Writes the line, then lets the signal end the process: the handler was
// reset to the default as it was entered, and the signal, held while the
// handler runs, is let go. Every call here is safe in a handler.
// unreachable: run only in a process that its signal then ends, whose
// coverage profile is never written; the tests send each signal at the
// question and while the editor runs, and find the copy named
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

// Whether the caller ignores the signal of that action. This program
// installs no handler that takes a signal's information, whose function
// would stand in sa_handler's place.
bool ignored(const struct sigaction &action) {
  return action.sa_handler == SIG_IGN;
}

// Whether the editor takes the signal, which the terminal's interrupt and
// quit keys send to it and to this program alike.
bool editors(int signal, copy_user user) {
  return user == copy_user::editing && (signal == SIGINT || signal == SIGQUIT);
}

}  // namespace

void take_signals(const table_target &t, const char *copy, copy_user user,
                  taken_signals &taken) {
  // writev takes the parts as they are, and changes none of them.
  show_in(shown_path, t.path);
  show_in(shown_copy, copy);
  const char *parts[interrupted_parts] = {
      "\n",
      t.name,
      ": ",
      shown_path.text,
      ": not installed; the edited copy is kept in ",
      shown_copy.text,
      "\n"};
  for (int i = 0; i < interrupted_parts; ++i) {
    interrupted_line[i] = {const_cast<char *>(parts[i]), std::strlen(parts[i])};
  }
  const struct sigaction handler =
      holding_action(interrupted, SA_RESETHAND, copy_signals);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  (void)sigemptyset(&ignore.sa_mask);
  (void)sigemptyset(&taken.editor_defaults);
  for (std::size_t i = 0; i < copy_signal_count; ++i) {
    const int signal = copy_signals[i];
    // Asked first, so that no handler stands even for a moment over a
    // signal that the caller ignores, as nohup ignores a hangup.
    taken.changed[i] = false;
    // Asking after a signal that exists cannot fail.
    (void)sigaction(signal, nullptr, &taken.old[i]);
    if (ignored(taken.old[i])) {
      continue;
    }
    const bool editor_takes = editors(signal, user);
    taken.changed[i] =
        sigaction(signal, editor_takes ? &ignore : &handler, nullptr) == 0;
    if (editor_takes) {
      (void)sigaddset(&taken.editor_defaults, signal);
    }
  }
}

void give_back_signals(const taken_signals &taken) {
  for (std::size_t i = 0; i < copy_signal_count; ++i) {
    if (taken.changed[i]) {
      (void)sigaction(copy_signals[i], &taken.old[i], nullptr);
    }
  }
}

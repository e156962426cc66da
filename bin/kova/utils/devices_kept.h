#ifndef KOVA_BIN_KOVA_UTILS_DEVICES_KEPT_H
#define KOVA_BIN_KOVA_UTILS_DEVICES_KEPT_H

// The edited copy named when a signal ends the run while the user has it,
// in the editor or at the question: the copy is kept, since it may hold
// the user's work, and the user is told where.

#include <csignal>
#include <cstddef>
#include <iterator>

#include "devices_target.h"

// Where the user has the copy.
enum class copy_user {
  editing,   // the editor runs on it
  deciding,  // at the question
};

// The signals that take_signals may take: each ends the run with the copy
// named, unless the editor takes it.
inline constexpr int copy_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
constexpr std::size_t copy_signal_count = std::size(copy_signals);

// What take_signals changed, for give_back_signals to put back.
struct taken_signals {
  struct sigaction old[copy_signal_count];
  bool changed[copy_signal_count];
  // The signals ignored here while the editor runs that the caller did
  // not ignore: the editor takes them at their default, as it would from
  // the shell.
  sigset_t editor_defaults;
};

// Until give_back_signals(taken), a hangup or a termination signal, and
// at the question an interrupt or a quit too, writes on standard error a
// newline and "NAME: PATH: not installed; the edited copy is kept in
// COPY", then ends the process as it would have, t and copy giving the
// line's parts, escaped as every message shows a path. While the editor
// runs, the interrupt and the quit, which the terminal's keys send to the
// editor as well, are ignored here. A signal that the caller ignores stays
// ignored, and is not taken.
void take_signals(const table_target &t, const char *copy, copy_user user,
                  taken_signals &taken);

// Puts back the dispositions that take_signals replaced.
void give_back_signals(const taken_signals &taken);

#endif  // KOVA_BIN_KOVA_UTILS_DEVICES_KEPT_H

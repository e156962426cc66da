#ifndef KOVA_BIN_KOVA_UTILS_DEVICES_SIGNALS_H
#define KOVA_BIN_KOVA_UTILS_DEVICES_SIGNALS_H

// The sets of signals and the actions that the editor's handlers are
// installed with, made the one way.

#include <csignal>
#include <cstddef>

// The set of the signals given.
template <std::size_t N>
sigset_t signal_set(const int (&signals)[N]) {
  sigset_t set;
  (void)sigemptyset(&set);
  for (const int signal : signals) {
    (void)sigaddset(&set, signal);
  }
  return set;
}

// An action that runs handler with flags, every one of the signals given
// held while it runs, so that none of them interrupts another's.
template <std::size_t N>
struct sigaction holding_action(void (*handler)(int), int flags,
                                const int (&signals)[N]) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  action.sa_mask = signal_set(signals);
  return action;
}

#endif  // KOVA_BIN_KOVA_UTILS_DEVICES_SIGNALS_H

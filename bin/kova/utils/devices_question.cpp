// The question an edit that fails the check asks, and the answer read.

#include "devices_question.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "program.h"

namespace {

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

// The answers, as the user types them.
constexpr struct {
  const char *text;
  answer meaning;
} answers[] = {
    {"e", answer::edit_again},
    {"f", answer::repair},
    {"x", answer::leave},
    {"Q", answer::install_anyway},
};

// Reads an answer from standard input: answered is false for a line that
// is no answer, which is then asked again. The rest of a longer line is no
// answer either.
answer read_answer(const char *name, bool &answered) {
  char line[64];
  answered = true;
  if (std::fgets(line, sizeof line, stdin) == nullptr) {
    const bool failed = std::feof(stdin) == 0;
    const int error = errno;
    (void)std::fputc('\n', stderr);
    if (failed) {
      complain(name, "stdin", error);
      return answer::none;
    }
    return answer::leave;
  }
  const std::size_t length = std::strlen(line);
  if (length > 0 && line[length - 1] != '\n' && !std::feof(stdin)) {
    int c = 0;
    while ((c = std::getchar()) != '\n' && c != EOF) {
    }
    answered = false;
    return answer::none;
  }
  line[std::strcspn(line, "\n")] = '\0';
  for (const auto &[text, meaning] : answers) {
    if (std::strcmp(line, text) == 0) {
      return meaning;
    }
  }
  answered = false;
  return answer::none;
}

// Asks until it has an answer, as ask() does.
answer ask_until_answered(const char *name, const check_result &r) {
  const long line = r.errors > 0 ? r.first_error : r.first_warning;
  for (;;) {
    if (std::fprintf(stderr,
                     "  e  edit again%s\n"
                     "%s"
                     "  x  exit without installing, the edited copy removed\n"
                     "  Q  install anyway%s\n"
                     "What now? ",
                     line > 0 ? ", at the first problem" : "",
                     r.repairable > 0
                         ? "  f  make the repairs of --fix, and check again\n"
                         : "",
                     r.errors > 0 ? ": every lookup will then fail" : "") < 0) {
      complain(name, "stderr", errno);
      return answer::none;
    }
    bool answered = false;
    const answer a = read_answer(name, answered);
    // f is an answer only where it is offered.
    if (answered && (a != answer::repair || r.repairable > 0)) {
      return a;
    }
  }
}

}  // namespace

answer ask(const table_target &t, const char *copy, const check_result &r) {
  // writev takes the parts as they are, and changes none of them.
  const char *parts[interrupted_parts] = {
      "\n",
      t.name,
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
  const answer given = ask_until_answered(t.name, r);
  for (std::size_t i = 0; i < std::size(ending_signals); ++i) {
    (void)sigaction(ending_signals[i], &old[i], nullptr);
  }
  return given;
}

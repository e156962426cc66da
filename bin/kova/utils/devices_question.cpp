// The question an edit that fails the check asks, and the answer read.

#include "devices_question.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "devices_kept.h"
#include "program.h"

namespace {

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
answer ask_until_answered(const char *name, const check_result &r,
                          bool repairs) {
  const long line = r.errors > 0 ? r.first_error : r.first_warning;
  const char *repair =
      repairs ? "  f  make the repairs of --fix, and check again\n" : "";
  for (;;) {
    if (std::fprintf(stderr,
                     "  e  edit again%s\n"
                     "%s"
                     "  x  exit without installing, the edited copy removed\n"
                     "  Q  install anyway%s\n"
                     "What now? ",
                     line > 0 ? ", at the first problem" : "", repair,
                     r.errors > 0 ? ": every lookup will then fail" : "") < 0) {
      complain(name, "stderr", errno);
      return answer::none;
    }
    bool answered = false;
    const answer a = read_answer(name, answered);
    // f is an answer only where it is offered.
    if (answered && (a != answer::repair || repairs)) {
      return a;
    }
  }
}

}  // namespace

answer ask(const table_target &t, const char *copy, const check_result &r,
           bool repairs) {
  taken_signals taken{};
  take_signals(t, copy, copy_user::deciding, taken);
  const answer given = ask_until_answered(t.name, r, repairs);
  give_back_signals(taken);
  return given;
}

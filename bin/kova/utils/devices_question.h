#ifndef KOVA_BIN_KOVA_UTILS_DEVICES_QUESTION_H
#define KOVA_BIN_KOVA_UTILS_DEVICES_QUESTION_H

// The question an edit that fails the check asks at the terminal: what
// now?

#include "devices_table_check.h"
#include "devices_target.h"

// What the user answers at the question.
enum class answer {
  edit_again,      // e
  repair,          // f
  leave,           // x, or the end of input
  install_anyway,  // Q
  unasked,         // there is no terminal to ask at: never asked here
  none,            // the question could not be asked, or the answer read
};

// Asks what to do with an edit of the table, in copy, whose check r did
// not pass, offering f only where repairs is set: the repairs of --fix
// would make the copy pass. The end of input is leave. The answer is none,
// with a message, when the question cannot be written or the answer read: an
// answer typed ahead of a question that was never shown is no answer. A
// hangup, an interrupt, a quit or a termination signal at the question names
// the copy, which is kept, then ends the run, unless the caller ignores it.
answer ask(const table_target &t, const char *copy, const check_result &r,
           bool repairs);

#endif  // KOVA_BIN_KOVA_UTILS_DEVICES_QUESTION_H

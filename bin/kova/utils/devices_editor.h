#ifndef KOVA_BIN_KOVA_UTILS_DEVICES_EDITOR_H
#define KOVA_BIN_KOVA_UTILS_DEVICES_EDITOR_H

// The user's editor, run on the copy of the table: chosen as the user and
// the system say, and waited for.

#include "devices_target.h"

// How a run of the editor ended.
enum class editor_end {
  done,    // it succeeded
  failed,  // it failed, was killed, or could not be started
  lost,    // it was started and could not be waited for: it may still be
           // at work on the copy
};

// Runs the editor on the copy, opened at line when it is not 0 and the
// editor takes one: $VISUAL, else $EDITOR, else the system's editor,
// /usr/bin/editor, else vi, through the shell, so that an editor given
// with its own arguments works; the copy's path reaches it as an argument
// and is never read by the shell. Says why when the editor did not
// succeed. A hangup or a termination signal while the editor runs names
// the copy, which is kept, then ends the run, unless the caller ignores
// it; the terminal's interrupt and quit keys are the editor's.
editor_end run_editor(const table_target &t, const beside_file &copy,
                      long line);

#endif  // KOVA_BIN_KOVA_UTILS_DEVICES_EDITOR_H

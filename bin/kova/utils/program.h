#ifndef KOVA_BIN_KOVA_UTILS_PROGRAM_H
#define KOVA_BIN_KOVA_UTILS_PROGRAM_H

// What the programs of the Devices table share: the name their messages
// carry, a stream that closes itself, and the finding of the table below
// the home directory.

#include <getopt.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

// How a run of a program ends. Each program says in its help what each
// means for it; its exit status is the value.
enum class exit_status : int {
  done = 0,     // done, or nothing needed doing
  refused = 1,  // not done, for a reason told: the table's check, the user
  failed = 2,   // could not be done
};

// The exit status of a run.
constexpr int exit_code(exit_status status) { return static_cast<int>(status); }

// The worse of two ends, for a run of several parts.
constexpr exit_status worse(exit_status a, exit_status b) {
  return a > b ? a : b;
}

// Keeps errno as it is when made, and puts it back when it goes: the calls
// that clean up after a failure must not change the error it tells.
struct errno_kept {
  errno_kept() = default;
  errno_kept(const errno_kept &) = delete;
  errno_kept &operator=(const errno_kept &) = delete;
  ~errno_kept() { errno = saved; }
  int saved = errno;
};

// The ending of a count's noun: "" for one, "s" for any other count.
inline const char *plural(long n) { return n == 1 ? "" : "s"; }

// "entry" or "entries", for a count.
inline const char *entries_noun(long n) { return n == 1 ? "entry" : "entries"; }

// The C escape of byte c into out, which has room for four bytes: a tab,
// carriage return or backslash as \t, \r or \\, any other control byte as
// \ooo. Returns the escape's size, 0 when c stands for itself.
inline std::size_t escape_byte(unsigned char c, char *out) {
  const char named = c == '\t'   ? 't'
                     : c == '\r' ? 'r'
                     : c == '\\' ? '\\'
                                 : '\0';
  if (named != 0) {
    out[0] = '\\';
    out[1] = named;
    return 2;
  }
  if (c < 0x20 || c == 0x7f) {
    out[0] = '\\';
    out[1] = static_cast<char>('0' + (c >> 6));
    out[2] = static_cast<char>('0' + ((c >> 3) & 7));
    out[3] = static_cast<char>('0' + (c & 7));
    return 4;
  }
  return 0;
}

// Whether a message shows text as it is: no byte of it needs an escape.
inline bool shown_as_is(const char *text) {
  char out[4];
  for (; *text != '\0'; ++text) {
    if (escape_byte(static_cast<unsigned char>(*text), out) != 0) {
      return false;
    }
  }
  return true;
}

// The longest path, 4096 characters, and its terminator.
constexpr std::size_t shown_path_size = 4097;

// A text as a message shows it: a path, the home directory, a name given
// on the command line, each byte escaped as the report escapes a field's,
// so that a newline or another control byte in it can neither end the
// message nor forge another one. A text longer than a path can be is cut
// there.
struct shown_text {
  char text[4 * shown_path_size];
};

// Writes the escape of text into s.
inline void show_in(shown_text &s, const char *text) {
  char *out = s.text;
  for (std::size_t i = 0; text[i] != '\0' && i + 1 < shown_path_size; ++i) {
    const std::size_t n = escape_byte(static_cast<unsigned char>(text[i]), out);
    if (n == 0) {
      *out++ = text[i];
    } else {
      out += n;
    }
  }
  *out = '\0';
}

inline shown_text shown(const char *text) {
  shown_text s;
  show_in(s, text);
  return s;
}

// A text as a message shows it, for a text of any length: text itself when
// no byte of it needs an escape, so that a path too long for the system is
// still named whole, else its escape, made in room.
inline const char *shown(const char *text, shown_text &room) {
  if (shown_as_is(text)) {
    return text;
  }
  show_in(room, text);
  return room.text;
}

// The name a program's messages carry: argv0 as invoked, or fallback when
// the argument vector is empty or its first element is. It begins every
// message, so it is escaped once, here.
inline const char *program_name(const char *argv0, const char *fallback) {
  static shown_text room;
  // An empty argument vector still ends in a null pointer, so argv[0] can
  // be read; it is null then.
  // unreachable: argv0 null: Linux starts a program given an empty
  // argument vector with the one argument "", which takes the empty-name
  // branch
  return shown(argv0 != nullptr && argv0[0] != '\0' ? argv0 : fallback, room);
}

// C++ does not promise that &std::fclose can be taken.
inline void close_file(std::FILE *fp) { (void)std::fclose(fp); }

using file_ptr = std::unique_ptr<std::FILE, decltype(&close_file)>;

// The error of the first write to standard output that failed, or 0. Once
// it is set, a program writes nothing more there: what followed would not
// continue what was written.
inline int stdout_error;

// Notes the result of a print to standard output. Returns whether standard
// output is still intact.
inline bool printed(int result) {
  if (result < 0 && stdout_error == 0) {
    stdout_error = errno;
  }
  return stdout_error == 0;
}

// Flushes standard output, noting a failure, so that what it holds comes
// out before a message on standard error.
inline void flush_stdout() { (void)printed(std::fflush(stdout) == 0 ? 0 : -1); }

// Prints "NAME: WHAT: TEXT" on standard error, after what standard output
// holds, so that a terminal shows the two in order. WHAT, a path mostly,
// is shown escaped; the room for its escape stays out of the stack of the
// callers, which a check of a large table is among.
[[gnu::cold, gnu::noinline]] inline void complain(const char *name,
                                                  const char *what, int error) {
  flush_stdout();
  shown_text room;
  (void)std::fprintf(stderr, "%s: %s: %s\n", name, shown(what, room),
                     std::strerror(error));
}

// Prints "NAME: " and the formatted text as one line on standard error,
// after what standard output holds.
[[gnu::format(printf, 2, 3)]] inline void say(const char *name,
                                              const char *format, ...) {
  flush_stdout();
  std::va_list args;
  va_start(args, format);
  (void)std::fprintf(stderr, "%s: ", name);
  (void)std::vfprintf(stderr, format, args);
  (void)std::fputc('\n', stderr);
  va_end(args);
}

// Flushes standard output, and says on standard error when any write to it
// failed. Returns whether all that was written there is out.
inline bool close_stdout(const char *name) {
  flush_stdout();
  if (stdout_error != 0) {
    (void)std::fprintf(stderr, "%s: stdout: %s\n", name,
                       std::strerror(stdout_error));
    return false;
  }
  return true;
}

// Says what is wrong with the option that getopt_long has just refused,
// as "NAME: WHAT: OPTION": a long option as given, a short one alone, each
// shown escaped.
inline void complain_option(const char *name, const char *what,
                            char *const argv[]) {
  if (std::strncmp(argv[optind - 1], "--", 2) == 0) {
    shown_text room;
    say(name, "%s: %s", what, shown(argv[optind - 1], room));
  } else {
    // getopt keeps the option's byte as a char, which may be negative.
    const char option[2] = {static_cast<char>(optopt), '\0'};
    say(name, "%s: -%s", what, shown(option).text);
  }
}

// Ends the process once what an option printed, of which written is the
// result, is out: with status 0, or 2 when it could not be written.
[[noreturn]] inline void exit_printed(const char *name, int written) {
  (void)printed(written);
  std::exit(
      exit_code(close_stdout(name) ? exit_status::done : exit_status::failed));
}

#endif  // KOVA_BIN_KOVA_UTILS_PROGRAM_H

// kova-devices-check: read a Devices table exactly as kova-devices does, and
// say line by line what makes every lookup fail, or answer otherwise than
// its author most likely meant.

#include <getopt.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices_bytes.h"
#include "devices_format.h"
#include "devices_table_check.h"
#include "devices_why.h"
#include "program.h"

namespace {

constexpr const char *fallback_name = "kova-devices-check";
constexpr const char *version = KOVA_VERSION;

// What the command line asks for, once for the process.
check_options options{fallback_name, false, false, false};
// With --why, the system and the port asked about; the port is null when
// none follows the system.
bool why_given = false;
why_query why_asked{nullptr, nullptr};
constexpr int why_option = 0x100;
// The files given, moved in their order to argv[1] and after.
int files = 0;

// Checks the table in fp, named path, as check_table does, unless it is a
// regular file longer than a table may hold, which is refused unread: the
// check's reader refuses any other file once it reads past that.
exit_status check_stream(std::FILE *fp, const char *path,
                         const check_options &o) {
  struct stat st {};
  if (fstat(fileno(fp), &st) != 0 || !size_fits(st, devices_max_bytes)) {
    complain(o.name, path, errno);
    return exit_status::failed;
  }
  return check_table(fp, path, o).status;
}

// Checks standard input as the table that kova-devices-edit -i - installs:
// the editor writes what it reads into a regular file, so that a pipe here
// is no fault of the table.
exit_status check_stdin() {
  check_options stdin_options = options;
  stdin_options.skip_rewind_check = true;
  const exit_status status =
      check_stream(stdin, check_stdin_name, stdin_options);
  clearerr(stdin);
  return status;
}

exit_status check_file(const char *path) {
  if (std::strcmp(path, "-") == 0) {
    return check_stdin();
  }
  const file_ptr fp(std::fopen(path, "r"), close_file);
  if (fp == nullptr) {
    complain(options.name, path, errno);
    return exit_status::failed;
  }
  return check_stream(fp.get(), path, options);
}

// Checks the table the lookup would read, found by its rules.
exit_status check_home() {
  char path[devices_path_size];
  if (!find_table(path, options.name)) {
    return exit_status::failed;
  }
  return check_file(path);
}

// The two forms of the command line, after "usage: " and the program's
// name, as the usage messages and the help give them.
constexpr const char *check_form = " [-lqs] [file ...]\n";
constexpr const char *why_form = " --why system port [file]\n";

[[noreturn]] void usage(const char *form = check_form) {
  (void)std::fprintf(stderr, "usage: %s%s", options.name, form);
  std::exit(exit_code(exit_status::failed));
}

[[noreturn]] void why_usage() { usage(why_form); }

// Explains the lookup of why_asked, in the one file given or the table of
// the home.
exit_status why(char *argv[]) {
  const char *other = options.list     ? "-l"
                      : options.quiet  ? "-q"
                      : options.strict ? "-s"
                                       : nullptr;
  if (other != nullptr) {
    say(options.name, "--why and %s exclude each other", other);
    why_usage();
  }
  if (why_asked.port == nullptr) {
    say(options.name, "--why needs a port after the system");
    why_usage();
  }
  if (files > 1) {
    shown_text room;
    say(options.name, "unexpected argument: %s", shown(argv[2], room));
    why_usage();
  }
  return why_lookup(why_asked, files == 1 ? argv[1] : nullptr, options.name);
}

[[noreturn]] void help() {
  exit_printed(
      options.name,
      std::printf(
          "usage: %s%s"
          "       %s%s"
          "Check a Devices table as kova-devices reads it: each file given, "
          "or\n"
          "else $KOVA_HOME/etc/Devices. A file of - is standard input, "
          "checked\n"
          "as the table that kova-devices-edit -i - would install.\n"
          "\n"
          "  -l, --list     print the entries as the lookup loads them: line,\n"
          "                 device, system, port and speed, separated by tabs\n"
          "  -q, --quiet    print the problems only, no summary line\n"
          "  -s, --strict   count warnings as errors\n"
          "      --why SYSTEM PORT [FILE]\n"
          "                 say why kova-devices SYSTEM PORT answers as it "
          "does,\n"
          "                 or fails: the entry that answers and those it\n"
          "                 shadows, the table's errors, or the entries and\n"
          "                 lines that come closest; SYSTEM and PORT are the\n"
          "                 two words after --why, even when they start with "
          "-\n"
          "  -h, --help     print this help and exit\n"
          "  -V, --version  print the version and exit\n"
          "\n"
          "Exit status: 0 when no lookup is bound to fail, 1 when every "
          "lookup\n"
          "fails (or, with --strict, on warnings), 2 when the check could not\n"
          "be done. With --why: 0 when the lookup answers, 1 when it fails, 2\n"
          "when the table cannot be read.\n",
          options.name, check_form, options.name, why_form));
}

[[noreturn]] void print_version() {
  exit_printed(options.name, std::printf("%s %s\n", fallback_name, version));
}

// Whether the word is the "--" that ends the options.
bool ends_options(const char *word) { return std::strcmp(word, "--") == 0; }

// Takes the word at optind as a name of --why, whatever it starts with,
// as the lookup takes its arguments. A "--" there ends the options, as
// anywhere, unless one already has, and is not a name: the word after it
// is. Returns null when no word is left.
const char *take_name(int argc, char *argv[], bool &ended) {
  if (!ended && optind < argc && ends_options(argv[optind])) {
    ended = true;
    ++optind;
  }
  return optind < argc ? argv[optind++] : nullptr;
}

// Reads the system and the port of the --why that the word at argv[word]
// gives, its system as getopt_long has taken it. Returns whether a "--"
// has ended the options.
bool take_why(int argc, char *argv[], int word) {
  shown_text room;
  if (why_given) {
    say(options.name, "unexpected argument: %s", shown(argv[word], room));
    why_usage();
  }
  why_given = true;
  bool ended = false;
  // getopt_long takes the word after --why whole, a "--" too; --why=--
  // asks about the system "--".
  const char *system = optarg;
  if (optarg == argv[word + 1] && ends_options(optarg)) {
    ended = true;
    system = take_name(argc, argv, ended);
    if (system == nullptr) {
      say(options.name, "option needs an argument: %s",
          shown(argv[word], room));
      why_usage();
    }
  }
  why_asked = {system, take_name(argc, argv, ended)};
  return ended;
}

// Reads the options, and moves the files to the start of argv. Options and
// files may come in any order, until a "--" ends the options; the two
// words after --why are its names, and options and the file may follow
// them.
void parse_options(int argc, char *argv[]) {
  static const option long_options[] = {
      {"list", no_argument, nullptr, 'l'},
      {"quiet", no_argument, nullptr, 'q'},
      {"strict", no_argument, nullptr, 's'},
      {"why", required_argument, nullptr, why_option},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  // With POSIXLY_CORRECT set, the options end at the first file, as
  // getopt_long ends them there by itself.
  const bool in_order = std::getenv("POSIXLY_CORRECT") != nullptr;
  // The messages are this program's own, under the name it uses.
  opterr = 0;
  // The leading '-' hands each file to the loop in its place instead of
  // reordering argv, so that the words --why takes as names stay where
  // they are.
  int word = optind;
  bool ended = false;
  int c = 0;
  while (!ended && (c = getopt_long(argc, argv, "-:lqshV", long_options,
                                    nullptr)) != -1) {
    switch (c) {
      case 1:
        // A file only moves down, over words already read.
        argv[++files] = optarg;
        ended = in_order;
        break;
      case 'l':
        options.list = true;
        break;
      case 'q':
        options.quiet = true;
        break;
      case 's':
        options.strict = true;
        break;
      case why_option:
        ended = take_why(argc, argv, word);
        break;
      case 'h':
        help();
      case 'V':
        print_version();
      case ':':  // only --why takes an argument
        complain_option(options.name, "option needs an argument", argv);
        why_usage();
      default:
        complain_option(options.name, "invalid option", argv);
        usage(why_given ? why_form : check_form);
    }
    word = optind;
  }
  // The words after the end of the options are files: those after a "--",
  // which getopt_long or --why steps over, or after the first file with
  // POSIXLY_CORRECT set.
  while (optind < argc) {
    argv[++files] = argv[optind++];
  }
}

}  // namespace

int main(int argc, char *argv[]) {
  options.name = program_name(argv[0], fallback_name);
  parse_options(argc, argv);
  if (why_given) {
    const exit_status explained = why(argv);
    return exit_code(close_stdout(options.name) ? explained
                                                : exit_status::failed);
  }
  exit_status status = files > 0 ? exit_status::done : check_home();
  for (int i = 1; i <= files && stdout_error == 0; ++i) {
    status = worse(status, check_file(argv[i]));
  }
  return exit_code(close_stdout(options.name) ? status : exit_status::failed);
}

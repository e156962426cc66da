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
// With --why, the system asked about; its port and table follow the
// options.
const char *why_system = nullptr;
constexpr int why_option = 0x100;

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

// Explains a lookup, with the port and the table that follow the options.
exit_status why(int argc, char *argv[]) {
  const char *other = options.list     ? "-l"
                      : options.quiet  ? "-q"
                      : options.strict ? "-s"
                                       : nullptr;
  if (other != nullptr) {
    say(options.name, "--why and %s exclude each other", other);
    why_usage();
  }
  if (optind == argc) {
    say(options.name, "--why needs a port after the system");
    why_usage();
  }
  if (argc - optind > 2) {
    shown_text room;
    say(options.name, "unexpected argument: %s", shown(argv[optind + 2], room));
    why_usage();
  }
  return why_lookup({why_system, argv[optind]},
                    optind + 1 < argc ? argv[optind + 1] : nullptr,
                    options.name);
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
          "                 lines that come closest\n"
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
  // The messages are this program's own, under the name it uses.
  opterr = 0;
  int c = 0;
  while ((c = getopt_long(argc, argv, ":lqshV", long_options, nullptr)) != -1) {
    switch (c) {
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
        why_system = optarg;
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
        usage();
    }
  }
}

}  // namespace

int main(int argc, char *argv[]) {
  options.name = program_name(argv[0], fallback_name);
  parse_options(argc, argv);
  if (why_system != nullptr) {
    const exit_status explained = why(argc, argv);
    return exit_code(close_stdout(options.name) ? explained
                                                : exit_status::failed);
  }
  exit_status status = optind < argc ? exit_status::done : check_home();
  for (int i = optind; i < argc && stdout_error == 0; ++i) {
    status = worse(status, check_file(argv[i]));
  }
  return exit_code(close_stdout(options.name) ? status : exit_status::failed);
}

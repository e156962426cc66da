// kova-devices-check: read a Devices table exactly as kova-devices does, and
// say line by line what makes every lookup fail, or answer otherwise than
// its author most likely meant.

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices_format.h"
#include "devices_table_check.h"
#include "program.h"

namespace {

constexpr const char *fallback_name = "kova-devices-check";
constexpr const char *version = KOVA_VERSION;

// What the command line asks for, once for the process.
check_options options{fallback_name, false, false, false};

// Checks standard input as the table that kova-devices-edit -i - installs:
// the editor writes what it reads into a regular file, so that a pipe here
// is no fault of the table.
exit_status check_stdin() {
  check_options stdin_options = options;
  stdin_options.skip_rewind_check = true;
  const exit_status status =
      check_table(stdin, check_stdin_name, stdin_options).status;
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
  return check_table(fp.get(), path, options).status;
}

// Checks the table the lookup would read, found by its rules.
exit_status check_home() {
  char path[devices_path_size];
  if (!find_table(path, options.name)) {
    return exit_status::failed;
  }
  return check_file(path);
}

[[noreturn]] void usage() {
  (void)std::fprintf(stderr, "usage: %s [-lqs] [file ...]\n", options.name);
  std::exit(exit_code(exit_status::failed));
}

[[noreturn]] void help() {
  exit_printed(
      options.name,
      std::printf(
          "usage: %s [-lqs] [file ...]\n"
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
          "  -h, --help     print this help and exit\n"
          "  -V, --version  print the version and exit\n"
          "\n"
          "Exit status: 0 when no lookup is bound to fail, 1 when every "
          "lookup\n"
          "fails (or, with --strict, on warnings), 2 when the check could not\n"
          "be done.\n",
          options.name));
}

[[noreturn]] void print_version() {
  exit_printed(options.name, std::printf("%s %s\n", fallback_name, version));
}

void parse_options(int argc, char *argv[]) {
  static const option long_options[] = {
      {"list", no_argument, nullptr, 'l'},
      {"quiet", no_argument, nullptr, 'q'},
      {"strict", no_argument, nullptr, 's'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  // The messages are this program's own, under the name it uses.
  opterr = 0;
  int c = 0;
  while ((c = getopt_long(argc, argv, "lqshV", long_options, nullptr)) != -1) {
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
      case 'h':
        help();
      case 'V':
        print_version();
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
  exit_status status = optind < argc ? exit_status::done : check_home();
  for (int i = optind; i < argc && stdout_error == 0; ++i) {
    status = worse(status, check_file(argv[i]));
  }
  return exit_code(close_stdout(options.name) ? status : exit_status::failed);
}

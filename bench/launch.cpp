// launch PATH [ARGUMENT...]: runs PATH with its standard output and error
// on /dev/null and prints "nanoseconds max-rss-KiB status" for the run, with
// KOVA_HOME passed on. bench/run times every command through it.
//
// Linux counts the launcher's own pages in the child's peak until the exec,
// so the launcher is linked statically, where it can be, to stay below any
// child's peak.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "run_program.h"

int main(int argc, char *argv[]) {
  if (argc < 2) {
    (void)std::fputs("usage: launch path [argument ...]\n", stderr);
    return 2;
  }
  invocation how;
  how.args.assign(argv + 2, argv + argc);
  how.argv0 = argv[1];
  if (const char *home = std::getenv("KOVA_HOME")) {
    how.home = home;
  }
  how.out = child_output::discard;
  how.err = child_output::discard;
  run_cost cost{};
  const outcome result = run_program(argv[1], how, &cost);
  // Only a child that could not be started has stderr here.
  (void)std::fputs(result.err.c_str(), stderr);
  const int status = result.status < 0 ? 128 - result.status : result.status;
  if (std::printf("%lld %ld %d\n", cost.wall_ns, cost.max_rss_kib, status) <
          0 ||
      std::fflush(stdout) != 0) {
    std::perror("stdout");
    return 2;
  }
  return 0;
}

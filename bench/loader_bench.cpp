// The program's load and scan per entry: whole runs of the built program
// on tables of several sizes, every lookup missing so the scan goes to the
// end. The fitted coefficient of N is the cost of one entry: read twice,
// split, copied, folded and compared.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "table.h"

namespace {

// A home directory holding etc/Devices, removed when the benchmark ends.
struct home {
  std::string dir;
  std::string file;
};

bool make_home(int entries, home &h) {
  char pattern[] = "/tmp/kova-loader-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    return false;
  }
  h.dir = pattern;
  const std::string etc = h.dir + "/etc";
  h.file = etc + "/Devices";
  if (mkdir(etc.c_str(), 0755) != 0) {
    return false;
  }
  std::FILE *fp = std::fopen(h.file.c_str(), "w");
  if (fp == nullptr) {
    return false;
  }
  const std::string text = devices_table(entries);
  const bool written =
      std::fwrite(text.data(), 1, text.size(), fp) == text.size();
  return std::fclose(fp) == 0 && written;
}

void remove_home(const home &h) {
  (void)unlink(h.file.c_str());
  (void)rmdir((h.dir + "/etc").c_str());
  (void)rmdir(h.dir.c_str());
}

// Runs the program once and returns its exit status, or -1.
int run_program(const std::string &kova_home) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0 ||
        setenv("KOVA_HOME", kova_home.c_str(), 1) != 0) {
      _exit(127);
    }
    execl(KOVA_DEVICES_PATH, "kova-devices", "nosuch", "noport", nullptr);
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
    return -1;
  }
  return WEXITSTATUS(status);
}

void BM_LoadAndMiss(benchmark::State &state) {
  const int entries = static_cast<int>(state.range(0));
  home h;
  if (!make_home(entries, h)) {
    remove_home(h);
    state.SkipWithError("cannot write the table");
    return;
  }
  for (auto _ : state) {
    // A miss ends with status 1 and the not-found message.
    if (run_program(h.dir) != 1) {
      state.SkipWithError("the program did not report a miss");
      break;
    }
  }
  remove_home(h);
  state.SetComplexityN(entries);
  state.counters["per_entry"] =
      benchmark::Counter(static_cast<double>(entries),
                         benchmark::Counter::kIsIterationInvariantRate |
                             benchmark::Counter::kInvert);
}
// The child's time is not the parent's CPU time: only wall time counts.
BENCHMARK(BM_LoadAndMiss)
    ->Arg(20)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

// The program's load and scan per entry: whole runs of the built program
// on tables of several sizes, every lookup missing so the scan goes to the
// end. The fitted coefficient of N is the cost of one entry: read twice,
// split, copied, folded and compared.

#include <benchmark/benchmark.h>

#include <string>

#include "run_program.h"
#include "table.h"

namespace {

void BM_LoadAndMiss(benchmark::State &state) {
  const int entries = static_cast<int>(state.range(0));
  const temp_dir home;
  write_devices(home.path, devices_table(entries));
  invocation how;
  how.args = {"nosuch", "noport"};
  how.home = home.path;
  how.out = child_output::discard;
  how.err = child_output::discard;
  for (auto _ : state) {
    // A miss ends with status 1 and the not-found message.
    if (run_program(KOVA_DEVICES_PATH, how).status != 1) {
      state.SkipWithError("the program did not report a miss");
      break;
    }
  }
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

// The line readers and case folding over a Devices table held in memory:
// util_getline and the block reader beside the bare loop of the C
// library's line read beneath the first, and each reader saying where its
// lines lie, as the checker reads.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "table.h"
#include "util.h"

namespace {

constexpr int line_size = 128;

// The reader's pieces read with fgets_unlocked alone, each trimmed of its
// trailing spaces and newlines, counting those left with text: what the
// reader does without its comments. Returns 1 at the end, as the reader.
int bare_read(std::FILE *fp, char *buffer, long &lines) {
  while (fgets_unlocked(buffer, line_size - 1, fp) != nullptr) {
    std::size_t size = std::strlen(buffer);
    while (size > 0 && (buffer[size - 1] == ' ' || buffer[size - 1] == '\n')) {
      --size;
    }
    buffer[size] = '\0';
    lines += size > 0 ? 1 : 0;
  }
  return feof_unlocked(fp) != 0 ? 1 : -1;
}

// How a table is read.
enum class way { getline, blocks, bare, getline_at, blocks_at };

// The lines of the block reader, counted. Returns its final result.
int block_read(util_reader &r, long &lines) {
  int status = 0;
  while ((status = util_reader_line(&r, nullptr)) == 0) {
    ++lines;
  }
  return status;
}

// Reads a whole table as the loader does, through a stream over memory, so
// the figure is the reader's and the stream's, with no disk underneath:
// through util_getline, the block reader or bare_read, or through either
// reader with positions.
void read_all(benchmark::State &state, const std::string &text, char comment,
              way how = way::getline) {
  std::FILE *fp = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
  if (fp == nullptr) {
    state.SkipWithError("fmemopen failed");
    return;
  }
  char buffer[line_size];
  const auto reader = std::make_unique<util_reader>();
  long lines = 0;
  for (auto _ : state) {
    if (std::fseek(fp, 0, SEEK_SET) != 0) {
      state.SkipWithError("fseek failed");
      break;
    }
    int status = 0;
    if (how == way::bare) {
      status = bare_read(fp, buffer, lines);
    } else if (how == way::blocks) {
      (void)util_reader_start(reader.get(), fp, buffer, line_size, comment);
      status = block_read(*reader, lines);
    } else if (how == way::getline_at) {
      util_position pos{};
      while ((status = util_getline_at(fp, buffer, line_size, comment, &pos)) ==
             0) {
        ++lines;
      }
    } else if (how == way::blocks_at) {
      util_position pos{};
      (void)util_reader_start(reader.get(), fp, buffer, line_size, comment);
      while ((status = util_reader_line_at(reader.get(), buffer, &pos)) == 0) {
        ++lines;
      }
    } else {
      while ((status = utilGetLine(fp, buffer, line_size, comment, nullptr)) ==
             0) {
        ++lines;
      }
    }
    if (status != 1) {
      state.SkipWithError("the table did not read to its end");
      break;
    }
    benchmark::DoNotOptimize(buffer);
  }
  (void)std::fclose(fp);
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(text.size()));
  state.counters["lines"] = benchmark::Counter(static_cast<double>(lines),
                                               benchmark::Counter::kIsRate);
}

void BM_GetLineDevicesTable(benchmark::State &state) {
  read_all(state, devices_table(static_cast<int>(state.range(0))), '#');
}
BENCHMARK(BM_GetLineDevicesTable)->Arg(10000);

void BM_ReaderDevicesTable(benchmark::State &state) {
  read_all(state, devices_table(static_cast<int>(state.range(0))), '#',
           way::blocks);
}
BENCHMARK(BM_ReaderDevicesTable)->Arg(10000);

void BM_GetLineAtDevicesTable(benchmark::State &state) {
  read_all(state, devices_table(static_cast<int>(state.range(0))), '#',
           way::getline_at);
}
BENCHMARK(BM_GetLineAtDevicesTable)->Arg(10000);

void BM_ReaderAtDevicesTable(benchmark::State &state) {
  read_all(state, devices_table(static_cast<int>(state.range(0))), '#',
           way::blocks_at);
}
BENCHMARK(BM_ReaderAtDevicesTable)->Arg(10000);

void BM_BareFgetsDevicesTable(benchmark::State &state) {
  read_all(state, devices_table(static_cast<int>(state.range(0))), '#',
           way::bare);
}
BENCHMARK(BM_BareFgetsDevicesTable)->Arg(10000);

// Lines of 300 characters arrive in pieces of 126: the reader's worst shape.
std::string long_lines() {
  std::string text;
  for (int i = 0; i < 2000; ++i) {
    text += std::string(299, 'x') + '\n';
  }
  return text;
}

void BM_GetLineLongLines(benchmark::State &state) {
  read_all(state, long_lines(), '#');
}
BENCHMARK(BM_GetLineLongLines);

void BM_ReaderLongLines(benchmark::State &state) {
  read_all(state, long_lines(), '#', way::blocks);
}
BENCHMARK(BM_ReaderLongLines);

void BM_BareFgetsLongLines(benchmark::State &state) {
  read_all(state, long_lines(), '#', way::bare);
}
BENCHMARK(BM_BareFgetsLongLines);

// The copy and fold of a short mixed-case name, as a lookup's argument.
void BM_CopyAndLowerCase(benchmark::State &state) {
  const std::string name = "gw-NoRTh-000123";
  char copy[32];
  for (auto _ : state) {
    std::memcpy(copy, name.c_str(), name.size() + 1);
    benchmark::DoNotOptimize(util_lcase(copy));
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(name.size()));
}
BENCHMARK(BM_CopyAndLowerCase);

}  // namespace

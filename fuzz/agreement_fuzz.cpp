// Fuzzes the lookup and the checker together: the input is a Devices table,
// and the two programs, sanitizer builds run as children, must agree on it
// as agreement.h describes, --why included. A line "#?SYSTEM<TAB>PORT",
// a comment to both, asks them about SYSTEM and PORT too, so that the
// fuzzer chooses arguments of its own. Any sanitizer report in either
// shows as a status neither program uses, which is a disagreement too.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "agreement.h"

#ifndef KOVA_DEVICES_PROGRAM
#error "KOVA_DEVICES_PROGRAM must name the lookup under test"
#endif
#ifndef KOVA_CHECK_PROGRAM
#error "KOVA_CHECK_PROGRAM must name the checker under test"
#endif

namespace {

constexpr int sanitizer_status = 86;
// Longer tables find nothing that shorter ones do not, and run slower.
constexpr std::size_t max_table = 4096;

const agreement_setup &setup() {
  static const agreement_setup s = [] {
    agreement_setup made;
    made.lookup = KOVA_DEVICES_PROGRAM;
    made.checker = KOVA_CHECK_PROGRAM;
    const std::string status = std::to_string(sanitizer_status);
    made.env = {
        "ASAN_OPTIONS=detect_leaks=0:halt_on_error=1:exitcode=" + status,
        "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:exitcode=" + status};
    made.max_lookups = 4;
    made.why = true;
    return made;
  }();
  return s;
}

// The queries of the lines "#?SYSTEM<TAB>PORT" of table, two at most.
std::vector<std::vector<std::string>> queries_in(const std::string &table) {
  std::vector<std::vector<std::string>> queries;
  for (std::size_t at = 0; at < table.size() && queries.size() < 2;) {
    std::size_t end = table.find('\n', at);
    end = end == std::string::npos ? table.size() : end;
    const std::string line = table.substr(at, end - at);
    const std::size_t tab = line.find('\t');
    if (line.compare(0, 2, "#?") == 0 && tab != std::string::npos &&
        line.find('\0') == std::string::npos) {
      queries.push_back({line.substr(2, tab - 2), line.substr(tab + 1)});
    }
    at = end + 1;
  }
  return queries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  if (size > max_table) {
    return 0;
  }
  const std::string table(reinterpret_cast<const char *>(data), size);
  agreement_setup asked = setup();
  asked.queries = queries_in(table);
  const std::string differs = disagreement(asked, table);
  if (!differs.empty()) {
    (void)std::fprintf(stderr, "agreement_fuzz: %s", differs.c_str());
    std::abort();
  }
  return 0;
}

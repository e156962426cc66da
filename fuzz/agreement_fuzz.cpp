// Fuzzes the lookup and the checker together: the input is a Devices table,
// and the two programs, sanitizer builds run as children, must agree on it
// as agreement.h describes. Any sanitizer report in either shows as a
// status neither program uses, which is a disagreement too.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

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
    return made;
  }();
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  if (size > max_table) {
    return 0;
  }
  const std::string table(reinterpret_cast<const char *>(data), size);
  const std::string differs = disagreement(setup(), table);
  if (!differs.empty()) {
    (void)std::fprintf(stderr, "agreement_fuzz: %s", differs.c_str());
    std::abort();
  }
  return 0;
}

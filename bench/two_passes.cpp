// The least any lookup built on util_getline must do: find the Devices
// table under KOVA_HOME as the programs do, read it twice, line by line,
// through a stream buffer of the programs' size, and nothing else. The
// benchmark times it as the library's floor.

#include <cstdio>
#include <cstdlib>

#include "devices_format.h"
#include "floor_table.h"

namespace {

char line[devices_line_buffer];

}  // namespace

int main() {
  const file_ptr fp = open_floor_table("two-passes");
  if (fp == nullptr) {
    return EXIT_FAILURE;
  }
  long lines = 0;
  for (int pass = 0; pass < 2; ++pass) {
    while (devices_read(fp.get(), line) == 0) {
      ++lines;
    }
    (void)std::fseek(fp.get(), 0, SEEK_SET);
  }
  return lines > 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}

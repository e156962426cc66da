// The least any lookup built on util_getline must do: find the Devices
// table under KOVA_HOME as the programs do, read it twice, line by line,
// through a stream buffer of the programs' size, and nothing else. The
// benchmark times it as the library's floor.

#include <cstdio>
#include <cstdlib>

#include "devices_format.h"
#include "program.h"

namespace {

char path[devices_path_size];
char stream_buffer[table_stream_buffer_size];
char line[devices_line_buffer];

}  // namespace

int main() {
  if (!find_table(path, "two-passes")) {
    return EXIT_FAILURE;
  }
  const file_ptr fp(std::fopen(path, "r"), close_file);
  if (fp == nullptr) {
    std::perror(path);
    return EXIT_FAILURE;
  }
  (void)std::setvbuf(fp.get(), stream_buffer, _IOFBF, sizeof stream_buffer);
  long lines = 0;
  for (int pass = 0; pass < 2; ++pass) {
    while (devices_read(fp.get(), line) == 0) {
      ++lines;
    }
    (void)std::fseek(fp.get(), 0, SEEK_SET);
  }
  return lines > 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}

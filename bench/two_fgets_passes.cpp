// The least any lookup that reads its table twice, line by line, must do:
// find the Devices table under KOVA_HOME as the programs do, read it twice
// through fgets_unlocked in pieces of the reader's size, through a stream
// buffer of the programs' size, drop each piece's trailing spaces and
// newlines, and nothing else. The benchmark times it as the floor beneath
// the line reader itself.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices_format.h"
#include "floor_table.h"

namespace {

char line[devices_line_size];

}  // namespace

int main() {
  const file_ptr fp = open_floor_table("two-fgets-passes");
  if (fp == nullptr) {
    return EXIT_FAILURE;
  }
  long lines = 0;
  for (int pass = 0; pass < 2; ++pass) {
    // The reader's pieces: fgets is given one byte less than the buffer.
    while (fgets_unlocked(line, devices_line_size - 1, fp.get()) != nullptr) {
      std::size_t size = std::strlen(line);
      while (size > 0 && (line[size - 1] == ' ' || line[size - 1] == '\n')) {
        --size;
      }
      line[size] = '\0';
      lines += size > 0 ? 1 : 0;
    }
    (void)std::fseek(fp.get(), 0, SEEK_SET);
  }
  return lines > 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}

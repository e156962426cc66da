// The least any lookup built on the line reader must do: read the Devices
// file under KOVA_HOME twice, line by line, as the loader's two passes do,
// and nothing else. The benchmark times it as the floor of the program.

#include <cstdio>
#include <cstdlib>

#include "util.h"

int main() {
  const char *home = std::getenv("KOVA_HOME");
  char buffer[4097];
  (void)std::snprintf(buffer, sizeof buffer, "%s/etc/Devices",
                      home != nullptr ? home : "/usr/kova");
  std::FILE *fp = std::fopen(buffer, "r");
  if (fp == nullptr) {
    std::perror(buffer);
    return EXIT_FAILURE;
  }
  static char stream_buffer[1 << 16];
  (void)std::setvbuf(fp, stream_buffer, _IOFBF, sizeof stream_buffer);
  long lines = 0;
  for (int pass = 0; pass < 2; ++pass) {
    while (util_getline(fp, buffer, 128, '#', nullptr) == 0) {
      ++lines;
    }
    (void)std::fseek(fp, 0, SEEK_SET);
  }
  (void)std::fclose(fp);
  return lines > 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}

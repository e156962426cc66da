// devices-table ENTRIES PATH: writes the benchmarks' Devices table of
// ENTRIES entries to PATH, and its last entry, "device system port speed",
// to standard output, so that a benchmark can look it up.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "table.h"

int main(int argc, char *argv[]) {
  char *end = nullptr;
  errno = 0;
  const long entries = argc == 3 ? std::strtol(argv[1], &end, 10) : -1;
  if (argc != 3 || *end != '\0' || errno != 0 || entries < 1 ||
      entries > 100000000) {
    (void)std::fputs("usage: devices-table entries path\n", stderr);
    return EXIT_FAILURE;
  }
  std::FILE *fp = std::fopen(argv[2], "w");
  if (fp == nullptr) {
    std::perror(argv[2]);
    return EXIT_FAILURE;
  }
  std::string text;
  table_maker maker = start_table(static_cast<int>(entries), text);
  table_entry last;
  bool written = true;
  while (maker.next < entries && written) {
    last = add_entry(maker, text);
    if (text.size() >= (1u << 20) || maker.next == entries) {
      written = std::fwrite(text.data(), 1, text.size(), fp) == text.size();
      text.clear();
    }
  }
  if (std::fclose(fp) != 0 || !written) {
    std::perror(argv[2]);
    return EXIT_FAILURE;
  }
  if (std::printf("%s %s %s %d\n", last.device.c_str(), last.system.c_str(),
                  last.port.c_str(), last.speed) < 0 ||
      std::fflush(stdout) != 0) {
    std::perror("stdout");
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}

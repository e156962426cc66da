#ifndef KOVA_BENCH_FLOOR_TABLE_H
#define KOVA_BENCH_FLOOR_TABLE_H

// What each floor does before its reads: find the Devices table under
// KOVA_HOME as the programs do and open it with a stream buffer of the
// size of the programs' block reads.

#include <cstdio>

#include "devices_format.h"
#include "program.h"

// The table, opened for a floor called name, or null once told why.
inline file_ptr open_floor_table(const char *name) {
  static char path[devices_path_size];
  static char stream_buffer[util_reader_block_size];
  if (!find_table(path, name)) {
    return {nullptr, close_file};
  }
  file_ptr fp(std::fopen(path, "r"), close_file);
  if (fp == nullptr) {
    std::perror(path);
    return fp;
  }
  (void)std::setvbuf(fp.get(), stream_buffer, _IOFBF, sizeof stream_buffer);
  return fp;
}

#endif  // KOVA_BENCH_FLOOR_TABLE_H

#ifndef KOVA_BIN_KOVA_UTILS_DEVICES_PAGES_H
#define KOVA_BIN_KOVA_UTILS_DEVICES_PAGES_H

// Mapping in the pages of a fresh block of memory ahead of its writes:
// one call maps in many pages for less than the fault each takes when it
// is first written. Where the system cannot, the pages fault in as they
// are written, so a failure changes nothing but the time.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

// Maps in the whole pages that lie within size bytes from block.
inline void prefault(void *block, std::size_t size) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = (start + page - 1) & ~(page - 1);
  const std::uintptr_t end = (start + size) & ~(page - 1);
  if (end > first) {
    (void)madvise(reinterpret_cast<void *>(first), end - first,
                  MADV_POPULATE_WRITE);
  }
}

// A block written front to back is mapped in a run at a time just ahead of
// the writes, so that at most a run past what is written is mapped in.
constexpr std::uintptr_t page_run = std::uintptr_t{128} << 10;

// Maps in a block from `from` to the end of its run, or to block_end.
// Returns where the mapped part ends.
inline char *map_ahead(char *from, char *block_end) {
  const auto start = reinterpret_cast<std::uintptr_t>(from);
  const std::uintptr_t end =
      std::min((start + page_run) & ~(page_run - 1),
               reinterpret_cast<std::uintptr_t>(block_end));
  prefault(from, end - start);
  return reinterpret_cast<char *>(end);
}

#endif  // KOVA_BIN_KOVA_UTILS_DEVICES_PAGES_H

// The key set's growth, out of line: its work per key is in its header.

#include "devices_keys.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "devices_pages.h"

namespace {

using keys_detail::slot_type;

// The slots are probed at random: on huge pages, a probe seldom misses the
// address cache as well as the data cache, which saves some 10 % of the
// check's time at 10^6 entries.
constexpr std::size_t huge_page = std::size_t{2} << 20;
constexpr std::size_t first_capacity = 1024;

// The size of a stored key: system, terminator, port, terminator.
std::size_t key_size(const char *key) {
  const std::size_t system = std::strlen(key) + 1;
  return system + std::strlen(key + system) + 1;
}

// Where a taken slot goes among mask + 1 slots. While the tag holds every
// bit of the index, it says; past that, the key is hashed again.
std::size_t home_of(const key_set &set, slot_type slot, std::size_t mask) {
  if (mask > keys_detail::tag_mask(set)) {
    const char *key =
        keys_detail::key_of(set, keys_detail::record_of(set, slot));
    return keys_hash(set, key, key_size(key)) & mask;
  }
  return slot & mask;
}

}  // namespace

namespace {

// Grows the slots to capacity, a power of two above the count.
bool grow_to(key_set &set, std::size_t capacity) {
  const std::size_t bytes = capacity * sizeof(slot_type);
  void *memory = nullptr;
  if (posix_memalign(&memory, huge_page, bytes) != 0) {
    errno = ENOMEM;
    return false;
  }
  (void)madvise(memory, bytes, MADV_HUGEPAGE);
  std::memset(memory, 0, bytes);
  auto *slots = static_cast<slot_type *>(memory);
  const std::size_t mask = capacity - 1;
  for (std::size_t i = 0; i < set.capacity; ++i) {
    const slot_type old = set.slots[i];
    if (old != 0) {
      std::size_t j = home_of(set, old, mask);
      while (slots[j] != 0) {
        j = (j + 1) & mask;
      }
      slots[j] = old;
    }
  }
  std::free(set.slots);
  set.slots = slots;
  set.capacity = capacity;
  return true;
}

}  // namespace

void keys_detail::map_block(key_set &set) {
  table_bytes &block = set.block;
  set.mapped = static_cast<std::size_t>(
      map_ahead(block.data + set.mapped, block.data + block.room) - block.data);
}

bool keys_detail::grow_slots(key_set &set) {
  return grow_to(set, set.capacity == 0 ? first_capacity : set.capacity * 2);
}

bool keys_expect(key_set &set, std::size_t count) {
  std::size_t capacity = set.capacity == 0 ? first_capacity : set.capacity;
  while (capacity / 2 <= count) {
    // unreachable: more keys than memory could hold
    if (capacity > SIZE_MAX / 4) {
      return true;
    }
    capacity *= 2;
  }
  return capacity == set.capacity || grow_to(set, capacity);
}

key_set keys_empty(int tag_bits, std::uint64_t hash_mask) {
  key_set set{};
  set.tag_bits = tag_bits;
  set.hash_mask = hash_mask;
  return set;
}

void keys_free(key_set &set) {
  bytes_free(set.block);
  std::free(set.slots);
  set = keys_empty(set.tag_bits, set.hash_mask);
}

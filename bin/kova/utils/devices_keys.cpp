#include "devices_keys.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

using slot_type = std::uint64_t;

// The slots are probed at random: on huge pages, a probe seldom misses the
// address cache as well as the data cache.
constexpr std::size_t huge_page = std::size_t{2} << 20;
constexpr std::size_t first_capacity = 1024;
constexpr std::size_t first_room = std::size_t{1} << 16;

slot_type tag_mask(const key_set &set) {
  return (slot_type{1} << set.tag_bits) - 1;
}

std::size_t record_of(const key_set &set, slot_type slot) {
  return static_cast<std::size_t>(slot >> set.tag_bits) - 1;
}

const char *key_of(const key_set &set, std::size_t record) {
  return set.block + record + sizeof(long);
}

// The size of a stored key: system, terminator, port, terminator.
std::size_t key_size(const char *key) {
  const std::size_t system = std::strlen(key) + 1;
  return system + std::strlen(key + system) + 1;
}

// The slot that holds the key, or the free slot where it would go.
slot_type *find_slot(const key_set &set, const char *key, std::uint64_t hash) {
  const std::size_t mask = set.capacity - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    slot_type *slot = &set.slots[i];
    if (*slot == 0) {
      return slot;
    }
    if (((*slot ^ hash) & tag_mask(set)) == 0) {
      // Compared text by text: a stored key shorter than this one may end
      // its block.
      const char *stored = key_of(set, record_of(set, *slot));
      const std::size_t system = std::strlen(key) + 1;
      if (std::strcmp(stored, key) == 0 &&
          std::strcmp(stored + system, key + system) == 0) {
        return slot;
      }
    }
  }
}

// Where a taken slot goes among mask + 1 slots. While the tag holds every
// bit of the index, it says; past that, the key is hashed again.
std::size_t home_of(const key_set &set, slot_type slot, std::size_t mask) {
  if (mask > tag_mask(set)) {
    const char *key = key_of(set, record_of(set, slot));
    return keys_hash(set, key, key_size(key)) & mask;
  }
  return slot & mask;
}

// Keeps the slots at most half full.
bool grow_slots(key_set &set) {
  if (set.count < set.capacity / 2) {
    return true;
  }
  const std::size_t capacity =
      set.capacity == 0 ? first_capacity : set.capacity * 2;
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

// Makes room for size more bytes in the block.
bool grow_block(key_set &set, std::size_t size) {
  if (set.room - set.used >= size) {
    return true;
  }
  std::size_t room = set.room == 0 ? first_room : set.room;
  while (room - set.used < size) {
    room *= 2;
  }
  // A large block is moved by remapping its pages, not by copying them.
  auto *block = static_cast<char *>(std::realloc(set.block, room));
  if (block == nullptr) {
    errno = ENOMEM;
    return false;
  }
  set.block = block;
  set.room = room;
  return true;
}

}  // namespace

key_set keys_empty(int tag_bits, std::uint64_t hash_mask) {
  key_set set{};
  set.tag_bits = tag_bits;
  set.hash_mask = hash_mask;
  return set;
}

void keys_free(key_set &set) {
  std::free(set.block);
  std::free(set.slots);
  set = keys_empty(set.tag_bits, set.hash_mask);
}

// A word at a time; the last, partial word is filled with zero bytes, which
// no key can end in unnoticed since its size is hashed too.
std::uint64_t keys_hash(const key_set &set, const char *key, std::size_t size) {
  constexpr std::uint64_t multiplier = 0x9e3779b97f4a7c15;
  std::uint64_t h = size * multiplier;
  std::size_t i = 0;
  for (; i + sizeof h <= size; i += sizeof h) {
    std::uint64_t w = 0;
    std::memcpy(&w, key + i, sizeof w);
    h = (h ^ w) * multiplier;
    h ^= h >> 29;
  }
  std::uint64_t w = 0;
  std::memcpy(&w, key + i, size - i);
  h = (h ^ w) * multiplier;
  return (h ^ h >> 32) & set.hash_mask;
}

bool keys_reserve(key_set &set) { return grow_slots(set); }

void keys_prefetch(const key_set &set, std::uint64_t hash) {
  __builtin_prefetch(&set.slots[hash & (set.capacity - 1)]);
}

long keys_add(key_set &set, const char *key, std::size_t size,
              std::uint64_t hash, long line) {
  // A record's offset must fit above the tag.
  const std::size_t max_record = std::size_t{1} << (64 - set.tag_bits);
  // unreachable: a terabyte of keys
  if (set.used + sizeof line + size >= max_record) {
    errno = ENOMEM;
    return -1;
  }
  if (!grow_slots(set) || !grow_block(set, sizeof line + size)) {
    return -1;
  }
  slot_type *slot = find_slot(set, key, hash);
  if (*slot != 0) {
    long first = 0;
    std::memcpy(&first, set.block + record_of(set, *slot), sizeof first);
    return first;
  }
  std::memcpy(set.block + set.used, &line, sizeof line);
  std::memcpy(set.block + set.used + sizeof line, key, size);
  *slot = (set.used + 1) << set.tag_bits | (hash & tag_mask(set));
  set.used += sizeof line + size;
  ++set.count;
  return 0;
}

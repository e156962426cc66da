#ifndef KOVA_BIN_KOVA_UTILS_DEVICES_KEYS_H
#define KOVA_BIN_KOVA_UTILS_DEVICES_KEYS_H

// The set of the systems and ports that a check has seen, each with the
// line of the entry that a lookup finds for it: the first one.
//
// A key is the system, a terminator, the port and a terminator, both
// lower-cased as the lookup compares them, and its hash is the set's own
// (keys_hash), so that the set can hash a key again as it grows.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "devices_bytes.h"

// A slot holds the offset of a record plus one above the low tag_bits bits
// of its key's hash, or 0 when free. While the slots number at most
// 2^tag_bits, the tag holds every bit of a slot's index, so growing the
// slots reads no record; a probe past another key reads one only when the
// tags match. A record in the block is the line, then the key.
struct key_set {
  table_bytes block;
  std::uint64_t *slots;
  std::size_t capacity;  // a power of two, or 0
  std::size_t count;
  int tag_bits;
  // The bits of a key's hash that the set uses. Fewer than all make keys
  // collide, which a test of the set's rare paths needs.
  std::uint64_t hash_mask;
};

// An empty set whose tags hold tag_bits bits of a hash, from 1 to 32.
key_set keys_empty(int tag_bits = 24, std::uint64_t hash_mask = ~0ULL);

// Frees what the set holds and makes it empty again.
void keys_free(key_set &set);

// The set's hash of the key of size bytes.
inline std::uint64_t keys_hash(const key_set &set, const char *key,
                               std::size_t size);

// Makes room for one more key, so that keys_prefetch has a slot to fetch.
// Returns false, with errno ENOMEM, when out of memory.
inline bool keys_reserve(key_set &set);

// Starts fetching the slot where the key of hash is looked for first, so
// that the wait overlaps other work. The set has room (keys_reserve).
inline void keys_prefetch(const key_set &set, std::uint64_t hash);

// Looks up the key of size bytes and its hash (keys_hash), and adds it
// with line when it is new. Returns the line the key was added with
// earlier, 0 when it is new, or -1 with errno ENOMEM when out of memory.
// line is above 0.
inline long keys_add(key_set &set, const char *key, std::size_t size,
                     std::uint64_t hash, long line);

// What follows is the set's work per key, inline: a check does it for
// every entry, and a call for each step costs some 80 instructions per
// entry, 7 % of the check's work.
namespace keys_detail {

using slot_type = std::uint64_t;

// Grows the slots, once they are half full, to twice as many. Returns
// false with errno ENOMEM when out of memory.
bool grow_slots(key_set &set);

inline slot_type tag_mask(const key_set &set) {
  return (slot_type{1} << set.tag_bits) - 1;
}

inline std::size_t record_of(const key_set &set, slot_type slot) {
  return static_cast<std::size_t>(slot >> set.tag_bits) - 1;
}

inline const char *key_of(const key_set &set, std::size_t record) {
  return set.block.data + record + sizeof(long);
}

// The slot that holds the key, or the free slot where it would go.
inline slot_type *find_slot(const key_set &set, const char *key,
                            std::uint64_t hash) {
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

}  // namespace keys_detail

// A word at a time; the last, partial word is filled with zero bytes, which
// no key can end in unnoticed since its size is hashed too.
inline std::uint64_t keys_hash(const key_set &set, const char *key,
                               std::size_t size) {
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

inline bool keys_reserve(key_set &set) {
  return set.count < set.capacity / 2 || keys_detail::grow_slots(set);
}

inline void keys_prefetch(const key_set &set, std::uint64_t hash) {
  __builtin_prefetch(&set.slots[hash & (set.capacity - 1)]);
}

inline long keys_add(key_set &set, const char *key, std::size_t size,
                     std::uint64_t hash, long line) {
  using namespace keys_detail;
  // A record's offset must fit above the tag.
  const std::size_t max_record = std::size_t{1} << (64 - set.tag_bits);
  table_bytes &block = set.block;
  // unreachable: a terabyte of keys
  if (block.size + sizeof line + size >= max_record) {
    errno = ENOMEM;
    return -1;
  }
  if (!keys_reserve(set) || (block.room - block.size < sizeof line + size &&
                             !bytes_reserve(block, sizeof line + size))) {
    return -1;
  }
  slot_type *slot = find_slot(set, key, hash);
  if (*slot != 0) {
    long first = 0;
    std::memcpy(&first, block.data + record_of(set, *slot), sizeof first);
    return first;
  }
  std::memcpy(block.data + block.size, &line, sizeof line);
  std::memcpy(block.data + block.size + sizeof line, key, size);
  *slot = (block.size + 1) << set.tag_bits | (hash & tag_mask(set));
  block.size += sizeof line + size;
  ++set.count;
  return 0;
}

#endif  // KOVA_BIN_KOVA_UTILS_DEVICES_KEYS_H

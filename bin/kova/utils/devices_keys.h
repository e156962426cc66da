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
// tags match. A record in the block is the line, then the key, then its
// payload, if any.
struct key_set {
  table_bytes block;
  std::uint64_t *slots;
  std::size_t capacity;  // a power of two, or 0
  std::size_t count;
  // The block's pages are mapped in below this offset.
  std::size_t mapped;
  // A set made as key_set{} is empty and takes the defaults of keys_empty.
  int tag_bits = 24;
  // The bits of a key's hash that the set uses. Fewer than all make keys
  // collide, which a test of the set's rare paths needs.
  std::uint64_t hash_mask = ~0ULL;
};

// An empty set whose tags hold tag_bits bits of a hash, from 1 to 32.
key_set keys_empty(int tag_bits = 24, std::uint64_t hash_mask = ~0ULL);

// Makes room in the slots for count keys at once, so that a set whose size
// is known is not grown step by step. Returns false, with errno ENOMEM,
// when out of memory.
bool keys_expect(key_set &set, std::size_t count);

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
// with line when it is new, and payload_size bytes of payload after it in
// its record. Returns the line the key was added with earlier, 0 when it
// is new, or -1 with errno ENOMEM when out of memory. line is above 0.
inline long keys_add(key_set &set, const char *key, std::size_t size,
                     std::uint64_t hash, long line,
                     const char *payload = nullptr,
                     std::size_t payload_size = 0);

// The record of the key and its hash, or null when it was not added. A
// record is the key's line, as a long, then the key, then its payload;
// the records lie in the block in the order their keys were added.
inline char *keys_find(const key_set &set, const char *key, std::uint64_t hash);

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

// Maps in the block's pages a run ahead of its writes, which costs less
// than a fault per page. Against the same build with this a no-op, the
// checker at 10^6 entries (bench/run's launcher, 21 interleaved rounds):
// 210.4 ms, plain 222.0 (0.948), its page faults from 7144 to 890.
void map_block(key_set &set);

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
  const std::size_t rest = size - i;
  if (rest > 0 && size >= sizeof w) {
    // The key's last word, shifted past the bytes hashed already: one load
    // and the value of a copy of the rest into a zeroed word, which is
    // written to memory and read back at once. Against that copy, the
    // checker at 10^6 entries (bench/run's launcher, 31 interleaved
    // rounds): 179.6 ms, plain 198.2 (0.906), for 3 instructions per entry
    // fewer.
    std::memcpy(&w, key + size - sizeof w, sizeof w);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    w >>= (sizeof w - rest) * 8;
#else
    w <<= (sizeof w - rest) * 8;
#endif
  } else {
    std::memcpy(&w, key + i, rest);
  }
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
                     std::uint64_t hash, long line, const char *payload,
                     std::size_t payload_size) {
  using namespace keys_detail;
  // A record's offset must fit above the tag.
  const std::size_t max_record = std::size_t{1} << (64 - set.tag_bits);
  table_bytes &block = set.block;
  const std::size_t record = sizeof line + size + payload_size;
  // unreachable: a terabyte of keys
  if (block.size + record >= max_record) {
    errno = ENOMEM;
    return -1;
  }
  if (!keys_reserve(set) ||
      (block.room - block.size < record && !bytes_reserve(block, record))) {
    return -1;
  }
  if (block.size + record > set.mapped) {
    map_block(set);
  }
  slot_type *slot = find_slot(set, key, hash);
  if (*slot != 0) {
    long first = 0;
    std::memcpy(&first, block.data + record_of(set, *slot), sizeof first);
    return first;
  }
  std::memcpy(block.data + block.size, &line, sizeof line);
  std::memcpy(block.data + block.size + sizeof line, key, size);
  if (payload_size > 0) {
    std::memcpy(block.data + block.size + sizeof line + size, payload,
                payload_size);
  }
  *slot = (block.size + 1) << set.tag_bits | (hash & tag_mask(set));
  block.size += record;
  ++set.count;
  return 0;
}

inline char *keys_find(const key_set &set, const char *key,
                       std::uint64_t hash) {
  if (set.count == 0) {
    return nullptr;
  }
  const keys_detail::slot_type *slot = keys_detail::find_slot(set, key, hash);
  return *slot == 0 ? nullptr
                    : set.block.data + keys_detail::record_of(set, *slot);
}

#endif  // KOVA_BIN_KOVA_UTILS_DEVICES_KEYS_H

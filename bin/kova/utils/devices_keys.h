#ifndef KOVA_BIN_KOVA_UTILS_DEVICES_KEYS_H
#define KOVA_BIN_KOVA_UTILS_DEVICES_KEYS_H

// The set of the systems and ports that a check has seen, each with the
// line of the entry that a lookup finds for it: the first one.
//
// A key is the system, a terminator, the port and a terminator, both
// lower-cased as the lookup compares them, and its hash is the set's own
// (keys_hash), so that the set can hash a key again as it grows.

#include <cstddef>
#include <cstdint>

// A slot holds the offset of a record plus one above the low tag_bits bits
// of its key's hash, or 0 when free. While the slots number at most
// 2^tag_bits, the tag holds every bit of a slot's index, so growing the
// slots reads no record; a probe past another key reads one only when the
// tags match. A record in the block is the line, then the key.
struct key_set {
  char *block;
  std::size_t used;
  std::size_t room;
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
std::uint64_t keys_hash(const key_set &set, const char *key, std::size_t size);

// Makes room for one more key, so that keys_prefetch has a slot to fetch.
// Returns false, with errno ENOMEM, when out of memory.
bool keys_reserve(key_set &set);

// Starts fetching the slot where the key of hash is looked for first, so
// that the wait overlaps other work. The set has room (keys_reserve).
void keys_prefetch(const key_set &set, std::uint64_t hash);

// Looks up the key of size bytes and its hash (keys_hash), and adds it
// with line when it is new. Returns the line the key was added with earlier, 0
// when it is new, or -1 with errno ENOMEM when out of memory. line is above 0.
long keys_add(key_set &set, const char *key, std::size_t size,
              std::uint64_t hash, long line);

#endif  // KOVA_BIN_KOVA_UTILS_DEVICES_KEYS_H

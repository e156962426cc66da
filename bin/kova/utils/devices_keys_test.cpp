// The key set of the checker, in process, with hashes forced where its
// rare paths need them: tags that match another key's, and slots grown
// past what a tag holds.

#include "devices_keys.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The key of a system and a port: each text and its terminator.
std::string key(const std::string &system, const std::string &port) {
  return system + '\0' + port + '\0';
}

// Each key added with its line, then each added again: the second time,
// every one must give back the line it was first added with.
void add_twice(key_set &set, const std::vector<std::string> &keys) {
  const auto hash = [&set](const std::string &k) {
    return keys_hash(set, k.data(), k.size());
  };
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string &k = keys[i];
    ASSERT_EQ(
        keys_add(set, k.data(), k.size(), hash(k), static_cast<long>(i) + 1), 0)
        << "new key " << i;
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string &k = keys[i];
    ASSERT_EQ(keys_add(set, k.data(), k.size(), hash(k), 999999),
              static_cast<long>(i) + 1)
        << "repeated key " << i;
  }
  EXPECT_EQ(set.count, keys.size());
}

std::vector<std::string> many_keys(int n) {
  std::vector<std::string> keys;
  for (int i = 0; i < n; ++i) {
    keys.push_back(
        key("system" + std::to_string(i), "p" + std::to_string(i % 7)));
  }
  return keys;
}

TEST(DevicesKeysTest, GivesARepeatedKeyTheLineOfItsFirstEntry) {
  // Keys that share their bytes but split them otherwise between the
  // system and the port, or differ only in their length; with all hashes
  // equal too, so that the texts alone tell them apart.
  for (const std::uint64_t hash_mask : {~std::uint64_t{0}, std::uint64_t{0}}) {
    SCOPED_TRACE(hash_mask);
    key_set set = keys_empty(24, hash_mask);
    add_twice(set, {key("alpha", "p1"), key("alph", "ap1"), key("alpha", "p"),
                    key("alpha", "p10"), key("", "p1"), key("alpha", ""),
                    key("ALPHA", "p1")});
    keys_free(set);
    EXPECT_EQ(set.count, 0U);
    EXPECT_EQ(set.slots, nullptr);
  }
}

TEST(DevicesKeysTest, TellsKeysApartWhoseHashesAreEqual) {
  // Every tag matches every other key's, and every probe runs through all
  // the keys before it, across growth of the slots.
  key_set set = keys_empty(24, 0);
  add_twice(set, many_keys(3000));
  EXPECT_GT(set.capacity, 4096U);
  keys_free(set);
}

TEST(DevicesKeysTest, TellsKeysApartWhoseTagsAloneAreEqual) {
  // The hashes differ only above the tag, so that all tags are equal, and
  // they select one slot while the slots number 2^8 or fewer.
  key_set set = keys_empty(8, ~std::uint64_t{0xff});
  add_twice(set, many_keys(2000));
  EXPECT_GT(set.capacity, 256U);
  keys_free(set);
}

TEST(DevicesKeysTest, FindsEveryKeyOnceTheSlotsOutgrowTheTag) {
  // With tags of 4 bits, the slots pass 2^4 at the first growth, and from
  // then on every key is hashed again to find its slot.
  for (const int tag_bits : {4, 10, 24}) {
    SCOPED_TRACE(tag_bits);
    key_set set = keys_empty(tag_bits);
    add_twice(set, many_keys(20000));
    EXPECT_GE(set.capacity, 2 * set.count);
    keys_free(set);
  }
}

}  // namespace

namespace {

// Room made for a count of keys at once holds them at most half full, and
// keeps the keys already there; room already enough is left as it is. A
// key found carries the payload it was added with.
TEST(DevicesKeysTest, MakesRoomForTheKeysExpectedAndKeepsTheirPayloads) {
  key_set set = keys_empty();
  std::vector<std::string> keys;
  for (int i = 0; i < 10; ++i) {
    keys.push_back(key("system" + std::to_string(i), "port"));
  }
  const auto hash = [&set](const std::string &k) {
    return keys_hash(set, k.data(), k.size());
  };
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string payload = "payload" + std::to_string(i);
    ASSERT_EQ(
        keys_add(set, keys[i].data(), keys[i].size(), hash(keys[i]),
                 static_cast<long>(i) + 1, payload.data(), payload.size()),
        0);
  }
  const std::size_t first = set.capacity;
  ASSERT_TRUE(keys_expect(set, 5));
  EXPECT_EQ(set.capacity, first);
  ASSERT_TRUE(keys_expect(set, 100000));
  EXPECT_GT(set.capacity, 200000U);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const char *record = keys_find(set, keys[i].data(), hash(keys[i]));
    ASSERT_NE(record, nullptr) << i;
    long line = 0;
    std::memcpy(&line, record, sizeof line);
    EXPECT_EQ(line, static_cast<long>(i) + 1);
    EXPECT_EQ(std::string(record + sizeof line + keys[i].size(), 8),
              "payload" + std::to_string(i));
  }
  EXPECT_EQ(
      keys_find(set, key("none", "here").data(), hash(key("none", "here"))),
      nullptr);
  keys_free(set);
  EXPECT_EQ(keys_find(set, keys[0].data(), hash(keys[0])), nullptr);
}

// The hash as first written, a word at a time with the last, partial word
// copied into a zeroed word: the set's hash, which loads that word in one
// read, must give the very same values.
std::uint64_t hash_by_copies(const char *key, std::size_t size) {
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
  return h ^ h >> 32;
}

// Every size of key up to a few words, each in a buffer of its very size,
// so that a read past its end is caught by the sanitizer, and with each of
// its bytes changed in turn, which must change the hash.
TEST(DevicesKeysTest, HashesEveryByteOfAKeyOnlyAsACopyOfItsLastWordWould) {
  const key_set set = keys_empty();
  for (std::size_t size = 1; size <= 40; ++size) {
    std::vector<char> key(size);
    for (std::size_t i = 0; i < size; ++i) {
      key[i] = static_cast<char>('a' + (i * 7 + size) % 26);
    }
    const std::uint64_t hash = keys_hash(set, key.data(), size);
    EXPECT_EQ(hash, hash_by_copies(key.data(), size)) << "size " << size;
    for (std::size_t i = 0; i < size; ++i) {
      key[i] = static_cast<char>(key[i] ^ 0x40);
      EXPECT_NE(keys_hash(set, key.data(), size), hash)
          << "size " << size << ", byte " << i;
      key[i] = static_cast<char>(key[i] ^ 0x40);
    }
  }
}

}  // namespace

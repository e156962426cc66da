#include <cerrno>
#include <cstdint>
#include <cstring>

#include "util.h"

namespace {

// The system never selects a locale, and in the POSIX locale the letters
// <cctype> classifies and maps are exactly the ASCII ones, which differ from
// their other case in one bit. Testing the range here gives the same result
// without a library call per byte, and leaves the high bytes as they are
// whatever the locale.
using word = std::uint64_t;
constexpr word low_bits = 0x0101010101010101;
constexpr word high_bits = 0x8080808080808080;
constexpr word case_bit = 'a' ^ 'A';

// Flips the case bit of each byte of w that lies in first..last, eight bytes
// at once and without a branch: names mix cases at random, so a branch on
// each letter's case would mostly be mispredicted. Adding to the low seven
// bits of a byte cannot carry into the next one, and a byte with its high
// bit set is never in range.
inline word fold_word(word w, unsigned char first, unsigned char last) {
  const word seven = w & ~high_bits;
  const word above_last = seven + low_bits * (0x7f - last);
  const word from_first = seven + low_bits * (0x80 - first);
  const word in_range = from_first & ~(above_last | w) & high_bits;
  static_assert(high_bits >> 2 == low_bits * case_bit, "the case bit");
  return w ^ in_range >> 2;
}

inline char *fold(char *c, unsigned char first, unsigned char last) {
  if (c == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  // The length comes first so that no word read goes past the terminator.
  const std::size_t length = std::strlen(c);
  if (length < sizeof(word)) {
    // A short text is folded in a word of its own.
    word w = 0;
    std::memcpy(&w, c, length);
    w = fold_word(w, first, last);
    std::memcpy(c, &w, length);
    return c;
  }
  char *p = c;
  char *const last_word = c + length - sizeof(word);
  for (; p < last_word; p += sizeof(word)) {
    word w = 0;
    std::memcpy(&w, p, sizeof w);
    w = fold_word(w, first, last);
    std::memcpy(p, &w, sizeof w);
  }
  // The last word ends at the terminator and may overlap bytes already
  // folded, which folding again leaves as they are.
  word w = 0;
  std::memcpy(&w, last_word, sizeof w);
  w = fold_word(w, first, last);
  std::memcpy(last_word, &w, sizeof w);
  return c;
}

// Folds the word at from into to.
inline void fold_copy(char *to, const char *from) {
  word w = 0;
  std::memcpy(&w, from, sizeof w);
  w = fold_word(w, 'A', 'Z');
  std::memcpy(to, &w, sizeof w);
}

}  // namespace

char *util_lcase(char *c) { return fold(c, 'A', 'Z'); }

char *util_ucase(char *c) { return fold(c, 'a', 'z'); }

char *util_lcase_copy(char *to, const char *from, std::size_t size) {
  if (to == nullptr || from == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  // Most texts are short, so a text is taken in two pieces that may
  // overlap, the first at its start and the second ending at its end, and
  // a long one in whole words before its last. A byte in both pieces is
  // folded twice from the same source, to the same result.
  constexpr std::size_t half = sizeof(word) / 2;
  if (size > 2 * sizeof(word)) {
    std::size_t i = 0;
    for (; i + sizeof(word) < size; i += sizeof(word)) {
      fold_copy(to + i, from + i);
    }
    fold_copy(to + size - sizeof(word), from + size - sizeof(word));
  } else if (size >= sizeof(word)) {
    fold_copy(to, from);
    fold_copy(to + size - sizeof(word), from + size - sizeof(word));
  } else if (size >= half) {
    // Two half words, folded as one word.
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    std::memcpy(&first, from, half);
    std::memcpy(&last, from + size - half, half);
    const word w = fold_word(first | static_cast<word>(last) << 32, 'A', 'Z');
    first = static_cast<std::uint32_t>(w);
    last = static_cast<std::uint32_t>(w >> 32);
    std::memcpy(to, &first, half);
    std::memcpy(to + size - half, &last, half);
  } else if (size > 0) {
    // One, two or three bytes: the first, the middle and the last.
    const word w =
        static_cast<unsigned char>(from[0]) |
        static_cast<word>(static_cast<unsigned char>(from[size / 2])) << 8 |
        static_cast<word>(static_cast<unsigned char>(from[size - 1])) << 16;
    const word folded = fold_word(w, 'A', 'Z');
    to[0] = static_cast<char>(folded);
    to[size / 2] = static_cast<char>(folded >> 8);
    to[size - 1] = static_cast<char>(folded >> 16);
  }
  to[size] = '\0';
  return to;
}

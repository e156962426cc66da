// Case beyond ASCII, for telling names apart that differ by it alone.

#include "devices_fold.h"

#include <cstddef>

namespace {

// Capital letters and the small letters delta above them: every code point
// from first to last, or, with pairs, every other one from first on, each
// followed by its small letter.
struct fold_range {
  unsigned first;
  unsigned last;
  int delta;
  bool pairs;
};

constexpr fold_range capitals[] = {
    {0x00C0, 0x00D6, 0x20, false},  {0x00D8, 0x00DE, 0x20, false},
    {0x0100, 0x012F, 1, true},      {0x0132, 0x0137, 1, true},
    {0x0139, 0x0148, 1, true},      {0x014A, 0x0177, 1, true},
    {0x0178, 0x0178, -0x79, false},  // Y with diaeresis, U+00FF in small
    {0x0179, 0x017E, 1, true},      {0x0386, 0x0386, 0x26, false},
    {0x0388, 0x038A, 0x25, false},  {0x038C, 0x038C, 0x40, false},
    {0x038E, 0x038F, 0x3F, false},  {0x0391, 0x03A1, 0x20, false},
    {0x03A3, 0x03AB, 0x20, false},  {0x0400, 0x040F, 0x50, false},
    {0x0410, 0x042F, 0x20, false},
};

unsigned lower(unsigned code) {
  for (const fold_range &r : capitals) {
    if (code >= r.first && code <= r.last &&
        (!r.pairs || (code - r.first) % 2 == 0)) {
      return static_cast<unsigned>(static_cast<int>(code) + r.delta);
    }
  }
  return code;
}

// The character that starts at t[i], folded, into out. Returns how many
// bytes it takes, which folding keeps.
std::size_t fold_at(const unsigned char *t, std::size_t size, std::size_t i,
                    unsigned char (&out)[2]) {
  const unsigned char c = t[i];
  if (c >= 'A' && c <= 'Z') {
    out[0] = static_cast<unsigned char>(c - 'A' + 'a');
    return 1;
  }
  // A lead byte of a two-byte sequence, and a continuation byte after it.
  if (c < 0xC2 || c > 0xDF || i + 1 == size || (t[i + 1] & 0xC0) != 0x80) {
    out[0] = c;
    return 1;
  }
  const unsigned code = lower((c & 0x1Fu) << 6 | (t[i + 1] & 0x3Fu));
  out[0] = static_cast<unsigned char>(0xC0 | code >> 6);
  out[1] = static_cast<unsigned char>(0x80 | (code & 0x3F));
  return 2;
}

}  // namespace

bool fold_equal(const char *a, const char *b, std::size_t size) {
  const auto *x = reinterpret_cast<const unsigned char *>(a);
  const auto *y = reinterpret_cast<const unsigned char *>(b);
  for (std::size_t i = 0; i < size;) {
    unsigned char p[2];
    unsigned char q[2];
    const std::size_t n = fold_at(x, size, i, p);
    if (fold_at(y, size, i, q) != n || p[0] != q[0] ||
        (n == 2 && p[1] != q[1])) {
      return false;
    }
    i += n;
  }
  return true;
}

#ifndef KOVA_LIB_UTIL_READER_SCAN_H
#define KOVA_LIB_UTIL_READER_SCAN_H

// The block reader's scan of a piece: where it ends and where its text
// ends. Internal to the library: reader.cpp and its test include it.
//
// The fast scan stands beside its plain version, a byte loop with the same
// results, which is what builds without SSE2 use and what reader_test.cpp
// compares the fast one with.

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace util_reader_scan {

// Where a piece ends and where its text ends, as offsets from its start.
struct piece_ends {
  std::size_t piece;  // past its newline, or its size when it has none
  std::size_t text;   // its first comment character or NUL byte, or piece
  bool newline;       // whether it ends in a newline
};

// The ends of the piece of at most limit bytes at p, with the comment
// character or NUL: a byte at a time.
inline piece_ends scan_plain(const char *p, std::size_t limit, char comment) {
  piece_ends e{limit, limit, false};
  for (std::size_t i = 0; i < limit; ++i) {
    if (e.text == limit && (p[i] == comment || p[i] == '\0')) {
      e.text = i;
    }
    if (p[i] == '\n') {
      e.piece = i + 1;
      e.newline = true;
      break;
    }
  }
  if (e.text > e.piece) {
    e.text = e.piece;
  }
  return e;
}

#if defined(__SSE2__)

// The SSE2 scan compares 64 bytes at a time with the newline, the comment
// character and NUL together, where the plain one takes every byte
// through its branches. The block reader over a table of 10^4 entries in
// memory (util_bench, medians of 5, three runs), and over lines of 300
// bytes; and the lookup, which fills its table through it, in the
// instructions per entry that bench/run --callgrind counts from 10^4 to
// 10^6 entries on a miss, and its median time at 10^6 entries over 21
// interleaved rounds:
//   table 177-196 us (plain 889-1026 us), long lines 143-179 us (plain
//   833-1094 us)
//   lookup 437 instructions per entry (plain 943), 124 ms (plain 203)
//
// The bytes at p of one comparison, in bit masks, bit i for byte i.
struct block_masks {
  std::uint64_t newlines;
  std::uint64_t cuts;
};

inline block_masks mask_block(const char *p, char comment) {
  const __m128i newlines = _mm_set1_epi8('\n');
  const __m128i comments = _mm_set1_epi8(comment);
  const __m128i zeros = _mm_setzero_si128();
  block_masks m{0, 0};
  for (std::size_t j = 0; j < 64; j += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + j));
    m.newlines |= static_cast<std::uint64_t>(static_cast<unsigned>(
                      _mm_movemask_epi8(_mm_cmpeq_epi8(v, newlines))))
                  << j;
    m.cuts |= static_cast<std::uint64_t>(
                  static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
                      _mm_cmpeq_epi8(v, comments), _mm_cmpeq_epi8(v, zeros)))))
              << j;
  }
  return m;
}

// The same as scan_plain, for a p that has limit bytes and up to 63 more
// readable.
inline piece_ends scan_sse2(const char *p, std::size_t limit, char comment) {
  piece_ends e{limit, limit, false};
  for (std::size_t i = 0; i < limit; i += 64) {
    block_masks m = mask_block(p + i, comment);
    if (limit - i < 64) {
      const std::uint64_t inside = (std::uint64_t{1} << (limit - i)) - 1;
      m.newlines &= inside;
      m.cuts &= inside;
    }
    if (m.cuts != 0 && e.text == limit) {
      e.text = i + static_cast<unsigned>(__builtin_ctzll(m.cuts));
    }
    if (m.newlines != 0) {
      e.piece = i + static_cast<unsigned>(__builtin_ctzll(m.newlines)) + 1;
      e.newline = true;
      break;
    }
  }
  // A cut past the newline, in its block, cuts nothing of this piece.
  if (e.text > e.piece) {
    e.text = e.piece;
  }
  return e;
}

#endif  // __SSE2__

inline piece_ends scan(const char *p, std::size_t limit, char comment) {
#if defined(__SSE2__)
  return scan_sse2(p, limit, comment);
#else
  return scan_plain(p, limit, comment);
#endif
}

}  // namespace util_reader_scan

#endif  // KOVA_LIB_UTIL_READER_SCAN_H

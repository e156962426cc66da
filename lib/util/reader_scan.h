#ifndef KOVA_LIB_UTIL_READER_SCAN_H
#define KOVA_LIB_UTIL_READER_SCAN_H

// The block reader's scan of a piece: where it ends and where its text
// ends; and what both readers ask of the bytes after a NUL byte. Internal
// to the library: getline.cpp, reader.cpp and its test include it.
//
// The fast scan stands beside its plain version, a byte loop with the same
// results, which is what builds without SSE2 use and what reader_test.cpp
// compares the fast one with.

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace util_reader_scan {

// Whether the bytes from p up to end hold text before any comment
// character: a byte other than white space or NUL.
inline bool hides_text(const char *p, const char *end, char comment) {
  for (; p < end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (comment != '\0' && *p == comment) {
      return false;
    }
    if (c != '\0' && c != ' ' && (c < '\t' || c > '\r')) {
      return true;
    }
  }
  return false;
}

// The column of the first comment character of the piece at p, of size
// bytes, that stands after the NUL byte at offset nul, the piece starting at
// column; 0 when there is none. A comment character of NUL is none.
inline long comment_after(const char *p, std::size_t nul, std::size_t size,
                          char comment, long column) {
  if (comment == '\0' || nul + 1 >= size) {
    return 0;
  }
  const auto *found = static_cast<const char *>(
      std::memchr(p + nul + 1, comment, size - nul - 1));
  return found != nullptr ? column + (found - p) : 0;
}

// Where a piece ends and where its text ends, as offsets from its start.
struct piece_ends {
  std::size_t piece;  // past its newline, or its size when it has none
  // Its first newline, comment character or NUL byte, or its size: the
  // text before the trim, which leaves the newline out.
  std::size_t text;
  bool newline;  // whether it ends in a newline
};

// The ends of the piece of at most limit bytes at p, with the comment
// character or NUL: a byte at a time.
inline piece_ends scan_plain(const char *p, std::size_t limit, char comment) {
  piece_ends e{limit, limit, false};
  for (std::size_t i = 0; i < limit; ++i) {
    if (e.text == limit && (p[i] == comment || p[i] == '\0' || p[i] == '\n')) {
      e.text = i;
    }
    if (p[i] == '\n') {
      e.piece = i + 1;
      e.newline = true;
      break;
    }
  }
  return e;
}

#if defined(__SSE2__)

// The SSE2 scan compares 64 bytes at a time with the newline, the comment
// character and NUL together, and marks every such byte in one mask, where
// the plain one takes every byte through its branches. The first byte
// marked ends the text; most are the newline, which ends the piece too,
// and after another the rest of the piece is searched for its newline.
// The block reader over a table of 10^4 entries in memory (util_bench,
// medians of 5, three runs) and over lines of 300 bytes; and the lookup,
// which fills its table through it, in the instructions per entry that
// bench/run --callgrind counts from 10^4 to 10^6 entries on a miss, and
// its median time at 10^6 entries over 21 interleaved rounds:
//   table 163-192 us (plain 735-856 us), long lines 105-163 us (plain
//   781-985 us)
//   lookup 429 instructions per entry (plain 1086), 97 ms (plain 146)
//
// The newlines, comment characters and NUL bytes of the 64 bytes at p, bit
// i for byte i.
inline std::uint64_t stops_mask(const char *p, char comment) {
  const __m128i newlines = _mm_set1_epi8('\n');
  const __m128i comments = _mm_set1_epi8(comment);
  const __m128i zeros = _mm_setzero_si128();
  std::uint64_t m = 0;
  for (std::size_t j = 0; j < 64; j += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + j));
    const __m128i stops = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, newlines), _mm_cmpeq_epi8(v, comments)),
        _mm_cmpeq_epi8(v, zeros));
    m |= static_cast<std::uint64_t>(
             static_cast<unsigned>(_mm_movemask_epi8(stops)))
         << j;
  }
  return m;
}

// The same as scan_plain, for a p that has limit bytes and up to 63 more
// readable.
inline piece_ends scan_sse2(const char *p, std::size_t limit, char comment) {
  piece_ends e{limit, limit, false};
  for (std::size_t i = 0; i < limit; i += 64) {
    std::uint64_t stops = stops_mask(p + i, comment);
    if (limit - i < 64) {
      stops &= (std::uint64_t{1} << (limit - i)) - 1;
    }
    if (stops == 0) {
      continue;
    }
    e.text = i + static_cast<unsigned>(__builtin_ctzll(stops));
    const char *newline = p[e.text] == '\n'
                              ? p + e.text
                              : static_cast<const char *>(std::memchr(
                                    p + e.text, '\n', limit - e.text));
    if (newline != nullptr) {
      e.piece = static_cast<std::size_t>(newline - p) + 1;
      e.newline = true;
    }
    break;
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

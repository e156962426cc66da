// Case beyond ASCII, in process: which texts fold_equal takes for the same
// text in another case, at the edges of each run of capitals.

#include "devices_fold.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The UTF-8 of a code point below U+0800.
std::string utf8(unsigned code) {
  // Below 0x80 a code point is its own single byte, so it takes no lead or continuation byte.
  if (code < 0x80) {
    return std::string(1, static_cast<char>(code));
  }
  // The lead byte carries the bits above the low six and the continuation byte those six: 0xC9
  // gives 0xC0 | 3 and 0x80 | 9, the bytes C3 89. From 0x800 on, the shifted part would spill into
  // the lead byte's marker bits and make E0, a three-byte lead.
  return {static_cast<char>(0xC0 | code >> 6),
          static_cast<char>(0x80 | (code & 0x3F))};
}

// One comparison. Both texts must have the same number of bytes, because fold_equal takes a single
// size for the two.
struct fold_row {
  const char *name;
  std::string a;
  std::string b;
  // The answer expected with the texts in either order.
  bool equal;
};

TEST(DevicesFoldTest, FoldsTheCapitalsOfTwoByteLetters) {
  // Rows just outside a run catch a bound set too wide: U+0130 and U+0131 would match if that run
  // of pairs went on past U+012F. The malformed rows check that such bytes stand for themselves:
  // C1 81 and C1 A1 would decode to A and a, but a lead below C2 is not decoded. Literals are
  // split after \xC3 because a following A or a would be read as another hex digit.
  const std::vector<fold_row> rows = {
      {"ASCII letters", "AbC-1", "aBc-1", true},
      {"ASCII letters that differ", "abc", "abd", false},
      {"Latin-1, first capital", utf8(0xC0), utf8(0xE0), true},
      {"Latin-1, last capital before the sign", utf8(0xD6), utf8(0xF6), true},
      {"the multiplication sign is no letter", utf8(0xD7), utf8(0xF7), false},
      {"Latin-1, first capital after the sign", utf8(0xD8), utf8(0xF8), true},
      {"Latin-1, last capital", utf8(0xDE), utf8(0xFE), true},
      {"sharp s has no capital here", utf8(0xDF), utf8(0xFF), false},
      {"a word in mixed case", "B" + utf8(0xC9) + "TA", "b" + utf8(0xE9) + "ta",
       true},
      {"two letters that are not a case pair", utf8(0xE9), utf8(0xE8), false},
      {"Latin Extended-A, first pair", utf8(0x100), utf8(0x101), true},
      {"Latin Extended-A, last pair before dotted I", utf8(0x12E), utf8(0x12F),
       true},
      {"dotted capital I is left alone", utf8(0x130), utf8(0x131), false},
      {"a small letter and the next capital", utf8(0x101), utf8(0x102), false},
      {"pairs after the IJ ligature", utf8(0x132), utf8(0x133), true},
      {"pairs with capitals at odd points", utf8(0x139), utf8(0x13A), true},
      {"the last of those", utf8(0x147), utf8(0x148), true},
      {"pairs with capitals at even points again", utf8(0x14A), utf8(0x14B),
       true},
      {"the last of those", utf8(0x176), utf8(0x177), true},
      {"Y with diaeresis", utf8(0x178), utf8(0xFF), true},
      {"Z with acute", utf8(0x179), utf8(0x17A), true},
      {"Z with caron", utf8(0x17D), utf8(0x17E), true},
      {"Greek alpha with tonos", utf8(0x386), utf8(0x3AC), true},
      {"Greek epsilon to iota with tonos", utf8(0x38A), utf8(0x3AF), true},
      {"Greek omicron with tonos", utf8(0x38C), utf8(0x3CC), true},
      {"Greek omega with tonos", utf8(0x38F), utf8(0x3CE), true},
      {"Greek alpha", utf8(0x391), utf8(0x3B1), true},
      {"Greek rho", utf8(0x3A1), utf8(0x3C1), true},
      {"Greek sigma", utf8(0x3A3), utf8(0x3C3), true},
      {"Greek upsilon with dialytika", utf8(0x3AB), utf8(0x3CB), true},
      {"Cyrillic IE with grave", utf8(0x400), utf8(0x450), true},
      {"Cyrillic DZHE", utf8(0x40F), utf8(0x45F), true},
      {"Cyrillic A", utf8(0x410), utf8(0x430), true},
      {"Cyrillic YA", utf8(0x42F), utf8(0x44F), true},
      {"a case pair of three bytes is not folded", "\xE1\xB8\x80",
       "\xE1\xB8\x81", false},
      {"the same three bytes", "\xE1\xB8\x80", "\xE1\xB8\x80", true},
      {"a lead byte at the end stands for itself", "a\xC3", "A\xC3", true},
      {"a lead byte before no continuation byte",
       "\xC3"
       "A",
       "\xC3"
       "a",
       true},
      {"an overlong lead byte", "\xC1\x81", "\xC1\xA1", false},
      {"a sequence against two bytes of its own", utf8(0xC9) + "a",
       "\xC3"
       "A"
       "a",
       false},
  };
  for (const fold_row &row : rows) {
    SCOPED_TRACE(row.name);
    // Stops the test on a row of unequal lengths, since the size of a is also used to read b.
    ASSERT_EQ(row.a.size(), row.b.size());
    EXPECT_EQ(fold_equal(row.a.data(), row.b.data(), row.a.size()), row.equal);
    // The first argument's character length sets each step, so the swapped call tries the other
    // side: in the last row one text starts with a two-byte letter and the other with a lone C3.
    EXPECT_EQ(fold_equal(row.b.data(), row.a.data(), row.a.size()), row.equal);
  }
}

}  // namespace

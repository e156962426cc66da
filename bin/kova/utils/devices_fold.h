#ifndef KOVA_BIN_KOVA_UTILS_DEVICES_FOLD_H
#define KOVA_BIN_KOVA_UTILS_DEVICES_FOLD_H

// Case beyond ASCII, to tell a user that a name differs from another only
// by the case of letters that the lookup compares byte for byte. The lookup
// itself folds the ASCII letters alone; nothing here decides what it
// answers.
//
// The letters folded are those of the Latin-1 Supplement, Latin
// Extended-A, Greek and Cyrillic blocks that UTF-8 writes in two bytes, as
// their lower-case letters are too: the capital and the small letter then
// take the same bytes, so that folded texts compare byte for byte. Any
// other byte, an invalid sequence included, stands for itself.

#include <cstddef>

// Whether the size bytes at a and at b are the same text once the ASCII
// letters and those above are folded to lower case.
bool fold_equal(const char *a, const char *b, std::size_t size);

#endif  // KOVA_BIN_KOVA_UTILS_DEVICES_FOLD_H

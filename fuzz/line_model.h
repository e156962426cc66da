// A plain model of the line rules and of case folding, kept apart from the
// library so that the fuzzers can compare the real reader, folding and
// program against it.

#ifndef KOVA_FUZZ_LINE_MODEL_H
#define KOVA_FUZZ_LINE_MODEL_H

#include <cstddef>
#include <cstring>
#include <string>

// Case folding changes exactly the ASCII letters.
inline char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
inline char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

struct expected_line {
  bool found;        // false: end of input
  std::string text;  // the line's text when found
  int pieces;        // pieces read to get there, skipped ones included
};

// The next non-empty line of content from pos on, for a reader given
// buflen and comment. A piece holds at most buflen - 2 characters and ends
// after a newline; its text stops at a NUL byte and at the comment
// character, then loses trailing spaces and newlines. pos advances past the
// pieces read.
inline expected_line next_line(const std::string &content, std::size_t &pos,
                               int buflen, char comment) {
  const std::size_t piece_max = static_cast<std::size_t>(buflen) - 2;
  expected_line out{false, "", 0};
  while (pos < content.size()) {
    const std::size_t start = pos;
    while (pos < content.size() && pos - start < piece_max) {
      if (content[pos++] == '\n') {
        break;
      }
    }
    ++out.pieces;
    std::string text = content.substr(start, pos - start);
    text.resize(std::strlen(text.c_str()));
    if (comment != '\0') {
      const std::size_t cut = text.find(comment);
      if (cut != std::string::npos) {
        text.resize(cut);
      }
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) {
      text.pop_back();
    }
    if (!text.empty()) {
      out.found = true;
      out.text = text;
      return out;
    }
  }
  return out;
}

#endif  // KOVA_FUZZ_LINE_MODEL_H

#ifndef KOVA_LIB_UTIL_STREAM_OF_H
#define KOVA_LIB_UTIL_STREAM_OF_H

// The readers' tests read real streams: a temporary file holding the bytes
// a case gives, read from its start.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

inline void close_file(std::FILE *fp) { (void)std::fclose(fp); }

using file_ptr = std::unique_ptr<std::FILE, decltype(&close_file)>;

// A real stream holding exactly `content`, NUL bytes included.
inline file_ptr stream_of(const std::string &content) {
  file_ptr fp(std::tmpfile(), close_file);
  if (fp != nullptr) {
    EXPECT_EQ(std::fwrite(content.data(), 1, content.size(), fp.get()),
              content.size());
    EXPECT_EQ(std::fseek(fp.get(), 0, SEEK_SET), 0);
  }
  return fp;
}

#endif  // KOVA_LIB_UTIL_STREAM_OF_H

// Fuzzes the Devices format's speed conversion against strtol(..., 10),
// whose results it promises: the value, the end pointer and errno, for any
// text. The input is the text; a NUL byte in it ends the text there. A
// text that fits a line is also converted as a field of one, which reads
// a word past the field's start, and by the word kernel alone, which must
// give the plain conversion's value whenever it converts.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "devices_format.h"

namespace {

void check(bool ok, const char *what, const std::string &text) {
  if (!ok) {
    (void)std::fprintf(stderr, "speed_fuzz: %s for \"%s\"\n", what,
                       text.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  const std::string input(reinterpret_cast<const char *>(data), size);
  const char *text = input.c_str();
  // A value errno never takes from either call shows that it was left alone.
  constexpr int untouched = -1;

  char *want_end = nullptr;
  errno = untouched;
  const long want = std::strtol(text, &want_end, 10);
  const int want_errno = errno;

  char *end = nullptr;
  errno = untouched;
  const long got = devices_speed(text, &end);
  const int got_errno = errno;
  check(got == want, "the value differs", input);
  check(end == want_end, "the end pointer differs", input);
  check(got_errno == want_errno, "errno differs", input);

  errno = untouched;
  check(devices_speed(text, nullptr) == want && errno == want_errno,
        "without an end pointer, the result differs", input);

  // Anywhere on the line the field may lie, and with digits past its
  // terminator, which a conversion that read past it would take in.
  const std::size_t length = std::strlen(text);
  constexpr auto last_terminator = static_cast<std::size_t>(devices_piece_size);
  if (length <= last_terminator) {
    char line[devices_line_buffer];
    std::memset(line, '7', sizeof line);
    const std::size_t offset = size % (last_terminator + 1 - length);
    std::memcpy(line + offset, text, length + 1);
    errno = untouched;
    check(devices_field_speed(line, {line + offset, length}) == want &&
              errno == want_errno,
          "as a field of a line, the result differs", input);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    long speed = 0;
    check(!devices_kernels::speed_word(line + offset, speed) || speed == want,
          "the word kernel's value differs", input);
#endif
  }
  return 0;
}

#ifndef KOVA_BIN_KOVA_UTILS_DEVICES_LINE_H
#define KOVA_BIN_KOVA_UTILS_DEVICES_LINE_H

// A line of the Devices table as its reader delivers it: the sizes of the
// buffer and of a piece, the comment character, the fields and the room
// past them. The format (devices_format.h) and the kernels beneath it
// (devices_kernels.h) both stand on these.

#include <cstddef>

// The reader's buffer size.
constexpr int devices_line_size = 128;
// The most characters a piece of a line holds, which is also the furthest
// its terminator lies in the buffer: fgets is given one byte less than the
// buffer, and keeps one of those for the terminator.
constexpr int devices_piece_size = devices_line_size - 2;
constexpr char devices_comment = '#';

// The fields of an entry, in their order on the line.
enum devices_field_index {
  device_field,
  system_field,
  port_field,
  speed_field
};
constexpr int devices_field_count = 4;
constexpr int devices_text_fields = 3;  // device, system and port

// A field of a line: its first byte, and its length without a terminator.
struct devices_field {
  char *text;
  std::size_t size;
};

// How far past a field's terminator a reading of the field may load, and a
// store of it write.
constexpr std::size_t devices_field_room = 16;

// A line buffer holds what the reader delivers and the room past the last
// field's terminator, which lies within devices_line_size bytes. The bytes
// past the terminator decide nothing.
constexpr std::size_t devices_line_buffer =
    devices_line_size + devices_field_room;

// Where the counting of entries (devices_count) stands between two
// blocks: the bytes of the piece in progress read so far, 0 at a piece's
// start, and whether its first byte other than a space has been read.
// Start at all zero, at the table's start.
struct devices_count_state {
  int column;
  bool judged;
};

#endif  // KOVA_BIN_KOVA_UTILS_DEVICES_LINE_H

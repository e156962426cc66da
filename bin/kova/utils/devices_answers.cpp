// The answers of a table, and the changes between two tables' answers.

#include "devices_answers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "devices_report.h"
#include "program.h"

namespace {

// An answer as its record holds it: the key's line, the key, then the
// payload, which is the device's size in a byte, the device, the speed,
// and whether answers_diff has matched it.
struct answer_view {
  const char *key;
  std::size_t system_size;
  std::size_t port_size;
  std::size_t key_size;
  const char *device;
  std::size_t device_size;
  long speed;
  char *matched;
};

// The answer whose record starts at record, and the size of the record.
answer_view view_at(char *record, std::size_t &size) {
  answer_view v{};
  v.key = record + sizeof(long);
  v.system_size = std::strlen(v.key);
  v.port_size = std::strlen(v.key + v.system_size + 1);
  v.key_size = v.system_size + v.port_size + 2;
  const char *payload = v.key + v.key_size;
  v.device_size = static_cast<unsigned char>(payload[0]);
  v.device = payload + 1;
  std::memcpy(&v.speed, v.device + v.device_size, sizeof v.speed);
  v.matched = record + (v.device + v.device_size + sizeof v.speed - record);
  size = static_cast<std::size_t>(v.matched + 1 - record);
  return v;
}

void print_answer(char sign, const answer_view &v) {
  (void)printed(std::printf("%c%s %s %s %ld\n", sign,
                            escape(v.key, v.system_size).text,
                            escape(v.key + v.system_size + 1, v.port_size).text,
                            escape(v.device, v.device_size).text, v.speed));
}

bool same_answer(const answer_view &a, const answer_view &b) {
  return a.speed == b.speed && a.device_size == b.device_size &&
         std::memcmp(a.device, b.device, a.device_size) == 0;
}

// The answer of before for the key of now: at cursor, where the two tables
// still run alike, else wherever the key leads. A cursor that finds its key
// moves past it; one that does not, onto the answer the key led to, when it
// lies ahead. Returns null when before has none.
char *answer_in(const table_answers &before, const answer_view &now,
                char *&cursor) {
  char *const end = before.keys.block.data + before.keys.block.size;
  std::size_t size = 0;
  while (cursor < end) {
    const answer_view v = view_at(cursor, size);
    if (*v.matched == 0) {
      break;
    }
    cursor += size;
  }
  if (cursor < end) {
    const answer_view v = view_at(cursor, size);
    if (v.key_size == now.key_size &&
        std::memcmp(v.key, now.key, now.key_size) == 0) {
      char *found = cursor;
      cursor += size;
      return found;
    }
  }
  char *found = keys_find(before.keys, now.key,
                          keys_hash(before.keys, now.key, now.key_size));
  if (found != nullptr && found > cursor) {
    (void)view_at(found, size);
    cursor = found + size;
  }
  return found;
}

}  // namespace

std::size_t answers_payload(char (&payload)[answers_payload_room],
                            const char *device, std::size_t device_size,
                            long speed) {
  payload[0] = static_cast<char>(device_size);
  // The device as the lookup prints it: lower-cased in ASCII alone.
  for (std::size_t i = 0; i < device_size; ++i) {
    const char c = device[i];
    payload[1 + i] =
        c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  std::memcpy(payload + 1 + device_size, &speed, sizeof speed);
  payload[1 + device_size + sizeof speed] = 0;
  return 1 + device_size + sizeof speed + 1;
}

void answers_free(table_answers &answers) { keys_free(answers.keys); }

void answers_diff(table_answers &before, const table_answers &after) {
  char *const end = after.keys.block.data + after.keys.block.size;
  char *cursor = before.keys.block.data;
  for (char *record = after.keys.block.data; record < end;) {
    std::size_t size = 0;
    const answer_view now = view_at(record, size);
    record += size;
    char *found = answer_in(before, now, cursor);
    if (found == nullptr) {
      print_answer('+', now);
      continue;
    }
    const answer_view was = view_at(found, size);
    *was.matched = 1;
    if (!same_answer(was, now)) {
      print_answer('-', was);
      print_answer('+', now);
    }
  }
  char *const before_end = before.keys.block.data + before.keys.block.size;
  for (char *record = before.keys.block.data; record < before_end;) {
    std::size_t size = 0;
    const answer_view was = view_at(record, size);
    record += size;
    if (*was.matched == 0) {
      print_answer('-', was);
    }
  }
}

namespace {

// The first byte at which a and b, of size bytes each at most, differ.
std::size_t shared_start(const char *a, const char *b, std::size_t size) {
  return static_cast<std::size_t>(std::mismatch(a, a + size, b).first - a);
}

// The lines of the size bytes at text: its newlines, and a last line that
// has none.
long lines_of(const char *text, std::size_t size) {
  const auto newlines = std::count(text, text + size, '\n');
  return static_cast<long>(newlines) +
         (size > 0 && text[size - 1] != '\n' ? 1 : 0);
}

// The line of an answer's record.
long line_of(const char *record) {
  long line = 0;
  std::memcpy(&line, record, sizeof line);
  return line;
}

}  // namespace

table_parting answers_parting(const table_bytes &before,
                              const table_bytes &after) {
  const std::size_t least = std::min(before.size, after.size);
  std::size_t start = shared_start(before.data, after.data, least);
  // Whole lines: back to just after the last newline of what they share.
  while (start > 0 && after.data[start - 1] != '\n') {
    --start;
  }
  // The shared end, within what is left of each, from its last byte back.
  std::size_t end = 0;
  const std::size_t room = least - start;
  while (end < room && before.data[before.size - 1 - end] ==
                           after.data[after.size - 1 - end]) {
    ++end;
  }
  // Whole lines: it starts where a line starts in both, just after a
  // newline or at the end of the shared start.
  const auto line_starts = [&](const table_bytes &t, std::size_t at) {
    return at == start || t.data[at - 1] == '\n';
  };
  while (end > 0 && !(line_starts(before, before.size - end) &&
                      line_starts(after, after.size - end))) {
    --end;
  }
  table_parting p{};
  p.start = start;
  p.start_lines = lines_of(after.data, start);
  p.old_middle = before.size - end - start;
  p.new_middle_lines = lines_of(after.data + start, after.size - end - start);
  return p;
}

void answer_changes_free(answer_changes &changes) {
  answers_free(changes.now);
  answers_free(changes.old_middle);
  answers_free(changes.shadowed);
  changes = {};
}

bool answers_beyond(const table_answers &now, long first, long last) {
  char *const end = now.keys.block.data + now.keys.block.size;
  for (char *record = now.keys.block.data; record < end;) {
    std::size_t size = 0;
    (void)view_at(record, size);
    const long line = line_of(record);
    if (line < first || line > last) {
      return true;
    }
    record += size;
  }
  return false;
}

void answers_changed(answer_changes &changes) {
  const long first_middle = changes.parting.start_lines + 1;
  const long last_middle =
      changes.parting.start_lines + changes.parting.new_middle_lines;
  const table_answers &now = changes.now;
  char *const end = now.keys.block.data + now.keys.block.size;
  for (char *record = now.keys.block.data; record < end;) {
    std::size_t size = 0;
    const answer_view v = view_at(record, size);
    const long line = line_of(record);
    record += size;
    if (line < first_middle) {
      continue;  // an answer of the start, which both tables give
    }
    const std::uint64_t hash = keys_hash(now.keys, v.key, v.key_size);
    char *was = keys_find(changes.old_middle.keys, v.key, hash);
    if (was == nullptr && line > last_middle) {
      continue;  // an answer of the end, which both tables give
    }
    if (was == nullptr) {
      was = keys_find(changes.shadowed.keys, v.key, hash);
    }
    if (was == nullptr) {
      print_answer('+', v);
      continue;
    }
    const answer_view old = view_at(was, size);
    *old.matched = 1;
    if (!same_answer(old, v)) {
      print_answer('-', old);
      print_answer('+', v);
    }
  }
  // What the old middle answered and nothing answers now, but for the keys
  // that the start answers in both.
  const table_answers &middle = changes.old_middle;
  char *const middle_end = middle.keys.block.data + middle.keys.block.size;
  for (char *record = middle.keys.block.data; record < middle_end;) {
    std::size_t size = 0;
    const answer_view old = view_at(record, size);
    record += size;
    if (*old.matched == 0 &&
        keys_find(now.keys, old.key,
                  keys_hash(now.keys, old.key, old.key_size)) == nullptr) {
      print_answer('-', old);
    }
  }
}

// The answers of a table, and the changes between two tables' answers.

#include "devices_answers.h"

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

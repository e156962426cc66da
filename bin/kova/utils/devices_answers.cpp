// The answers of a table, and the changes between two tables' answers.

#include "devices_answers.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "devices_keys.h"
#include "devices_report.h"
#include "program.h"

namespace {

struct record_head {
  std::uint32_t key_size;
  std::uint32_t device_size;
  long speed;
  bool matched;
};

// An answer as its record holds it.
struct answer_view {
  std::size_t at;  // where its record starts
  record_head head;
  const char *key;
  const char *device;
};

// The answer whose record starts at at, and where the next one starts.
answer_view view_at(const table_answers &answers, std::size_t at,
                    std::size_t &next) {
  answer_view v{};
  v.at = at;
  std::memcpy(&v.head, answers.records.data + at, sizeof v.head);
  v.key = answers.records.data + at + sizeof v.head;
  v.device = v.key + v.head.key_size;
  next = at + sizeof v.head + v.head.key_size + v.head.device_size;
  return v;
}

void print_answer(char sign, const answer_view &v) {
  const std::size_t system = std::strlen(v.key);
  const std::size_t port = v.head.key_size - system - 2;
  (void)printed(
      std::printf("%c%s %s %s %ld\n", sign, escape(v.key, system).text,
                  escape(v.key + system + 1, port).text,
                  escape(v.device, v.head.device_size).text, v.head.speed));
}

bool same_answer(const answer_view &a, const answer_view &b) {
  return a.head.speed == b.head.speed &&
         a.head.device_size == b.head.device_size &&
         std::memcmp(a.device, b.device, a.head.device_size) == 0;
}

// Fills keys with the keys of the answers, each with the place of its
// record plus one.
bool index_answers(const table_answers &answers, key_set &keys) {
  for (std::size_t at = 0, next = 0; at < answers.records.size; at = next) {
    const answer_view v = view_at(answers, at, next);
    const std::uint64_t hash = keys_hash(keys, v.key, v.head.key_size);
    if (keys_add(keys, v.key, v.head.key_size, hash,
                 static_cast<long>(at) + 1) < 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool answers_add(table_answers &answers, const char *key, std::size_t key_size,
                 const char *device, std::size_t device_size, long speed) {
  const record_head head{static_cast<std::uint32_t>(key_size),
                         static_cast<std::uint32_t>(device_size), speed, false};
  table_bytes &records = answers.records;
  if (!bytes_reserve(records, sizeof head + key_size + device_size)) {
    return false;
  }
  (void)bytes_append(records, reinterpret_cast<const char *>(&head),
                     sizeof head);
  (void)bytes_append(records, key, key_size);
  char *stored = records.data + records.size;
  (void)bytes_append(records, device, device_size);
  // The device as the lookup prints it: lower-cased in ASCII alone.
  for (std::size_t i = 0; i < device_size; ++i) {
    if (stored[i] >= 'A' && stored[i] <= 'Z') {
      stored[i] = static_cast<char>(stored[i] - 'A' + 'a');
    }
  }
  ++answers.count;
  return true;
}

void answers_free(table_answers &answers) {
  bytes_free(answers.records);
  answers = {};
}

bool answers_diff(table_answers &before, const table_answers &after) {
  key_set keys = keys_empty();
  if (!index_answers(before, keys)) {
    keys_free(keys);
    return false;
  }
  for (std::size_t at = 0, next = 0; at < after.records.size; at = next) {
    const answer_view now = view_at(after, at, next);
    const long found =
        keys_find(keys, now.key, keys_hash(keys, now.key, now.head.key_size));
    if (found == 0) {
      print_answer('+', now);
      continue;
    }
    std::size_t unused = 0;
    const auto place = static_cast<std::size_t>(found - 1);
    const answer_view was = view_at(before, place, unused);
    const bool matched = true;
    std::memcpy(before.records.data + place + offsetof(record_head, matched),
                &matched, sizeof matched);
    if (!same_answer(was, now)) {
      print_answer('-', was);
      print_answer('+', now);
    }
  }
  keys_free(keys);
  for (std::size_t at = 0, next = 0; at < before.records.size; at = next) {
    const answer_view was = view_at(before, at, next);
    if (!was.head.matched) {
      print_answer('-', was);
    }
  }
  return true;
}

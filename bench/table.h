#ifndef KOVA_BENCH_TABLE_H
#define KOVA_BENCH_TABLE_H

// The one generator of the benchmarks' Devices tables. A table of N entries
// is shaped like a real one and the same on every machine: a header
// comment, aligned columns, names with letters upper-cased at random as
// people write them, a comment and a blank line before every 64 entries, a
// trailing comment on some lines, and every (system, port) pair unique.

#include <cstdio>
#include <random>
#include <string>

struct table_entry {
  std::string device;
  std::string system;
  std::string port;
  int speed;
};

// Where a table is in the making: the entries are added one by one, so that
// a large table can be written out as it grows.
struct table_maker {
  std::mt19937 rng;
  int next;  // the index of the next entry
};

// Starts a table of `entries` entries, its header appended to text.
inline table_maker start_table(int entries, std::string &text) {
  text +=
      "# Devices: which device serves each port of each system.\n#\n"
      "# device        system          port      speed\n";
  return {std::mt19937(static_cast<std::mt19937::result_type>(entries)), 0};
}

// Appends the next entry's line (and the comment before its block) to text.
inline table_entry add_entry(table_maker &maker, std::string &text) {
  static const char *const ports[] = {"p1",  "p2",   "console", "modem",
                                      "aux", "line", "p3",      "ups"};
  static const char *const devices[] = {"ttyS", "ttyUSB", "ttyACM",
                                        "cua",  "ttyAMA", "pts/"};
  static const char *const systems[] = {"alpha", "beta", "gw-north", "gw-south",
                                        "lab",   "core", "edge"};
  static const int speeds[] = {9600, 19200, 38400, 57600, 115200};
  const auto mixed_case = [&maker](std::string name) {
    for (char &c : name) {
      if (c >= 'a' && c <= 'z' && maker.rng() % 10 < 3) {
        c = static_cast<char>(c - 'a' + 'A');
      }
    }
    return name;
  };
  const int i = maker.next++;
  char line[128];
  if (i % 64 == 0) {
    (void)std::snprintf(line, sizeof line, "\n# rack %d\n", i / 64);
    text += line;
  }
  (void)std::snprintf(line, sizeof line, "%s-%06d", systems[(i / 8) % 7],
                      i / 8);
  table_entry entry{mixed_case(devices[i % 6] + std::to_string(i)),
                    mixed_case(line), mixed_case(ports[i % 8]),
                    speeds[maker.rng() % 5]};
  const bool note = maker.rng() % 20 == 0;
  (void)std::snprintf(line, sizeof line, "%-16s%-16s%-10s%d%s\n",
                      entry.device.c_str(), entry.system.c_str(),
                      entry.port.c_str(), entry.speed,
                      note ? "   # spare" : "");
  text += line;
  return entry;
}

// A whole table of `entries` entries.
inline std::string devices_table(int entries) {
  std::string text;
  table_maker maker = start_table(entries, text);
  while (maker.next < entries) {
    (void)add_entry(maker, text);
  }
  return text;
}

#endif  // KOVA_BENCH_TABLE_H

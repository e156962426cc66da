#ifndef KOVA_BENCH_TABLE_H
#define KOVA_BENCH_TABLE_H

#include <cstdio>
#include <string>

// A Devices table of `entries` entries shaped like a real one: a header
// comment, aligned columns, mixed-case names, a comment and a blank line
// before every 64 entries, and a trailing comment on every 20th line.
inline std::string devices_table(int entries) {
  static const char *const ports[] = {"p1",  "P2",   "console", "Modem",
                                      "aux", "line", "p3",      "UPS"};
  static const char *const devices[] = {"ttyS", "ttyUSB", "ttyACM",
                                        "cua",  "ttyAMA", "pts/"};
  std::string text =
      "# Devices: which device serves each port of each system.\n#\n"
      "# device        system          port      speed\n";
  char line[128];
  for (int i = 0; i < entries; ++i) {
    if (i % 64 == 0) {
      (void)std::snprintf(line, sizeof line, "\n# rack %d\n", i / 64);
      text += line;
    }
    const std::string device = devices[i % 6] + std::to_string(i);
    const std::string system =
        (i % 3 == 0 ? "Alpha-" : "gw-North-") + std::to_string(i / 8);
    (void)std::snprintf(line, sizeof line, "%-16s%-16s%-10s%d%s\n",
                        device.c_str(), system.c_str(), ports[i % 8],
                        9600 << (i % 4), i % 20 == 0 ? "  # spare" : "");
    text += line;
  }
  return text;
}

#endif  // KOVA_BENCH_TABLE_H

// The editor's -d names exactly the answers of the lookup that a change
// changes: checked on generated pairs of tables against a model built on
// the lookup's own load, in process.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "agreement.h"
#include "run_program.h"

namespace {

// A field escaped as the check's list escapes it.
std::string escaped(const std::string &text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (byte < 0x20 || byte == 0x7f) {
      const char octal[] = {'\\', static_cast<char>('0' + (byte >> 6)),
                            static_cast<char>('0' + ((byte >> 3) & 7)),
                            static_cast<char>('0' + (byte & 7)), '\0'};
      out += octal;
    } else {
      out += c;
    }
  }
  return out;
}

struct model_answer {
  std::string key;   // "SYSTEM PORT", escaped
  std::string said;  // "DEVICE SPEED", escaped
};

// What the lookup answers for each system and port of the table, from the
// first entry that has them, in the table's order: nothing when the table
// fails every lookup.
std::vector<model_answer> answers_of(const std::string &table) {
  const loaded_table loaded = load_in_process(table);
  std::vector<model_answer> answers;
  if (!loaded.loads) {
    return answers;
  }
  std::map<std::pair<std::string, std::string>, bool> seen;
  for (const loaded_entry &e : loaded.entries) {
    if (seen.emplace(std::make_pair(e.system, e.port), true).second) {
      answers.push_back({escaped(e.system) + " " + escaped(e.port),
                         escaped(e.device) + " " + std::to_string(e.speed)});
    }
  }
  return answers;
}

// The lines -d prints from before to after, by the rule that it follows:
// in the order of after, a replaced answer's "-" line before its "+" line;
// then the answers that go, in the order of before.
std::string expected_diff(const std::string &before, const std::string &after) {
  const std::vector<model_answer> was = answers_of(before);
  const std::vector<model_answer> now = answers_of(after);
  std::map<std::string, std::size_t> place;
  for (std::size_t i = 0; i < was.size(); ++i) {
    place[was[i].key] = i;
  }
  std::vector<bool> kept(was.size(), false);
  std::string diff;
  for (const model_answer &a : now) {
    const auto it = place.find(a.key);
    if (it == place.end()) {
      diff += "+" + a.key + " " + a.said + "\n";
      continue;
    }
    kept[it->second] = true;
    if (was[it->second].said != a.said) {
      diff += "-" + a.key + " " + was[it->second].said + "\n";
      diff += "+" + a.key + " " + a.said + "\n";
    }
  }
  for (std::size_t i = 0; i < was.size(); ++i) {
    if (!kept[i]) {
      diff += "-" + was[i].key + " " + was[i].said + "\n";
    }
  }
  return diff;
}

// A table made from before by dropping, replacing, adding and swapping
// some of its lines, so that the two share most answers.
std::string changed(const std::string &before, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::string> lines;
  std::istringstream in(before);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  const std::string other = generated_table(seed ^ 0x5bd1e995U);
  std::istringstream more(other);
  std::vector<std::string> extra;
  for (std::string line; std::getline(more, line);) {
    extra.push_back(line);
  }
  std::string after;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const unsigned roll = random() % 8;
    if (roll == 0) {
      continue;
    }
    if (roll == 1 && !extra.empty()) {
      after += extra[random() % extra.size()] + "\n";
      continue;
    }
    if (roll == 2 && i + 1 < lines.size()) {
      std::swap(lines[i], lines[i + 1]);
    }
    if (roll == 3 && !extra.empty()) {
      after += extra[random() % extra.size()] + "\n";
    }
    // A line that comes first for the system and port of a later one, with
    // another device: it shadows the later one, which answered before.
    if (roll == 4 && i + 1 < lines.size()) {
      after += "x" + lines[i + 1 + random() % (lines.size() - i - 1)] + "\n";
    }
    after += lines[i] + "\n";
  }
  if (!extra.empty() && random() % 2 == 0) {
    after += extra.front() + "\n";
  }
  // A last line without its newline, which the reader reads all the same.
  if (!after.empty() && random() % 4 == 0) {
    after.pop_back();
  }
  return after;
}

void write_file(const std::string &path, const std::string &content) {
  std::ofstream(path, std::ios::binary) << content;
}

// The lines of a run's output that -d prints: its own begin with a sign,
// and every line of the report with the path of the source.
std::string diff_lines(const std::string &out) {
  std::string lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && (line[0] == '+' || line[0] == '-')) {
      lines += line + "\n";
    }
  }
  return lines;
}

TEST(AnswersDiffTest, NamesEveryAnswerThatAChangeChanges) {
  std::size_t changes = 0;
  std::size_t planned = 0;
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    const std::string before = generated_table(seed);
    const std::string after =
        seed % 5 == 0 ? generated_table(seed + 100000) : changed(before, seed);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", before [" + before +
                 "], after [" + after + "]");
    const temp_dir dir;
    write_file(dir.path + "/Devices", before);
    write_file(dir.path + "/new", after);
    invocation how;
    how.args = {
        "-n", "-d", "-q", "-f", dir.path + "/Devices", "-i", dir.path + "/new"};
    const outcome o = run_program(KOVA_EDIT_PROGRAM, how);
    ASSERT_TRUE(o.status == 0 || o.status == 1) << o;
    // A table that fails the check is not installed, and changes nothing.
    const std::string expected =
        o.status == 0 ? expected_diff(before, after) : "";
    EXPECT_EQ(diff_lines(o.out), expected) << o;
    // The dry run installs nothing.
    std::ifstream kept(dir.path + "/Devices", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), before);
    changes += expected.empty() ? 0 : 1;
    planned += o.status == 0 ? 1 : 0;
  }
  // Enough of the pairs are installable and change some answer that the
  // rule is tried, and not only on empty diffs.
  EXPECT_GT(planned, 100U);
  EXPECT_GT(changes, 80U);
}

}  // namespace

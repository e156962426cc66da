// Fuzzes the repair of a Devices table in process: the input is a table,
// and what fix_table makes of it must keep the properties its rule
// promises, judged by the lookup's own load (agreement.h) and the check,
// both run in this process:
//   - a second repair of the result finds nothing to repair;
//   - where the lookup answered for a system and port, it answers the same
//     after, unless these are the system and port of the first line's
//     entry from its start, before or after, which the byte-order mark's
//     removal may change, or the answer came from the pieces of a long
//     comment, which go;
//   - line by line, through the origins the repair gives: an entry from a
//     line's start that has all four fields reads the same after; a line
//     that gives no entry there gives none after; the entries past column
//     126 are among those before, in their order, and every one with all
//     four fields that starts before the line's first '#' stays; the lines
//     a comment went to read as nothing, and are at most 126 characters,
//     each starting with '#';
//   - every problem the check says --fix repairs is gone after, and the
//     check of the result promises no repair at all;
//   - where every error the check reports is promised a repair, the
//     repaired table passes the check, unless the check noted that the
//     repairs leave it no entries; and where the check says what the repair
//     leaves of an entry that still lacks a field, the check of the result
//     says that the entry at that line has no such field.
// The fixer is built with AddressSanitizer and UndefinedBehaviorSanitizer,
// and gets the input in a block of exactly its size, so that any read or
// write out of bounds ends the run.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "agreement.h"
#include "devices_fix.h"
#include "devices_format.h"
#include "devices_table_check.h"
#include "program.h"

namespace {

// Longer tables find nothing that shorter ones do not, and run slower.
constexpr std::size_t max_table = 4096;
constexpr const char *path = "t";

[[noreturn]] void finding(const std::string &what, const std::string &table,
                          const std::string &fixed) {
  (void)std::fprintf(stderr, "fix_fuzz: %s\ntable [%s]\nrepaired [%s]\n",
                     what.c_str(), table.c_str(), fixed.c_str());
  std::abort();
}

// Standard output, where the repair and the check print, goes to a file in
// memory, from which each run's part is read back.
int captured() {
  static const int fd = [] {
    const int memfd = memfd_create("fix_fuzz", MFD_CLOEXEC);
    if (memfd < 0 || std::fflush(stdout) != 0 ||
        dup2(memfd, STDOUT_FILENO) < 0) {
      std::perror("fix_fuzz: capturing stdout");
      std::abort();
    }
    return memfd;
  }();
  return fd;
}

void start_capture() {
  (void)captured();
  (void)std::fflush(stdout);
  if (ftruncate(STDOUT_FILENO, 0) != 0 ||
      lseek(STDOUT_FILENO, 0, SEEK_SET) != 0) {
    std::perror("fix_fuzz: stdout");
    std::abort();
  }
  stdout_error = 0;
}

std::string end_capture() {
  (void)std::fflush(stdout);
  std::string text;
  char buffer[4096];
  for (off_t at = 0;;) {
    const ssize_t n = pread(captured(), buffer, sizeof buffer, at);
    if (n <= 0) {
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  return text;
}

// The repair of table: its content and origins, and what it printed.
struct repair {
  long count;
  std::string content;
  std::vector<check_line_origin> origins;
  std::string printed;
};

repair repaired(const std::string &table) {
  // A block of exactly the table's size.
  table_bytes in{};
  in.size = table.size();
  in.room = table.size();
  in.data = static_cast<char *>(std::malloc(table.size() + 1));
  if (in.data == nullptr) {
    std::abort();
  }
  std::memcpy(in.data, table.data(), table.size());
  fixed_table out{};
  start_capture();
  const long count = fix_table(in, out, path);
  repair r{count, std::string(out.content.data, out.content.size),
           std::vector<check_line_origin>(out.origins, out.origins + out.lines),
           end_capture()};
  fixed_free(out);
  std::free(in.data);
  if (count < 0) {
    finding("the repair failed in memory", table, "");
  }
  return r;
}

// The report of the check of table, and whether the table passed.
struct checked {
  std::string text;
  bool passes;
};

checked report(const std::string &table) {
  std::string content = table;
  std::FILE *fp = content.empty() ? std::fopen("/dev/null", "r")
                                  : fmemopen(const_cast<char *>(content.data()),
                                             content.size(), "r");
  if (fp == nullptr) {
    std::abort();
  }
  const check_options options{"fix_fuzz", false, true, false};
  start_capture();
  const exit_status status = check_table(fp, path, options).status;
  std::string text = end_capture();
  (void)std::fclose(fp);
  if (status == exit_status::failed) {
    finding("the check could not be done", table, "");
  }
  return {text, status == exit_status::done};
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::size_t stop = end == std::string::npos ? text.size() : end;
    lines.push_back(text.substr(start, stop - start));
    start = stop + 1;
  }
  return lines;
}

long line_count(const std::string &table) {
  return static_cast<long>(lines_of(table).size());
}

// A problem of a report: its line and what kind of problem it is.
struct problem {
  long line;
  std::string kind;
  bool error;
  bool promised;  // the check says --fix repairs it
  // The field that the check says the entry still lacks after --fix, or
  // empty.
  std::string lacking;
};

std::vector<problem> problems(const std::string &text) {
  static const std::pair<const char *, const char *> kinds[] = {
      {"a NUL byte at column", "NUL byte"},
      {"byte-order mark", "byte-order mark"},
      {"a carriage return alone", "carriage return"},
      {"a carriage return in a blank line", "carriage return"},
      {"a carriage return before the comment", "carriage return"},
      {"fields are separated by a tab", "tab"},
      {"line longer than", "long line"},
  };
  std::vector<problem> found;
  const std::string head = std::string(path) + ":";
  for (const std::string &line : lines_of(text)) {
    if (line.compare(0, head.size(), head) != 0 ||
        line.find(": fixed: ") != std::string::npos) {
      continue;
    }
    const long at = std::strtol(line.c_str() + head.size(), nullptr, 10);
    std::string kind = "other";
    for (const auto &k : kinds) {
      if (line.find(k.first) != std::string::npos) {
        kind = k.second;
        break;
      }
    }
    const std::string promise = "; kova-devices-edit --fix repairs it";
    const std::string still = "; after --fix the entry still has no ";
    const std::size_t left = line.rfind(still);
    found.push_back({at, kind, line.find(": error: ") != std::string::npos,
                     line.size() >= promise.size() &&
                         line.compare(line.size() - promise.size(),
                                      promise.size(), promise) == 0,
                     left == std::string::npos
                         ? ""
                         : line.substr(left + still.size(),
                                       line.find(' ', left + still.size()) -
                                           (left + still.size()))});
  }
  return found;
}

bool same_entry(const loaded_entry &a, const loaded_entry &b) {
  return a.fields == b.fields && a.device == b.device && a.system == b.system &&
         a.port == b.port &&
         (a.fields < devices_field_count || a.speed == b.speed);
}

// Whether the lookup reads the entry from the pieces of its line's comment.
bool from_comment(const loaded_entry &e) {
  return e.column > 1 && e.comment != 0 && e.comment < e.column;
}

// The entries of each line of a table, by line.
std::map<long, std::vector<const loaded_entry *>> by_line(
    const loaded_table &t) {
  std::map<long, std::vector<const loaded_entry *>> lines;
  for (const loaded_entry &e : t.entries) {
    lines[e.line].push_back(&e);
  }
  return lines;
}

// Every line of the repair comes from a line of the table, in their order,
// and every line of the table gives one at least; every repair is printed
// at a line of the table.
void check_origins(const std::string &table, const repair &r) {
  const long lines = line_count(table);
  if (static_cast<long>(r.origins.size()) < line_count(r.content)) {
    finding("fewer origins than lines", table, r.content);
  }
  long previous = 0;
  for (const check_line_origin &o : r.origins) {
    if (o.line < previous || o.line > previous + 1 || o.line < 1) {
      finding("the origins do not follow the lines of the table", table,
              r.content);
    }
    previous = o.line;
  }
  // A table of a byte-order mark alone repairs to nothing at all.
  if (previous != lines && !r.content.empty()) {
    finding("the origins end elsewhere than the table", table, r.content);
  }
  // A run of lines is told as FIRST-LAST.
  const std::string head = std::string(path) + ":";
  for (const std::string &line : lines_of(r.printed)) {
    char *rest = nullptr;
    const long at = std::strtol(line.c_str() + head.size(), &rest, 10);
    const bool run = *rest == '-';
    const long last = run ? std::strtol(rest + 1, &rest, 10) : at;
    if (line.compare(0, head.size(), head) != 0 || at < 1 || last > lines ||
        (run && last <= at) || std::strncmp(rest, ": fixed: ", 9) != 0) {
      finding("a repair printed at no line of the table: " + line, table,
              r.content);
    }
  }
}

// With marked, the table as given, whose marks the repair removed from
// given: its first line is judged against the line with them, but for the
// entry from its start, which reads after as without them where it had all
// four fields with them.
void check_lines(const std::string &given, const std::string &marked,
                 const repair &r) {
  const loaded_table before = load_in_process(given);
  const loaded_table after = load_in_process(r.content);
  const auto lines_before = by_line(before);
  const loaded_table with_marks_table = load_in_process(marked);
  const auto lines_marked = by_line(with_marks_table);
  const auto lines_after = by_line(after);
  const std::vector<std::string> out = lines_of(r.content);
  // The last line of the repair of each line of the table: its entry's.
  std::map<long, long> entry_line;
  for (std::size_t i = 0; i < r.origins.size(); ++i) {
    entry_line[r.origins[i].line] = static_cast<long>(i) + 1;
  }
  for (std::size_t i = 0; i < r.origins.size() && i < out.size(); ++i) {
    const long line = static_cast<long>(i) + 1;
    if (entry_line[r.origins[i].line] == line) {
      continue;
    }
    if (out[i].empty() || out[i][0] != devices_comment ||
        out[i].size() > static_cast<std::size_t>(devices_piece_size) ||
        lines_after.count(line) != 0) {
      finding("a line that a comment went to is no comment", given, r.content);
    }
  }
  for (const auto &entry : entry_line) {
    const auto b = lines_before.find(entry.first);
    const auto a = lines_after.find(entry.second);
    const std::vector<const loaded_entry *> none;
    const auto &was = b != lines_before.end() ? b->second : none;
    const auto &is = a != lines_after.end() ? a->second : none;
    const loaded_entry *head_was =
        !was.empty() && was[0]->column == 1 ? was[0] : nullptr;
    const loaded_entry *head_is =
        !is.empty() && is[0]->column == 1 ? is[0] : nullptr;
    const std::string where = "line " + std::to_string(entry.first) + ": ";
    const auto m = lines_marked.find(entry.first);
    const bool with_marks = !marked.empty() && entry.first == 1;
    const auto &tails = with_marks && m != lines_marked.end() ? m->second
                        : with_marks                          ? none
                                                              : was;
    const loaded_entry *marked_head =
        !tails.empty() && tails[0]->column == 1 ? tails[0] : nullptr;
    if (with_marks ? marked_head != nullptr &&
                         marked_head->fields == devices_field_count &&
                         (head_is == nullptr ||
                          head_is->fields != devices_field_count ||
                          (head_was != nullptr &&
                           head_was->fields == devices_field_count &&
                           !same_entry(*head_was, *head_is)))
        : head_was != nullptr && head_was->fields == devices_field_count
            ? head_is == nullptr || !same_entry(*head_was, *head_is)
            : head_was == nullptr && head_is != nullptr) {
      finding(where + "the entry from the line's start changed", given,
              r.content);
    }
    const loaded_entry *tails_head = with_marks ? marked_head : head_was;
    std::size_t j = head_is != nullptr ? 1 : 0;
    for (std::size_t i = tails_head != nullptr ? 1 : 0; i < tails.size(); ++i) {
      if (j < is.size() && same_entry(*tails[i], *is[j])) {
        ++j;
      } else if (tails[i]->fields == devices_field_count &&
                 !from_comment(*tails[i])) {
        finding(where + "an entry past column 126 went", given, r.content);
      }
    }
    if (j != is.size()) {
      finding(where + "an entry past column 126 was made up", given, r.content);
    }
  }
  // The answers, table-wide, of a table that loaded as the lookup reads
  // it, with its marks where it has them: each stays, but for those of the
  // first line's entry from its start, before and after, which the marks'
  // removal may change.
  const loaded_table &as_given = marked.empty() ? before : with_marks_table;
  if (!as_given.loads) {
    return;
  }
  if (!after.loads && !after.entries.empty()) {
    finding("a table that loaded no longer loads", given, r.content);
  }
  std::set<std::pair<std::string, std::string>> changing;
  if (!marked.empty()) {
    for (const loaded_entry &e : as_given.entries) {
      if (e.line == 1 && e.column == 1) {
        changing.insert({e.system, e.port});
      }
    }
    const auto first_line = entry_line.find(1);
    for (const loaded_entry &e : after.entries) {
      if (first_line != entry_line.end() && e.line == first_line->second &&
          e.column == 1) {
        changing.insert({e.system, e.port});
      }
    }
  }
  std::map<std::pair<std::string, std::string>, const loaded_entry *> first;
  for (const loaded_entry &e : as_given.entries) {
    (void)first.insert({{e.system, e.port}, &e});
  }
  for (const auto &key : first) {
    if (from_comment(*key.second) || changing.count(key.first) != 0) {
      continue;
    }
    const loaded_entry *now =
        lookup_in_process(after, key.first.first, key.first.second);
    if (now == nullptr || now->device != key.second->device ||
        now->speed != key.second->speed) {
      finding("the answer for " + key.first.first + " " + key.first.second +
                  " changed",
              given, r.content);
    }
  }
}

// The line of the table as given that a line of the repair stands at.
long origin_of(const repair &r, long line) {
  return line > 0 && line <= static_cast<long>(r.origins.size())
             ? r.origins[static_cast<std::size_t>(line - 1)].line
             : line;
}

void check_promises(const std::string &table, const repair &r) {
  const checked before = report(table);
  const checked after = report(r.content);
  const std::vector<problem> was = problems(before.text);
  const std::vector<problem> is = problems(after.text);
  bool all_promised = true;
  for (const problem &p : was) {
    all_promised = all_promised && (!p.error || p.promised);
    if (p.lacking.empty()) {
      continue;
    }
    const std::string says = "entry has no " + p.lacking + " field";
    const std::string head = std::string(path) + ":";
    bool found = false;
    for (const std::string &line : lines_of(after.text)) {
      const long at = std::strtol(line.c_str() + head.size(), nullptr, 10);
      found = found || (origin_of(r, at) == p.line &&
                        line.find(": error: " + says) != std::string::npos);
    }
    if (!found) {
      finding("the repair does not leave what the check said: " + says +
                  " at line " + std::to_string(p.line),
              table, r.content);
    }
  }
  const bool no_entries =
      before.text.find(std::string(path) +
                       ": note: after --fix the table has no entries") !=
      std::string::npos;
  if (all_promised && !no_entries && !after.passes) {
    finding("every error was promised a repair, and the repair fails the check",
            table, r.content);
  }
  for (const problem &p : is) {
    if (p.promised) {
      finding("the check of the repair still promises a repair", table,
              r.content);
    }
  }
  for (const problem &p : was) {
    if (!p.promised) {
      continue;
    }
    for (const problem &q : is) {
      if (origin_of(r, q.line) == p.line && q.kind == p.kind) {
        finding("a problem said to be repaired is still there: " + p.kind +
                    " at line " + std::to_string(p.line),
                table, r.content);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  if (size > max_table) {
    return 0;
  }
  const std::string table(reinterpret_cast<const char *>(data), size);
  const repair first = repaired(table);
  check_origins(table, first);
  const repair second = repaired(first.content);
  if (second.count != 0 || second.content != first.content) {
    finding("a second repair repairs again", table, first.content);
  }
  // The removal of the marks at the start, with the NUL bytes before and
  // among their bytes, is the one repair that may change the first line.
  std::string given = table;
  const bool marks_removed =
      first.printed.find("byte-order mark") != std::string::npos;
  for (std::size_t at = 0; marks_removed;) {
    for (std::size_t i = 0; i < devices_byte_order_mark_size; ++i, ++at) {
      at = given.find_first_not_of('\0', at);
      if (at == std::string::npos || given[at] != devices_byte_order_mark[i]) {
        at = std::string::npos;
        break;
      }
    }
    if (at == std::string::npos) {
      break;
    }
    given.erase(0, at);
    at = 0;
  }
  check_lines(given, marks_removed ? table : std::string(), first);
  check_promises(table, first);
  return 0;
}

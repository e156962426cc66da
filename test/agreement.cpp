// Where the lookup and the checker disagree on a table, and the lookup's
// load of a table in process.

#include "agreement.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <utility>

#include "devices_format.h"
#include "run_program.h"
#include "util.h"

namespace {

// A system the lookup can never match: fields hold no spaces.
const std::vector<std::string> unmatched_query = {"no such", "port"};

std::string shown(const char *what, const outcome &o) {
  std::ostringstream text;
  text << what << ": " << o << '\n';
  return text.str();
}

std::vector<std::string> split(const std::string &text, char separator) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  for (;;) {
    const std::string::size_type end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) {
      return parts;
    }
    start = end + 1;
  }
}

// Undoes the checker's escapes; false when text holds a byte that should
// have been escaped, a byte-order mark among them, or an escape it does
// not write.
bool unescape(const std::string &text, std::string &raw) {
  raw.clear();
  const std::string mark = devices_byte_order_mark;
  const std::string written_mark = "\\357\\273\\277";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f || text.compare(i, mark.size(), mark) == 0) {
      return false;
    }
    if (text.compare(i, written_mark.size(), written_mark) == 0) {
      raw += mark;
      i += written_mark.size() - 1;
      continue;
    }
    if (c != '\\') {
      raw += static_cast<char>(c);
      continue;
    }
    if (++i == text.size()) {
      return false;
    }
    const char e = text[i];
    if (e == 't' || e == 'n' || e == 'r' || e == '\\') {
      raw += e == 't' ? '\t' : e == 'n' ? '\n' : e == 'r' ? '\r' : '\\';
    } else if (e >= '0' && e <= '3' && i + 2 < text.size()) {
      const int value =
          (e - '0') * 64 + (text[i + 1] - '0') * 8 + (text[i + 2] - '0');
      const auto escaped = static_cast<unsigned char>(value);
      if (text[i + 1] < '0' || text[i + 1] > '7' || text[i + 2] < '0' ||
          text[i + 2] > '7' || !(escaped < 0x20 || escaped == 0x7f) ||
          escaped == '\t' || escaped == '\n' || escaped == '\r') {
        return false;
      }
      raw += static_cast<char>(escaped);
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

struct listed {
  long line;
  std::string device, system, port, speed;
};

// The lines of report that warn of a repeated system and port.
std::multiset<long> repeat_warnings(const std::string &report,
                                    const std::string &path) {
  std::multiset<long> lines;
  const std::string head = path + ":";
  for (const std::string &line : split(report, '\n')) {
    if (line.compare(0, head.size(), head) != 0 ||
        line.find(": warning: system '") == std::string::npos ||
        line.find("this entry is never found") == std::string::npos) {
      continue;
    }
    lines.insert(std::strtol(line.c_str() + head.size(), nullptr, 10));
  }
  return lines;
}

// The lines of report that are longer than a piece, each with whether the
// lookup reads an entry from its start: the line's one problem stands for
// every entry read from past its start.
std::map<long, bool> long_lines(const std::string &report,
                                const std::string &path) {
  std::map<long, bool> lines;
  const std::string head = path + ":";
  for (const std::string &line : split(report, '\n')) {
    if (line.compare(0, head.size(), head) != 0 ||
        line.find(": line longer than ") == std::string::npos) {
      continue;
    }
    lines[std::strtol(line.c_str() + head.size(), nullptr, 10)] =
        line.find("starting at columns 1,") != std::string::npos ||
        line.find("starting at columns 1 ") != std::string::npos;
  }
  return lines;
}

// The column of the first '#' of each line of table, 0 for none, from
// line 1 on.
std::vector<long> comment_columns(const std::string &table) {
  std::vector<long> columns;
  long column = 1;
  long first = 0;
  for (const char c : table) {
    if (c == devices_comment && first == 0) {
      first = column;
    }
    ++column;
    if (c == '\n') {
      columns.push_back(first);
      column = 1;
      first = 0;
    }
  }
  columns.push_back(first);
  return columns;
}

// The text of an argument as --why shows it: escaped as the report
// escapes a field, in quotes, and cut after 128 bytes with "..." after.
std::string shown_argument(const std::string &text) {
  return "'" + escaped(text.substr(0, devices_line_size)) + "'" +
         (text.size() > devices_line_size ? "..." : "");
}

// The lines of a report that tell an error, then its summary: what --why
// prints of a table that fails every lookup. No field holds a space, so
// that ": error: " stands in no warning.
std::string errors_of(const std::string &report) {
  std::vector<std::string> lines = split(report, '\n');
  lines.pop_back();  // after the last newline
  std::string errors;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i + 1 == lines.size() ||
        lines[i].find(": error: ") != std::string::npos) {
      errors += lines[i] + '\n';
    }
  }
  return errors;
}

// What a lookup and --why are asked and found: the arguments, the
// lookup's outcome, and the table as the checker and the load in process
// see it.
struct why_setting {
  const agreement_setup &setup;
  invocation how;
  std::string path;
  const outcome &report;
  const loaded_table &in_process;
};

// Where a line of --why's answer puts an entry of line and column: at its
// line alone when it is read from the line's start, else at the column
// where its piece of the line starts.
std::string answer_place(const why_setting &w, long line, long column) {
  return w.path + ":" + std::to_string(line) +
         (column > 1 ? ":" + std::to_string(column) : "") + ": ";
}

// The note that follows a line of the answer whose device holds a
// byte-order mark, at place, or nothing.
std::string mark_note(const std::string &place, const std::string &device) {
  return device.find(devices_byte_order_mark) == std::string::npos
             ? ""
             : place + "note: the device '" + escaped(device) +
                   "' holds a UTF-8 byte-order mark, which the lookup prints "
                   "but no terminal shows\n";
}

// What --why prints of query when the lookup answers with found: the
// answer, at the line of the entry that the load in process finds, then
// the first five later entries of the same system and port, which it
// shadows, and the count of the others.
std::string expected_answer(const why_setting &w,
                            const std::vector<std::string> &query,
                            const loaded_entry &answer, const outcome &found) {
  const std::string place = answer_place(w, answer.line, answer.column);
  std::string text =
      place + "answers: " + found.out + mark_note(place, answer.device);
  long shadowed = 0;
  for (const loaded_entry &e : w.in_process.entries) {
    // The answer is the first entry of its system and port.
    if (&e == &answer || e.fields != devices_field_count ||
        e.system != answer.system || e.port != answer.port) {
      continue;
    }
    if (++shadowed <= 5) {
      const std::string at = answer_place(w, e.line, e.column);
      text += at + "shadowed: " + e.device + " " + std::to_string(e.speed) +
              "\n" + mark_note(at, e.device);
    }
  }
  if (shadowed > 5) {
    text += w.path + ": note: and " + std::to_string(shadowed - 5) +
            (shadowed == 6 ? " more entry" : " more entries") + " of system " +
            shown_argument(query[0]) + " port " + shown_argument(query[1]) +
            ", shadowed\n";
  }
  return text;
}

// Whether why is what --why prints when no entry answers query: status 1,
// the line that says so, then notes alone, each of the table or of one of
// its lines.
bool explains_no_answer(const why_setting &w,
                        const std::vector<std::string> &query,
                        const outcome &why) {
  const std::string head = w.path + ": no entry answers system " +
                           shown_argument(query[0]) + " port " +
                           shown_argument(query[1]) + "\n";
  if (why.status != 1 || !why.err.empty() ||
      why.out.compare(0, head.size(), head) != 0) {
    return false;
  }
  std::vector<std::string> lines = split(why.out, '\n');
  lines.pop_back();  // after the last newline
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string &line = lines[i];
    const std::size_t note = line.find(": note: ");
    if (line.compare(0, w.path.size(), w.path) != 0 ||
        note == std::string::npos) {
      return false;
    }
    const std::string where = line.substr(w.path.size(), note - w.path.size());
    if (!where.empty() &&
        (where.size() < 2 || where[0] != ':' ||
         where.find_first_not_of("0123456789", 1) != std::string::npos)) {
      return false;
    }
  }
  return true;
}

// Where --why disagrees with the lookup of query, whose outcome is found:
// it answers as the lookup does, at the line of the load in process, with
// the entries that answer shadowed after it; it explains a lookup that
// finds nothing with notes; and a table that fails every lookup with the
// errors of the report. With piped, standard input given as - is explained
// alike.
std::string why_disagreement(const why_setting &w,
                             const std::vector<std::string> &query,
                             const outcome &found, bool piped) {
  const std::string asked = "--why " + query[0] + " " + query[1];
  const loaded_entry *answer =
      lookup_in_process(w.in_process, query[0], query[1]);
  if ((answer != nullptr) != (found.status == 0)) {
    return "the load in process and the lookup differ on " + asked + "\n" +
           shown("lookup", found);
  }
  invocation how = w.how;
  // The names go as they are, a leading '-' too, but for a name "--",
  // which follows the "--" that ends the options.
  how.args = {"--why"};
  if (query[0] == "--" || query[1] == "--") {
    how.args.emplace_back("--");
  }
  how.args.insert(how.args.end(), {query[0], query[1]});
  const outcome why = run_program(w.setup.checker, how);
  if (answer != nullptr) {
    const outcome expected{0, expected_answer(w, query, *answer, found), ""};
    if (!(why == expected)) {
      return asked + " answers otherwise than the lookup\n" +
             shown("why", why) + shown("lookup", found) +
             shown("expected", expected);
    }
  } else if (w.report.status == 0) {
    if (!explains_no_answer(w, query, why)) {
      return asked + " does not explain a lookup that finds nothing\n" +
             shown("why", why) + shown("lookup", found);
    }
  } else if (!(why == outcome{1, errors_of(w.report.out), ""})) {
    return asked + " does not report the errors\n" + shown("why", why) +
           shown("report", w.report);
  }
  if (!piped) {
    return "";
  }
  how.args.emplace_back("-");
  how.input = read_file(w.path).value_or("");
  const outcome from_stdin = run_program(w.setup.checker, how);
  outcome expected = why;
  expected.out = replace_all(why.out, w.path + ":", "<stdin>:");
  if (!(from_stdin == expected)) {
    return asked + " - differs on standard input\n" +
           shown("from stdin", from_stdin) + shown("expected", expected);
  }
  return "";
}

}  // namespace

loaded_table load_in_process(const std::string &table) {
  loaded_table loaded{{}, false};
  std::string content = table;
  // fmemopen refuses a size of 0; an empty table reads as the end at once.
  std::FILE *fp = content.empty() ? std::fopen("/dev/null", "r")
                                  : fmemopen(const_cast<char *>(content.data()),
                                             content.size(), "r");
  if (fp == nullptr) {
    std::perror("load_in_process");
    std::abort();
  }
  const std::vector<long> comments = comment_columns(table);
  // The split reads the buffer whole: its bytes past the text hold zeros.
  char line[devices_line_buffer] = {};
  util_position pos{};
  bool complete = true;
  while (devices_read_at(fp, line, &pos) == 0) {
    devices_field fields[devices_field_count];
    const int found = devices_split(line, fields);
    loaded_entry e{
        pos.line, pos.column, comments[static_cast<std::size_t>(pos.line - 1)],
        found,    "",         "",
        "",       0};
    std::string *texts[devices_text_fields] = {&e.device, &e.system, &e.port};
    for (int i = 0; i < found && i < devices_text_fields; ++i) {
      char stored[devices_line_size + devices_field_room];
      (void)devices_store_lower(stored, line, fields[i]);
      texts[i]->assign(stored, fields[i].size);
    }
    if (found == devices_field_count) {
      e.speed = devices_field_speed(line, fields[speed_field]);
    }
    complete = complete && found == devices_field_count;
    loaded.entries.push_back(e);
  }
  (void)std::fclose(fp);
  loaded.loads = complete && !loaded.entries.empty();
  return loaded;
}

const loaded_entry *lookup_in_process(const loaded_table &t,
                                      const std::string &system,
                                      const std::string &port) {
  if (!t.loads) {
    return nullptr;
  }
  std::string s = system;
  std::string p = port;
  (void)util_lcase(&s[0]);
  (void)util_lcase(&p[0]);
  for (const loaded_entry &e : t.entries) {
    if (e.system == s && e.port == p) {
      return &e;
    }
  }
  return nullptr;
}

std::string disagreement(const agreement_setup &setup, const std::string &table,
                         std::size_t *lookups) {
  const temp_dir home;
  write_devices(home.path, table);
  invocation how;
  how.home = home.path;
  how.env = setup.env;
  const outcome report = run_program(setup.checker, how);
  how.args = {"--list"};
  const outcome listing = run_program(setup.checker, how);
  how.args = unmatched_query;
  const outcome miss = run_program(setup.lookup, how);

  if (report.status != 0 && report.status != 1) {
    return shown("the checker could not check the table", report);
  }
  if (listing.status != report.status) {
    return shown("--list exits otherwise than the report", listing) +
           shown("report", report);
  }
  const std::string name = invoked_name(setup.lookup);
  const outcome loaded{1, "", name + ": failed\n"};
  const outcome silent{1, "", ""};
  if (!(miss == (report.status == 0 ? loaded : silent))) {
    return shown("the lookup of nothing", miss) + shown("report", report);
  }

  std::vector<listed> entries;
  if (!listing.out.empty()) {
    if (listing.out.back() != '\n') {
      return shown("--list ends without a newline", listing);
    }
    const std::string body = listing.out.substr(0, listing.out.size() - 1);
    for (const std::string &line : split(body, '\n')) {
      const std::vector<std::string> fields = split(line, '\t');
      listed e{};
      if (fields.size() != 5 || !unescape(fields[1], e.device) ||
          !unescape(fields[2], e.system) || !unescape(fields[3], e.port) ||
          fields[4].empty()) {
        return shown("a --list line is not five escaped fields", listing);
      }
      e.line = std::strtol(fields[0].c_str(), nullptr, 10);
      e.speed = fields[4];
      entries.push_back(e);
    }
  }
  const loaded_table in_process = load_in_process(table);
  if (in_process.loads != (report.status == 0)) {
    return std::string("the load in process ") +
           (in_process.loads ? "loads" : "fails") + "\n" +
           shown("report", report);
  }
  std::vector<const loaded_entry *> complete;
  for (const loaded_entry &e : in_process.entries) {
    if (e.fields == devices_field_count) {
      complete.push_back(&e);
    }
  }
  bool listed_alike = complete.size() == entries.size();
  for (std::size_t i = 0; listed_alike && i < complete.size(); ++i) {
    const loaded_entry &l = *complete[i];
    const listed &e = entries[i];
    listed_alike = l.line == e.line && l.device == e.device &&
                   l.system == e.system && l.port == e.port &&
                   std::to_string(l.speed) == e.speed;
  }
  if (!listed_alike) {
    return "the load in process has other entries than --list\n" +
           shown("listing", listing);
  }
  const why_setting why{setup, how, devices_path(home.path), report,
                        in_process};
  std::string differs =
      setup.why ? why_disagreement(why, unmatched_query, miss, true) : "";
  if (!differs.empty() || report.status != 0) {
    return differs;
  }

  std::multiset<long> warned =
      repeat_warnings(report.out, devices_path(home.path));
  const std::map<long, bool> long_line =
      long_lines(report.out, devices_path(home.path));
  std::set<std::pair<std::string, std::string>> seen;
  std::size_t looked_up = 0;
  long previous_line = 0;
  for (const listed &e : entries) {
    // With no error in the report, an entry read from the start of a long
    // line has all its fields, so it is listed first of its line.
    const auto long_it = long_line.find(e.line);
    const bool tail = long_it != long_line.end() &&
                      (!long_it->second || e.line == previous_line);
    previous_line = e.line;
    if (!seen.insert({e.system, e.port}).second) {
      const auto it = warned.find(e.line);
      if (tail && it == warned.end()) {
        continue;
      }
      if (it == warned.end()) {
        return "line " + std::to_string(e.line) +
               " repeats a system and port without a warning\n" +
               shown("report", report);
      }
      warned.erase(it);
      continue;
    }
    if (looked_up++ == setup.max_lookups) {
      continue;
    }
    how.args = {e.system, e.port};
    const outcome found = run_program(setup.lookup, how);
    if (lookups != nullptr) {
      ++*lookups;
    }
    const outcome expected{0, e.device + " " + e.speed + "\n", ""};
    const loaded_entry *answer =
        lookup_in_process(in_process, e.system, e.port);
    if (answer == nullptr || answer->line != e.line ||
        answer->device != e.device ||
        std::to_string(answer->speed) != e.speed) {
      return "the load in process answers otherwise for line " +
             std::to_string(e.line) + "'s entry\n" + shown("listing", listing);
    }
    if (!(found == expected)) {
      return "the lookup of line " + std::to_string(e.line) + "'s entry\n" +
             shown("got", found) + shown("expected", expected) +
             shown("listing", listing);
    }
    differs =
        setup.why ? why_disagreement(why, how.args, found, looked_up == 1) : "";
    if (!differs.empty()) {
      return differs + shown("listing", listing);
    }
  }
  // The system of one entry with the port of another, an entry asked for
  // in capitals, which the lookup folds, and the queries of the setup.
  std::vector<std::vector<std::string>> queries;
  if (setup.why && !entries.empty()) {
    std::string system = entries.front().system;
    std::string port = entries.front().port;
    (void)util_ucase(&system[0]);
    (void)util_ucase(&port[0]);
    queries = {{entries.front().system, entries.back().port}, {system, port}};
  }
  if (setup.why) {
    queries.insert(queries.end(), setup.queries.begin(), setup.queries.end());
  }
  for (const std::vector<std::string> &query : queries) {
    how.args = query;
    differs =
        why_disagreement(why, query, run_program(setup.lookup, how), false);
    if (!differs.empty()) {
      return differs + shown("listing", listing);
    }
  }
  if (!warned.empty()) {
    return "a repeat warning on line " + std::to_string(*warned.begin()) +
           " names no repeated entry\n" + shown("report", report);
  }
  return "";
}

std::string generated_table(std::uint32_t seed) {
  std::mt19937 rng(seed);
  const auto pick = [&rng](const std::vector<std::string> &from) {
    return from[std::uniform_int_distribution<std::size_t>(
        0, from.size() - 1)(rng)];
  };
  const auto chance = [&rng](int percent) {
    return std::uniform_int_distribution<int>(0, 99)(rng) < percent;
  };
  const std::vector<std::string> names = {
      "alpha", "Alpha", "ALPHA", "beta", "p1", "P1", "p2", "ttyS0", "gw-1",
      "a\\b", "x\x01y", "del\x7f", "caf\xc3\xa9",
      // A byte-order mark within a table, as two files put together give.
      "\xEF\xBB\xBFp1"};
  const std::vector<std::string> speeds = {"9600",
                                           "-5",
                                           "+7",
                                           "0",
                                           "007",
                                           "9k6",
                                           "fast",
                                           "99999999999999999999",
                                           "-99999999999999999999",
                                           "12\r",
                                           "0x10"};
  const std::vector<std::string> gaps = {" ", "   ", " ", "\t"};
  // Most tables hold only well-formed lines, so that lookups run.
  const bool hostile = chance(40);
  std::string table = chance(5) ? "\xEF\xBB\xBF" : "";
  const int lines = std::uniform_int_distribution<int>(0, 8)(rng);
  for (int i = 0; i < lines; ++i) {
    std::string line;
    const int kind = std::uniform_int_distribution<int>(0, 9)(rng);
    if (kind == 0) {
      line = "# " + pick(names);
    } else if (kind == 1 && hostile) {
      line = chance(50) ? "" : "\r";
    } else {
      const int fields = hostile && chance(20) ? chance(50) ? 2 : 3 : 4;
      line = chance(20) ? "  " : "";
      for (int f = 0; f < fields; ++f) {
        if (f > 0) {
          line += hostile ? pick(gaps) : " ";
        }
        line += f == 3 ? pick(speeds) : pick(names);
        if (f == 1 && chance(10)) {
          line += hostile ? "\t" + pick(names) : pick(names);
        }
      }
      if (chance(15)) {
        line += hostile && chance(30) ? "#note" : " # note";
      }
      if (chance(8)) {
        // Pushes the line past one piece: into a comment, or in spaces
        // followed by what becomes an entry of its own.
        line += chance(50)
                    ? " #" + std::string(130, 'c')
                    : std::string(130 - line.size() % 64, ' ') + pick(names) +
                          " " + pick(names) + " " + pick(names) + " 1";
      }
    }
    table += line + (hostile && chance(30) ? "\r\n" : "\n");
  }
  if (hostile && chance(20) && !table.empty()) {
    table.pop_back();  // a last line without its newline
  }
  return table;
}

std::string escaped(const std::string &text) {
  const std::string mark = devices_byte_order_mark;
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char byte = text[i];
    const auto c = static_cast<unsigned char>(byte);
    if (text.compare(i, mark.size(), mark) == 0) {
      out += "\\357\\273\\277";
      i += mark.size() - 1;
    } else if (c == '\t' || c == '\r' || c == '\\') {
      out += c == '\t' ? "\\t" : c == '\r' ? "\\r" : "\\\\";
    } else if (c < 0x20 || c == 0x7f) {
      const char octal[] = {'\\', static_cast<char>('0' + (c >> 6)),
                            static_cast<char>('0' + ((c >> 3) & 7)),
                            static_cast<char>('0' + (c & 7)), '\0'};
      out += octal;
    } else {
      out += byte;
    }
  }
  return out;
}

// Drives kova-devices-fault, the program linked with fault_shim.cpp: for
// each library call that can fail, fails its first, second, ... call until
// a run makes no such call, and checks every run's outcome, that the exit
// status is 0 or 1, and that the Devices file was closed once opened.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "devices_cases.h"
#include "program_case.h"
#include "run_program.h"

namespace {

const std::string program = KOVA_FAULT_PROGRAM;
const std::string checker = KOVA_CHECK_FAULT_PROGRAM;

// No run of the program makes more calls of one function than this.
constexpr int max_calls = 100;

// What the shim logged during one run.
struct fault_log {
  int opens = 0;
  int closes = 0;
  int faults = 0;
  int faults_after_seek = 0;
};

fault_log read_log(const std::string &path) {
  fault_log log;
  std::FILE *fp = std::fopen(path.c_str(), "r");
  if (fp == nullptr) {
    return log;
  }
  bool seen_seek = false;
  char line[16384];
  while (std::fgets(line, sizeof line, fp) != nullptr) {
    std::istringstream words(line);
    std::string event;
    words >> event;
    if (event == "open") {
      ++log.opens;
    } else if (event == "close") {
      ++log.closes;
    } else if (event == "seek") {
      seen_seek = true;
    } else if (event == "fault") {
      ++log.faults;
      log.faults_after_seek += seen_seek ? 1 : 0;
    }
  }
  (void)std::fclose(fp);
  return log;
}

// One run of the program with the shim, in the row's home, with the shim's
// settings in env and, with after, the filling pass reading that text.
struct shim_run {
  outcome result;
  fault_log log;
  outcome expected;  // the row's, expanded
  std::string home;  // KOVA_HOME of the run, for expanding other outcomes
};

shim_run run_with_shim(const program_case &row,
                       const std::vector<std::string> &env,
                       const std::string *after = nullptr,
                       const std::string &path = program) {
  staged_case staged = stage(path, row);
  const std::string log_path = staged.home.path + "/fault.log";
  staged.how.env.insert(staged.how.env.end(), env.begin(), env.end());
  staged.how.env.push_back("KOVA_FAULT_LOG=" + log_path);
  if (after != nullptr) {
    const std::string after_path = staged.home.path + "/after";
    write_file(after_path, *after);
    staged.how.env.push_back("KOVA_FAULT_REWRITE=" + after_path);
  }
  const outcome result = run_program(path, staged.how);
  return {result, read_log(log_path), staged.expected,
          staged.how.home.value_or("")};
}

outcome expanded(outcome o, const shim_run &run,
                 const std::string &path = program) {
  o.err = expand(o.err, invoked_name(path), run.home);
  return o;
}

bool skipped(const program_case &row) {
  return stage(program, row).skip.has_value();
}

const std::string table =
    "tty1 alpha p1 100\n# a spare line\n\ntty2 beta p2 200\n";

TEST(FaultTest, EveryFailingCallHasItsOutcome) {
  struct fault_case {
    const char *call;
    program_case run;  // the run, with its outcome when no call fails
    outcome faulted;   // when a call of `call` fails
    bool both_passes;  // faults must also hit the filling pass
  };
  const std::vector<std::string> beta = {"beta", "p2"};
  const outcome found = answer("tty2 200");
  // Without the variable the home is /usr/kova, absent on a test machine.
  setting without_usr_kova;
  without_usr_kova.unless_exists = "/usr/kova/etc/Devices";
  // A table of several block reads, whose first entry is the one looked
  // up: a read that fails after it, in either pass, still fails the load.
  std::string blocks = "tty1 alpha p1 100\n";
  for (int i = 0; i < 12000; ++i) {
    blocks += "tty" + std::to_string(i) + " s" + std::to_string(i) + " p 1\n";
  }
  const std::vector<fault_case> cases = {
      {"fopen", {"fopen", beta, table, found}, open_error(EACCES), false},
      {"fread_unlocked", {"fread_unlocked", beta, table, found}, silent, true},
      {"fread_unlocked",
       {"fread_unlocked, found in the first of several blocks",
        {"alpha", "p1"},
        blocks,
        answer("tty1 100")},
       silent,
       true},
      {"fseek", {"fseek", beta, table, found}, silent, false},
      {"calloc", {"calloc", beta, table, found}, silent, false},
      {"malloc", {"malloc", beta, table, found}, silent, false},
      // The program cannot act on a failed close of a file it has read.
      {"fclose", {"fclose", beta, table, found}, found, false},
      {"getenv",
       {"getenv", beta, table, found, without_usr_kova},
       open_error(ENOENT, "/usr/kova/etc/Devices"),
       false},
      // A path that cannot be composed is refused like one that is too long.
      {"snprintf",
       {"snprintf", beta, table, found},
       open_error(ENAMETOOLONG),
       false},
      {"printf", {"printf", beta, table, found}, write_error(EIO), false},
      {"fflush", {"fflush", beta, table, found}, write_error(ENOSPC), false},
      // A message that cannot be written still ends the run with status 1.
      {"perror",
       {"perror", beta, "", open_error(ENOENT), file_is(devices_file::none)},
       silent,
       false},
      {"fprintf", {"fprintf", {"beta", "p9"}, table, not_found}, silent, false},
  };
  for (const fault_case &row : cases) {
    if (skipped(row.run)) {
      continue;  // the faulted outcome would depend on the machine
    }
    for (const bool persistent : {false, true}) {
      int faults_after_seek = 0;
      int n = 1;
      for (; n <= max_calls; ++n) {
        SCOPED_TRACE(std::string(row.call) + " call " + std::to_string(n) +
                     (persistent ? " and later" : " only"));
        const shim_run run = run_with_shim(
            row.run,
            {std::string("KOVA_FAULT_CALL=") + row.call,
             "KOVA_FAULT_N=" + std::to_string(n),
             std::string("KOVA_FAULT_PERSISTENT=") + (persistent ? "1" : "0")});
        EXPECT_TRUE(run.result.status == 0 || run.result.status == 1)
            << run.result;
        EXPECT_EQ(run.log.closes, run.log.opens);
        if (run.log.faults == 0) {
          EXPECT_EQ(run.result, run.expected);
          break;
        }
        faults_after_seek += run.log.faults_after_seek;
        EXPECT_EQ(run.result, expanded(row.faulted, run));
      }
      EXPECT_GT(n, 1) << "no call of " << row.call
                      << " reached the shim: is it in the wrap list under "
                         "the name the objects call (nm -u)?";
      EXPECT_LE(n, max_calls) << row.call << " never stopped failing";
      if (row.both_passes) {
        EXPECT_GT(faults_after_seek, 0)
            << "no fault of " << row.call << " hit the filling pass";
      }
    }
  }
}

// Every lookup of the black-box tables, found, not found, empty or failed
// on a short entry, opens the Devices file once and closes it.
TEST(FaultTest, TheDevicesFileIsClosedOnEveryOutcome) {
  for (const auto &table :
       {finding_cases(), format_cases(), short_entry_cases(), speed_cases()}) {
    for (const program_case &row : table) {
      SCOPED_TRACE(row.name);
      const shim_run run = run_with_shim(row, {});
      EXPECT_EQ(run.result, run.expected);
      EXPECT_EQ(run.log.opens, 1);
      EXPECT_EQ(run.log.closes, 1);
    }
  }
}

TEST(FaultTest, ADevicesFileThatChangesBetweenThePasses) {
  struct change_case {
    program_case run;   // what the counting pass reads is the row's table
    std::string after;  // what the filling pass reads
  };
  const std::string before = "tty1 s1 p1 1\ntty2 s2 p2 2\n";
  // Shorter texts leave room in the text block for the added entry, so only
  // the count keeps it from being stored past the end of the table.
  const std::string grown = "t a b 1\nt c d 2\nt e f 3\n";
  // The first entry's texts still fit the block sized for the counted
  // entries; the second's would overrun it.
  const std::string longer = "tty1111 s1 p1 1\ntty2222222 s2 p2 2\n";
  const std::vector<change_case> cases = {
      {{"grown, a counted entry", {"c", "d"}, before, answer("t 2")}, grown},
      {{"grown, an entry past the count", {"e", "f"}, before, not_found},
       grown},
      {{"shrunk, a remaining entry", {"s1", "p1"}, before, answer("tty1 1")},
       "tty1 s1 p1 1\n"},
      {{"shrunk, a removed entry", {"s2", "p2"}, before, not_found},
       "tty1 s1 p1 1\n"},
      {{"longer fields, the entry that fits",
        {"s1", "p1"},
        before,
        answer("tty1111 1")},
       longer},
      {{"longer fields, the entry that does not fit",
        {"s2", "p2"},
        before,
        not_found},
       longer},
      {{"emptied", {"s1", "p1"}, before, silent}, ""},
      {{"only comments left", {"s1", "p1"}, before, silent}, "# gone\n"},
  };
  for (const change_case &row : cases) {
    SCOPED_TRACE(row.run.name);
    const shim_run run = run_with_shim(row.run, {}, &row.after);
    EXPECT_EQ(run.result, run.expected);
    EXPECT_EQ(run.log.opens, 1);
    EXPECT_EQ(run.log.closes, 1);
  }
}

// The checker's failing calls: a failed open, read, allocation or write
// ends the check with status 2 and a message, after no more than a part of
// the report, never with a report that passes for whole.
TEST(FaultTest, TheCheckerNeverPassesOffAFailureAsAReport) {
  struct checker_fault {
    const char *call;
    program_case run;  // the run, with its outcome when no call fails
    // When a call fails: its messages on stderr, with status 2 and no more
    // than a part of the report; or, when whole, the exact outcome.
    outcome faulted;
    bool whole = false;
  };
  // The second entry has two problems: a write that fails on the first
  // must not let the second through.
  const std::string problems =
      "tty1 alpha p1 9k6\ntty2 ALPHA P1 x\n# comment\ntty3 beta\n";
  // Enough keys for the checker's tables of them to grow more than once.
  std::string many;
  for (int i = 0; i < 5000; ++i) {
    many += "t s" + std::to_string(i) + " p 1\n";
  }
  const outcome report{1,
                       "{devices}:1:15: warning: speed '9k6' is not a plain "
                       "decimal integer: the lookup prints 9\n"
                       "{devices}:2:6: warning: system 'ALPHA' and port 'P1' "
                       "repeat line 1, which the lookup finds first: this "
                       "entry is never found\n"
                       "{devices}:2:15: warning: speed 'x' is not a plain "
                       "decimal integer: the lookup prints 0\n"
                       "{devices}:4: error: entry has no port field\n"
                       "{devices}: 3 entries, 1 error, 3 warnings: every "
                       "lookup fails\n",
                       ""};
  const outcome many_clean{0, "{devices}: 5000 entries, OK\n", ""};
  // Enough for the checker to make room for the keys of the whole file at
  // once, after 65536 entries, on lines long enough for the room it makes
  // to go beyond what it has.
  std::string more;
  for (int i = 0; i < 80000; ++i) {
    more += "ttyUSB0 system-" + std::to_string(i) + " console 115200\n";
  }
  const outcome more_clean{0, "{devices}: 80000 entries, OK\n", ""};
  outcome many_listed{0, "", ""};
  for (int i = 0; i < 5000; ++i) {
    many_listed.out +=
        std::to_string(i + 1) + "\tt\ts" + std::to_string(i) + "\tp\t1\n";
  }
  // The help and version as the checker prints them when nothing fails.
  invocation plain;
  plain.args = {"--help"};
  const outcome help = run_program(checker, plain);
  plain.args = {"--version"};
  const outcome version = run_program(checker, plain);
  ASSERT_EQ(help.status, 0);
  ASSERT_EQ(version.status, 0);
  const outcome no_memory{2, "", "{name}: {devices}: Cannot allocate memory\n"};
  // A table whose problems the check asks the repair about, which reads
  // each line it is asked of in memory.
  const std::string sheet = "ttyS0\talpha\tp1\t9600\nttyS1\talpha\tp2\t\n";
  const outcome sheet_report{
      1,
      "{devices}:1:6: error: entry has no system field: fields are separated "
      "by a tab, and only spaces separate fields; kova-devices-edit --fix "
      "repairs it\n"
      "{devices}:2:6: error: entry has no system field: fields are separated "
      "by a tab, and only spaces separate fields; after --fix the entry still "
      "has no speed field\n"
      "{devices}: 2 entries, 2 errors: every lookup fails\n",
      ""};
  // A first line that the repair reads with its marks and without, and
  // repairs without them: the records of the one outgrow the room of the
  // other.
  std::string many_marks;
  for (int i = 0; i < 35; ++i) {
    many_marks += "\xEF\xBB\xBF";
  }
  many_marks += "t\ta\tp\t1\n";
  const outcome many_marks_report{
      1,
      "{devices}:1:107: error: entry has no system field: fields are "
      "separated by a tab, and only spaces separate fields; kova-devices-edit "
      "--fix repairs it\n"
      "{devices}: 1 entry, 1 error: every lookup fails\n",
      ""};
  // An entry whose mark's removal is judged, then its key kept: memory
  // that runs out in the one is told of once, and not again by the other.
  const std::string marked = "\xEF\xBB\xBFtty1 a p 1\n";
  const outcome marked_report{
      0,
      "{devices}:1: warning: the file starts with a UTF-8 byte-order mark, "
      "which the lookup keeps at the start of the device 'tty1'; "
      "kova-devices-edit --fix repairs it\n"
      "{devices}: 1 entry, 1 warning\n",
      ""};
  // The outcome with its {name}, {home} and {devices} filled in.
  const auto expanded_all = [](outcome o, const shim_run &run) {
    const std::string name = invoked_name(checker);
    o.out = expand(o.out, name, run.home);
    o.err = expand(o.err, name, run.home);
    return o;
  };
  const std::vector<checker_fault> cases = {
      {"fopen",
       {"fopen", {}, problems, report},
       {2, "", "{name}: {devices}: Permission denied\n"}},
      {"fread_unlocked",
       {"fread_unlocked", {}, problems, report},
       {2, "", "{name}: {devices}: Input/output error\n"}},
      // A file whose kind and size are unknown may be longer than a table.
      {"fstat",
       {"fstat", {}, problems, report},
       {2, "", "{name}: {devices}: Input/output error\n"}},
      {"realloc", {"realloc", {}, many, many_clean}, no_memory},
      {"realloc",
       {"realloc of the room a repair is judged in", {}, sheet, sheet_report},
       no_memory},
      {"fmemopen",
       {"fmemopen of a line a repair is judged on", {}, sheet, sheet_report},
       no_memory},
      {"fgets_unlocked",
       {"fgets_unlocked of a line a repair is judged on",
        {},
        sheet,
        sheet_report},
       {2, "", "{name}: {devices}: Input/output error\n"}},
      {"realloc",
       {"realloc of the room a mark's removal is judged in",
        {},
        many_marks,
        many_marks_report},
       no_memory},
      {"fmemopen",
       {"fmemopen of a line a mark's removal is judged on",
        {},
        many_marks,
        many_marks_report},
       no_memory},
      {"realloc",
       {"realloc of the room of a judged entry's key",
        {},
        marked,
        marked_report},
       no_memory},
      {"posix_memalign", {"posix_memalign", {}, many, many_clean}, no_memory},
      {"posix_memalign",
       {"posix_memalign of room for the whole file", {}, more, more_clean},
       no_memory},
      // A table that cannot be rewound fails every lookup.
      {"fseek",
       {"fseek", {}, "tty1 a p 1\n", {0, "{devices}: 1 entry, OK\n", ""}},
       {1,
        "{devices}: error: the lookup reads the table twice, and this file "
        "cannot be rewound: Input/output error\n"
        "{devices}: 1 entry, 1 error: every lookup fails\n",
        ""},
       true},
      {"printf",
       {"printf", {}, problems, report},
       {2, "", "{name}: stdout: Input/output error\n"}},
      {"printf",
       {"printf in a listing",
        {"--list"},
        "t1 a p 1\nt2 b q 2\n",
        {0, "1\tt1\ta\tp\t1\n2\tt2\tb\tq\t2\n", ""}},
       {2, "", "{name}: stdout: Input/output error\n"}},
      {"printf",
       {"printf of the last problem",
        {},
        "",
        {1,
         "{devices}: error: the table has no entries\n"
         "{devices}: 0 entries, 1 error: every lookup fails\n",
         ""}},
       {2, "", "{name}: stdout: Input/output error\n"}},
      {"realloc",
       {"realloc in a listing", {"--list"}, many, many_listed},
       no_memory},
      {"printf",
       {"printf of the help", {"--help"}, "", help},
       {2, "", "{name}: stdout: Input/output error\n"}},
      {"printf",
       {"printf of the version", {"--version"}, "", version},
       {2, "", "{name}: stdout: Input/output error\n"}},
      {"fflush",
       {"fflush", {}, problems, report},
       {2, "", "{name}: stdout: No space left on device\n"}},
      // A message that cannot be written still ends the check with 2.
      {"fprintf",
       {"fprintf",
        {},
        "",
        {2, "", "{name}: {devices}: No such file or directory\n"},
        file_is(devices_file::none)},
       {2, "", ""}},
      // The checker cannot act on a failed close of a file it has read.
      {"fclose", {"fclose", {}, problems, report}, report, true},
  };
  for (const checker_fault &row : cases) {
    SCOPED_TRACE(row.run.name);
    for (const bool persistent : {false, true}) {
      int n = 1;
      for (; n <= max_calls; ++n) {
        SCOPED_TRACE("call " + std::to_string(n) +
                     (persistent ? " and later" : " only"));
        const shim_run run = run_with_shim(
            row.run,
            {std::string("KOVA_FAULT_CALL=") + row.call,
             "KOVA_FAULT_N=" + std::to_string(n),
             std::string("KOVA_FAULT_PERSISTENT=") + (persistent ? "1" : "0")},
            nullptr, checker);
        EXPECT_EQ(run.log.closes, run.log.opens);
        if (run.log.faults == 0) {
          EXPECT_EQ(run.result, run.expected);
          break;
        }
        const outcome faulted = expanded_all(row.faulted, run);
        if (row.whole) {
          EXPECT_EQ(run.result, faulted);
          continue;
        }
        EXPECT_EQ(run.result.status, 2) << run.result;
        EXPECT_EQ(run.result.err, faulted.err);
        // What was printed is where the whole report would begin, and
        // falls short of it.
        if (!run.expected.out.empty()) {
          EXPECT_LT(run.result.out.size(), run.expected.out.size());
        }
        EXPECT_EQ(
            run.expected.out.compare(0, run.result.out.size(), run.result.out),
            0)
            << run.result;
      }
      EXPECT_GT(n, 1) << "no call of " << row.call << " reached the shim";
      EXPECT_LE(n, max_calls) << row.call << " never stopped failing";
    }
  }
}

}  // namespace

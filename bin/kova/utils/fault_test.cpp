// Drives kova-devices-fault, the program linked with fault_shim.cpp: for
// each library call that can fail, fails its first, second, ... call until
// a run makes no such call, and checks every run's outcome, that the exit
// status is 0 or 1, and that the Devices file was closed once opened.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

const std::string program = KOVA_FAULT_PROGRAM;

// No run of the program makes more calls of one function than this.
constexpr int max_calls = 100;

outcome message(const std::string &text, int error) {
  return {1, "", text + ": " + std::strerror(error) + "\n"};
}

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

struct shim_run {
  outcome result;
  fault_log log;
};

// Runs the program in a fresh home holding content as its Devices file (no
// file when content is empty), with the shim's settings in env.
shim_run run_with_shim(const std::optional<std::string> &content,
                       const std::vector<std::string> &args,
                       std::vector<std::string> env,
                       std::string *devices_path = nullptr) {
  const temp_dir home;
  if (content) {
    write_devices(home.path, *content);
  }
  const std::string log_path = home.path + "/fault.log";
  env.push_back("KOVA_FAULT_LOG=" + log_path);
  invocation how;
  how.args = args;
  how.home = home.path;
  how.env = std::move(env);
  shim_run run{run_program(program, how), read_log(log_path)};
  if (devices_path != nullptr) {
    *devices_path = home.path + "/etc/Devices";
  }
  return run;
}

// Fills in "{name}", the name the program ran under, and "{path}", the path
// of its Devices file.
outcome expand(outcome expected, const std::string &path) {
  expected.err =
      replace_all(replace_all(expected.err, "{name}", invoked_name(program)),
                  "{path}", path);
  return expected;
}

const std::string table =
    "tty1 alpha p1 100\n# a spare line\n\ntty2 beta p2 200\n";

TEST(FaultTest, EveryFailingCallHasItsOutcome) {
  struct fault_case {
    const char *call;
    std::optional<std::string> content;
    const char *system;
    const char *port;
    outcome faulted;   // when a call of `call` fails
    outcome normal;    // when none does
    bool both_passes;  // faults must also hit the filling pass
  };
  const outcome found = answer("tty2 200");
  const outcome not_found{1, "", "{name}: failed\n"};
  const std::vector<fault_case> cases = {
      {"fopen", table, "beta", "p2", message("{path}", EACCES), found, false},
      {"fgets_unlocked", table, "beta", "p2", silent, found, true},
      {"fseek", table, "beta", "p2", silent, found, false},
      {"calloc", table, "beta", "p2", silent, found, false},
      {"malloc", table, "beta", "p2", silent, found, false},
      // The program cannot act on a failed close of a file it has read.
      {"fclose", table, "beta", "p2", found, found, false},
      // Without the variable the home is /usr/kova, absent on a test machine.
      {"getenv", table, "beta", "p2", message("/usr/kova/etc/Devices", ENOENT),
       found, false},
      // A path that cannot be composed is refused like one that is too long.
      {"snprintf", table, "beta", "p2", message("{path}", ENAMETOOLONG), found,
       false},
      {"printf", table, "beta", "p2", message("{name}: stdout", EIO), found,
       false},
      {"fflush", table, "beta", "p2", message("{name}: stdout", ENOSPC), found,
       false},
      // A message that cannot be written still ends the run with status 1.
      {"perror", std::nullopt, "beta", "p2", silent, message("{path}", ENOENT),
       false},
      {"fprintf", table, "beta", "p9", silent, not_found, false},
  };
  for (const fault_case &row : cases) {
    if (row.call == std::string("getenv") &&
        access("/usr/kova/etc/Devices", F_OK) == 0) {
      continue;  // the faulted outcome would depend on that file
    }
    for (const bool persistent : {false, true}) {
      int faults_after_seek = 0;
      int n = 1;
      for (; n <= max_calls; ++n) {
        SCOPED_TRACE(std::string(row.call) + " call " + std::to_string(n) +
                     (persistent ? " and later" : " only"));
        std::string path;
        const shim_run run = run_with_shim(
            row.content, {row.system, row.port},
            {std::string("KOVA_FAULT_CALL=") + row.call,
             "KOVA_FAULT_N=" + std::to_string(n),
             std::string("KOVA_FAULT_PERSISTENT=") + (persistent ? "1" : "0")},
            &path);
        EXPECT_TRUE(run.result.status == 0 || run.result.status == 1)
            << run.result;
        EXPECT_EQ(run.log.closes, run.log.opens);
        if (run.log.faults == 0) {
          EXPECT_EQ(run.result, expand(row.normal, path));
          break;
        }
        faults_after_seek += run.log.faults_after_seek;
        EXPECT_EQ(run.result, expand(row.faulted, path));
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

TEST(FaultTest, TheDevicesFileIsClosedOnEveryOutcome) {
  struct close_case {
    const char *name;
    std::string content;
    const char *port;
    outcome expected;
  };
  const std::vector<close_case> cases = {
      {"found", "tty1 alpha p1 100\n", "p1", answer("tty1 100")},
      {"not found", "tty1 alpha p1 100\n", "p2", {1, "", "{name}: failed\n"}},
      {"empty", "# nothing\n", "p1", silent},
      {"no system", "tty1 alpha p1 100\ntty2\n", "p1", silent},
      {"no port", "tty1 alpha p1 100\ntty2 alpha\n", "p1", silent},
      {"no speed", "tty1 alpha p1 100\ntty2 alpha p2\n", "p1", silent},
  };
  for (const close_case &row : cases) {
    SCOPED_TRACE(row.name);
    const shim_run run = run_with_shim(row.content, {"alpha", row.port}, {});
    EXPECT_EQ(run.result, expand(row.expected, ""));
    EXPECT_EQ(run.log.opens, 1);
    EXPECT_EQ(run.log.closes, 1);
  }
}

TEST(FaultTest, ADevicesFileThatChangesBetweenThePasses) {
  struct change_case {
    const char *name;
    std::string after;  // what the filling pass reads
    const char *system;
    const char *port;
    outcome expected;
  };
  // What the counting pass reads.
  const std::string before = "tty1 s1 p1 1\ntty2 s2 p2 2\n";
  // Shorter texts leave room in the text block for the added entry, so only
  // the count keeps it from being stored past the end of the table.
  const std::string grown = "t a b 1\nt c d 2\nt e f 3\n";
  // The first entry's texts still fit the block sized for the counted
  // entries; the second's would overrun it.
  const std::string longer = "tty1111 s1 p1 1\ntty2222222 s2 p2 2\n";
  const outcome failed{1, "", "{name}: failed\n"};
  const std::vector<change_case> cases = {
      {"grown, a counted entry", grown, "c", "d", answer("t 2")},
      {"grown, an entry past the count", grown, "e", "f", failed},
      {"shrunk, a remaining entry", "tty1 s1 p1 1\n", "s1", "p1",
       answer("tty1 1")},
      {"shrunk, a removed entry", "tty1 s1 p1 1\n", "s2", "p2", failed},
      {"longer fields, the entry that fits", longer, "s1", "p1",
       answer("tty1111 1")},
      {"longer fields, the entry that does not fit", longer, "s2", "p2",
       failed},
      {"emptied", "", "s1", "p1", silent},
      {"only comments left", "# gone\n", "s1", "p1", silent},
  };
  for (const change_case &row : cases) {
    SCOPED_TRACE(row.name);
    const temp_dir dir;
    const std::string after = dir.path + "/after";
    write_file(after, row.after);
    const shim_run run = run_with_shim(before, {row.system, row.port},
                                       {"KOVA_FAULT_REWRITE=" + after});
    EXPECT_EQ(run.result, expand(row.expected, ""));
    EXPECT_EQ(run.log.opens, 1);
    EXPECT_EQ(run.log.closes, 1);
  }
}

}  // namespace

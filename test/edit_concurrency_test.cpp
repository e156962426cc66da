// kova-devices-edit against the processes around it: lookups running while
// the table is installed again and again, a second change while one holds
// the lock, and an editor killed with SIGKILL while it waits for its editor
// and during an install. Every test counts what went wrong; none is timed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "devices_cases.h"
#include "program_case.h"
#include "run_program.h"

namespace {

const std::string lookup = KOVA_DEVICES_PROGRAM;
const std::string editor = KOVA_EDIT_PROGRAM;

// A table of filler entries with the entry looked up last, so that a
// lookup that reads the table cut short does not find it.
std::string table_answering(const std::string &device, const char *speed,
                            int fillers) {
  std::string text = "# device system port speed\n";
  for (int i = 0; i < fillers; ++i) {
    text += "tty" + std::to_string(i) + " host" + std::to_string(i) +
            " console 9600\n";
  }
  return text + device + " node05 console " + speed + "\n";
}

invocation install_from(const std::string &table, const std::string &source) {
  invocation how;
  how.args = {"-f", table, "-i", source};
  return how;
}

TEST(EditConcurrencyTest, LookupsDuringInstallsAnswerFromTheOldTableOrTheNew) {
  constexpr int installs = 300;
  constexpr int lookers = 3;
  temp_dir home;
  const std::string table = devices_path(home.path);
  const std::string a = home.path + "/a";
  const std::string b = home.path + "/b";
  write_file(a, table_answering("ttyA", "9600", 2000));
  write_file(b, table_answering("ttyB", "115200", 2000));
  write_devices(home.path, read_file(a).value_or(""));
  const outcome from_a = answer("ttya 9600");
  const outcome from_b = answer("ttyb 115200");

  std::atomic<bool> done{false};
  std::atomic<int> ready{0};
  std::atomic<long> lookups{0};
  std::atomic<long> wrong{0};
  std::mutex first_wrong_lock;
  std::optional<outcome> first_wrong;
  std::vector<std::thread> threads;
  for (int i = 0; i < lookers; ++i) {
    threads.emplace_back([&] {
      invocation how;
      how.args = {"node05", "console"};
      how.home = home.path;
      for (bool counted = false; !done;) {
        const outcome o = run_program(lookup, how);
        ++lookups;
        if (!(o == from_a) && !(o == from_b)) {
          ++wrong;
          const std::lock_guard<std::mutex> guard(first_wrong_lock);
          if (!first_wrong) {
            first_wrong = o;
          }
        }
        if (!counted) {
          counted = true;
          ++ready;
        }
      }
    });
  }
  // Every looker has run before the first install.
  while (ready < lookers) {
    std::this_thread::yield();
  }
  int failed_installs = 0;
  outcome last{0, "", ""};
  for (int i = 0; i < installs; ++i) {
    last = run_program(editor, install_from(table, i % 2 == 0 ? b : a));
    failed_installs += last.status == 0 ? 0 : 1;
  }
  done = true;
  for (std::thread &t : threads) {
    t.join();
  }
  std::printf("%ld lookups during %d installs\n", lookups.load(), installs);
  EXPECT_EQ(failed_installs, 0) << last;
  EXPECT_EQ(wrong, 0) << "the first wrong answer: "
                      << first_wrong.value_or(outcome{0, "", ""});
  EXPECT_EQ(read_file(table).value_or(""), read_file(a).value_or(""));
  EXPECT_EQ(dir_entries(home.path + "/etc"),
            (std::vector<std::string>{".Devices.lock", "Devices"}));
}

// An editor, the script, that says it runs by writing the shell's process
// id into the fifo ready, waits for a line from the fifo go, writes the
// new table into the copy and says it is done into the fifo done.
struct waiting_editor {
  explicit waiting_editor(const std::string &dir, const std::string &table)
      : script(dir + "/editor"),
        ready(dir + "/ready"),
        go(dir + "/go"),
        done(dir + "/done") {
    for (const std::string *fifo : {&ready, &go, &done}) {
      EXPECT_EQ(mkfifo(fifo->c_str(), 0600), 0) << *fifo;
    }
    write_file(script, "#!/bin/sh\neval \"copy=\\${$#}\"\necho $$ >'" + ready +
                           "'\nread line <'" + go + "'\ncat '" + table +
                           "' >\"$copy\"\necho done >'" + done + "'\n");
    EXPECT_EQ(chmod(script.c_str(), 0755), 0);
    // Held open for writing, so that the script's read waits for a line,
    // and ends if this process goes.
    go_fd = open(go.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(go_fd, 0);
  }
  ~waiting_editor() {
    if (go_fd >= 0) {
      (void)close(go_fd);
    }
  }
  waiting_editor(const waiting_editor &) = delete;
  waiting_editor &operator=(const waiting_editor &) = delete;

  // Waits until the script runs, and returns the process id it wrote.
  pid_t wait_ready() const { return std::stoi(read_file(ready).value_or("")); }
  // Lets the script go on, and waits until it has written the copy.
  void release() const {
    EXPECT_EQ(write(go_fd, "go\n", 3), 3);
    EXPECT_EQ(read_file(done).value_or(""), "done\n");
  }

  std::string script, ready, go, done;
  int go_fd = -1;
};

invocation editing(const std::string &table, const std::string &script) {
  invocation how;
  how.args = {"-f", table};
  how.env = {"VISUAL=" + script, "EDITOR=" + script};
  return how;
}

// A home whose table holds old_table, a source that holds new_table, and
// an editor that installs the source once it is let go.
struct held_edit {
  held_edit() : waiting(home.path, source) {
    write_devices(home.path, old_table);
    write_file(source, new_table);
  }
  const std::string old_table = "tty1 alpha p1 9600\n";
  const std::string new_table = "tty2 alpha p1 19200\n";
  temp_dir home;
  const std::string etc = home.path + "/etc";
  const std::string table = devices_path(home.path);
  const std::string source = home.path + "/new";
  const waiting_editor waiting;
};

TEST(EditConcurrencyTest, ASecondChangeWhileOneHoldsTheLockFailsAtOnce) {
  const held_edit h;

  outcome first{0, "", ""};
  std::thread holder(
      [&] { first = run_program(editor, editing(h.table, h.waiting.script)); });
  (void)h.waiting.wait_ready();
  // A second change of any kind, while the first waits for its editor; one
  // that waited for the lock would wait here for good.
  invocation fix;
  fix.args = {"-f", h.table, "--fix"};
  const std::string busy = invoked_name(editor) + ": " + h.table +
                           ": the table is being changed: another edit holds "
                           "the lock of " +
                           h.etc + "\n";
  for (const invocation &second :
       {install_from(h.table, h.source), fix, editing(h.table, "/bin/false")}) {
    SCOPED_TRACE(second.args.back());
    EXPECT_EQ(run_program(editor, second), (outcome{2, "", busy}));
  }
  h.waiting.release();
  holder.join();
  EXPECT_EQ(first, (outcome{0, h.table + ": 1 entry, OK\n", ""}));
  EXPECT_EQ(read_file(h.table).value_or(""), h.new_table);
}

// A dry run takes no lock: it makes none where there is none, and reads the
// table while another change holds it, as the table is then, whole, since
// a change replaces it by a rename. It leaves the other change's copy
// alone and unnamed, which is at work and no earlier edit's.
TEST(EditConcurrencyTest, ADryRunReadsTheTableWhileAChangeHoldsTheLock) {
  const held_edit h;
  invocation plan = install_from(h.table, h.source);
  plan.args.insert(plan.args.begin(), {"-n", "-d"});
  invocation fix;
  fix.args = {"-n", "-f", h.table, "--fix"};
  const outcome planned{0,
                        h.source +
                            ": 1 entry, OK\n"
                            "-alpha p1 tty1 9600\n+alpha p1 tty2 19200\n",
                        ""};
  const outcome checked{0, h.table + ": 1 entry, OK\n", ""};
  EXPECT_EQ(run_program(editor, plan), planned);
  EXPECT_EQ(run_program(editor, fix), checked);
  EXPECT_EQ(dir_entries(h.etc), std::vector<std::string>{"Devices"});

  outcome first{0, "", ""};
  std::thread holder(
      [&] { first = run_program(editor, editing(h.table, h.waiting.script)); });
  (void)h.waiting.wait_ready();
  const std::vector<std::string> during = dir_entries(h.etc);
  // Even a dry run told to wait for the lock waits for none.
  invocation waiting_plan = plan;
  waiting_plan.args.insert(waiting_plan.args.begin(), {"-w", "1000000000"});
  for (const invocation &dry : {plan, fix, waiting_plan}) {
    SCOPED_TRACE(dry.args.back());
    EXPECT_EQ(run_program(editor, dry),
              dry.args.back() == "--fix" ? checked : planned);
  }
  EXPECT_EQ(dir_entries(h.etc), during);
  h.waiting.release();
  holder.join();
  EXPECT_EQ(first, (outcome{0, h.table + ": 1 entry, OK\n", ""}));
  EXPECT_EQ(read_file(h.table).value_or(""), h.new_table);
}

TEST(EditConcurrencyTest, AnEditorKilledWhileItsEditorRunsLeavesTheLockFree) {
  const held_edit h;

  outcome killed{0, "", ""};
  std::atomic<pid_t> pid{0};
  invocation how = editing(h.table, h.waiting.script);
  how.started = &pid;
  std::thread holder([&] { killed = run_program(editor, how); });
  // Once the script runs, the editor waits for it, and its run has not
  // been waited for. The thread that started the editor may not yet have
  // stored its id, and a kill of 0 would reach this whole process group.
  (void)h.waiting.wait_ready();
  while (pid == 0) {
    std::this_thread::yield();
  }
  EXPECT_EQ(kill(pid, SIGKILL), 0);
  // The script outlives the editor, and holds the run's output open: once
  // it is done, nothing of the killed run is still at work.
  h.waiting.release();
  holder.join();
  EXPECT_EQ(killed.status, -SIGKILL) << killed;
  EXPECT_EQ(read_file(h.table).value_or(""), h.old_table);
  // The next change starts, installs, and names the copy that the killed
  // one left.
  const std::vector<std::string> left = dir_entries(h.etc);
  ASSERT_EQ(left.size(), 3U);
  EXPECT_EQ(left[0], ".Devices.lock");
  EXPECT_EQ(run_program(editor, install_from(h.table, h.source)),
            (outcome{0, h.source + ": 1 entry, OK\n",
                     invoked_name(editor) + ": " + h.table +
                         ": the copy of an earlier edit is kept in " + h.etc +
                         "/" + left[2] + "\n"}));
  EXPECT_EQ(read_file(h.table).value_or(""), h.new_table);
}

TEST(EditConcurrencyTest, AnInstallKilledAtAnyMomentLeavesAWholeTable) {
  constexpr int kills = 30;
  const std::string old_table = table_answering("ttyA", "9600", 10);
  const std::string new_table = table_answering("ttyB", "115200", 100000);
  // How long one install takes, to spread the kills over it; the checks
  // below do not depend on where they land.
  long long whole_ns = 0;
  {
    temp_dir home;
    write_devices(home.path, old_table);
    const pipe_file pipe(home.path + "/pipe", new_table);
    invocation how = install_from(devices_path(home.path), "-");
    how.input_file = pipe.path;
    run_cost cost{};
    ASSERT_EQ(run_program(editor, how, &cost).status, 0);
    ASSERT_EQ(read_file(devices_path(home.path)).value_or(""), new_table);
    whole_ns = cost.wall_ns;
  }
  std::mt19937 random(16);
  std::uniform_int_distribution<long long> moment(0, whole_ns * 5 / 4);
  int old_left = 0;
  int new_left = 0;
  int broken = 0;
  int locked = 0;
  int files_left = 0;
  for (int i = 0; i < kills; ++i) {
    SCOPED_TRACE("kill " + std::to_string(i));
    temp_dir home;
    const std::string table = devices_path(home.path);
    write_devices(home.path, old_table);
    const pipe_file pipe(home.path + "/pipe", new_table);
    invocation how = install_from(table, "-");
    how.input_file = pipe.path;
    how.kill_after_ns = moment(random);
    const outcome result = run_program(editor, how);
    EXPECT_TRUE(result.status == 0 || result.status == -SIGKILL) << result;
    const std::string now = read_file(table).value_or("");
    old_left += now == old_table ? 1 : 0;
    new_left += now == new_table ? 1 : 0;
    broken += now != old_table && now != new_table ? 1 : 0;
    // A file the killed run was writing may stay, but the next change
    // starts and installs whole.
    files_left += static_cast<int>(dir_entries(home.path + "/etc").size()) - 1;
    const std::string small = home.path + "/small";
    write_file(small, old_table);
    const outcome next = run_program(editor, install_from(table, small));
    locked += next.status == 0 ? 0 : 1;
    EXPECT_EQ(read_file(table).value_or(""), old_table);
    // And it removes what the killed one left, but for the lock.
    EXPECT_EQ(dir_entries(home.path + "/etc"),
              (std::vector<std::string>{".Devices.lock", "Devices"}));
  }
  std::printf(
      "%d kills: the old table left %d times, the new one %d; %d "
      "files of killed installs left\n",
      kills, old_left, new_left, files_left);
  EXPECT_EQ(broken, 0);
  EXPECT_EQ(locked, 0);
}

}  // namespace

// The editor run as root on ground that another user prepared: links in a
// sticky directory, a directory of theirs on the way, a lock they hold, a
// pipe or a device in the table's place, a directory's default access
// control list, a link turned elsewhere during an edit, files at the names
// the editor gives its own. Each row prepares what that user could, runs
// the editor, and checks its exact outcome and that nothing it should not
// touch was touched. The rows that need a second user are skipped, saying
// why, where no file can be given away (as root in a user namespace that
// maps no other ids).

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "program_case.h"
#include "run_program.h"

namespace {

const std::string program = KOVA_EDIT_PROGRAM;

// The other user, who owns what they planted.
constexpr uid_t other = 1234;
// The user and group ids differ so that a message can be seen to name the right one. The expected
// messages spell out 1234, 1235 and 5678, and so do the lists that grouped writes, so a change of
// either constant has to be made there too.
constexpr gid_t other_group = 5678;

// Table and source hold one entry each and differ, so a row can tell from the contents alone which
// of them is in place. An edit appends a third entry to the table's own, which is why edits report
// 2 entries and installs of the source 1 entry.
const std::string table = "tty1 alpha p1 9600\n";
const std::string source = "tty2 beta p2 19200\n";
const std::string secret = "root's own\n";

// Why a step of a row's preparation failed, or none.
using ready = std::optional<std::string>;

// Reads errno, so it has to be called straight after the call that failed, before anything else
// can set it.
ready fails(const std::string &what) {
  return what + ": " + std::strerror(errno);
}

// The mode given to mkdir is cut by the process's umask, so chmod sets it again in full. Under a
// umask of 022, 01777 would otherwise become 01755, a sticky directory that others may not write,
// which is a different case with a different outcome.
ready make_dir(const std::string &path, mode_t mode) {
  if (mkdir(path.c_str(), mode) != 0 || chmod(path.c_str(), mode) != 0) {
    return fails("mkdir " + path);
  }
  return std::nullopt;
}

// Uses lchown so that a link itself changes hands. With chown, giving away the link to
// ../private/important would give away root's file behind it and leave the link root's.
ready give(const std::string &path) {
  if (lchown(path.c_str(), other, other_group) != 0) {
    return fails("chown " + path);
  }
  return std::nullopt;
}

// The target is stored as text and not looked up, so it may name nothing. A relative one is read
// from the directory that holds the link, not from the working directory.
ready link_to(const std::string &target, const std::string &path) {
  if (symlink(target.c_str(), path.c_str()) != 0) {
    return fails("ln -s " + path);
  }
  return std::nullopt;
}

// The home's etc holding the table, root's, with the source beside it;
// then, in a directory of root's own, "private", a file only root may
// read. The home may be walked by anyone.
ready plain_home(const std::string &home) {
  write_devices(home, table);
  write_file(home + "/source", source);
  // The rows that run the program as nobody have to pass through the home to reach the table and
  // the source.
  if (chmod(home.c_str(), 0755) != 0) {
    return fails("chmod " + home);
  }
  // A ready that holds a value is a failure, so this branch is taken when the step did not work,
  // and the reason goes up to run_rows, which skips the row.
  if (ready r = make_dir(home + "/private", 0700)) {
    return r;
  }
  write_file(home + "/private/important", secret);
  return std::nullopt;
}

// A sticky directory that anyone may write, "sticky", and in it a link
// Devices to target, planted by the other user unless root's.
ready sticky_link(const std::string &home, const std::string &target,
                  bool planted) {
  if (ready r = plain_home(home)) {
    return r;
  }
  if (ready r = make_dir(home + "/sticky", 01777)) {
    return r;
  }
  if (ready r = link_to(target, home + "/sticky/Devices")) {
    return r;
  }
  // Only the link is given away. The sticky directory stays root's, so the link's owner is neither
  // the caller nor the directory's owner, which is the combination that the refusing rows need.
  return planted ? give(home + "/sticky/Devices") : std::nullopt;
}

// "anc/etc/Devices", anc the other user's; the table theirs too when
// theirs, and then etc as well.
ready their_ancestor(const std::string &home, bool theirs) {
  if (ready r = plain_home(home)) {
    return r;
  }
  // Each directory comes after the one above it, as mkdir makes a single level. The empty victim
  // is where a row turns the path during an edit, so anything found in it later was written
  // through the turned path.
  for (const char *dir : {"/anc", "/anc/etc", "/victim"}) {
    if (ready r = make_dir(home + dir, 0755)) {
      return r;
    }
  }
  write_file(home + "/anc/etc/Devices", table);
  // Owning anc alone is enough to rename or replace etc inside it, although etc and the table in
  // it are still root's.
  if (ready r = give(home + "/anc")) {
    return r;
  }
  // With these given too, everything from anc down belongs to the table's owner, who could change
  // the table anyway, so the program is expected to go on rather than refuse.
  if (theirs) {
    for (const char *file : {"/anc/etc", "/anc/etc/Devices"}) {
      if (ready r = give(home + file)) {
        return r;
      }
    }
  }
  return std::nullopt;
}

// An access control list as the system keeps it: a version, then entries
// of a tag, permissions and an id. This one, a directory's default, gives
// the other user, by id, the right to read every new file.
std::string default_list() {
  constexpr std::uint32_t version = 2;
  // Fills the id of the entries that name nobody in particular: owner, group, mask and others.
  constexpr std::uint32_t no_id = 0xffffffff;
  // Two fields of 2 bytes and one of 4 leave no padding, so the 8 bytes of an entry can be copied
  // out as they lie in memory. A field added or widened would break the layout that the system
  // reads.
  struct entry {
    std::uint16_t tag;
    std::uint16_t permissions;
    std::uint32_t id;
  };
  // The system accepts the entries only in this order, and wants a mask as soon as one entry names
  // a user. Permissions are the usual bits: 6 is read and write, 4 is read, 0 is nothing.
  const entry entries[] = {{0x01, 6, no_id},   // the owner
                           {0x02, 4, other},   // the other user
                           {0x04, 4, no_id},   // the group
                           {0x10, 4, no_id},   // the mask
                           {0x20, 0, no_id}};  // others
  std::string list(reinterpret_cast<const char *>(&version), sizeof version);
  // The result is 4 bytes of version and five entries of 8, 44 bytes in all, with zero bytes among
  // them; it has to be passed on with its size and not as a C string.
  for (const entry &e : entries) {
    list.append(reinterpret_cast<const char *>(&e), sizeof e);
  }
  return list;
}

// The editor that each row's edits run: it appends an entry to the copy,
// logs its arguments, then does what the row's attacker does meanwhile.
void write_editor(const std::string &home, const std::string &meanwhile) {
  const std::string path = home + "/editor";
  // The entry is appended before meanwhile runs, so the copy already differs from the table when
  // the row's interference happens. The script ends with the status of its last command, so a
  // meanwhile that fails makes the editor as a whole fail. Its arguments go on one line of calls,
  // which some checks read back.
  write_file(path, "#!/bin/sh\nprintf '%s\\n' \"$*\" >>\"" + home +
                       "/calls\"\nprintf 'tty3 gamma p3 1\\n' >>\"$1\"\n" +
                       meanwhile + "\n");
  ASSERT_EQ(chmod(path.c_str(), 0755), 0) << path;
}

// A row: what the other user prepares in the home, and may do during the
// edit; the command line; the exact outcome, with {home} for the home,
// {name} for the program's name and each edited copy's random part as
// XXXXXX; and what must hold after.
struct hostile_case {
  const char *name;
  // A plain function pointer, so a row's lambda can capture nothing: it works from home and the
  // constants at file scope. Failure is returned and not asserted, since run_rows treats it as a
  // reason to skip.
  ready (*prepare)(const std::string &home);
  std::vector<std::string> args;
  outcome expected;
  // Called after the outcome is compared, even if that comparison failed, so a row reports both a
  // wrong message and a wrongly touched file.
  void (*check)(const std::string &home);
  std::string meanwhile = "";            // the editor's attack, for an edit
  // When true, run_rows first asks cannot_give_away and skips the row if it gives a reason. The
  // rows run as nobody set it to false, because their tests make a check of their own before any
  // row starts.
  bool second_user = true;               // the row gives files away
  std::vector<std::string> prefix = {};  // a command the program runs under
};

// Replaces the six characters after each marker, whatever they are. A planted Devices.edit-BBBBBB
// therefore also reads Devices.edit-XXXXXX in a message, and a check that cares about that very
// file has to open it by its real name.
std::string masked_copies(std::string text) {
  const std::string marker = "Devices.edit-";
  for (std::size_t at = text.find(marker); at != std::string::npos;
       at = text.find(marker, at + 1)) {
    // The marker has 13 characters, so a match at position 0 needs a text of at least 19. A
    // shorter tail is left as it is, which keeps replace within the text and lets a cut-off name
    // show up as a mismatch.
    if (text.size() >= at + marker.size() + 6) {
      text.replace(at + marker.size(), 6, "XXXXXX");
    }
  }
  return text;
}

// Takes each row through the same steps: a new home, the row's preparation, the editor script, the
// run, the comparison and the row's check. Rows share nothing in the home, but lists of users
// mounted by grouped outlast their row.
void run_rows(const std::vector<hostile_case> &rows) {
  for (const hostile_case &row : rows) {
    SCOPED_TRACE(row.name);
    if (row.second_user) {
      if (const auto why = cannot_give_away(other, other_group)) {
        std::cout << "skipped \"" << row.name << "\": no second user: " << *why
                  << '\n';
        // Goes on to the next row, where GTEST_SKIP would leave the function and drop the
        // remaining rows as well.
        continue;
      }
    }
    const temp_dir home;
    // A preparation that fails skips the row and does not fail the test, since some systems lack
    // device nodes, access control lists or mounts. A mistake in a prepare function therefore
    // shows only as a line of output.
    if (const ready why = row.prepare(home.path)) {
      std::cout << "skipped \"" << row.name << "\": " << *why << '\n';
      continue;
    }
    // The shell text of meanwhile names files by {home}, which has to become the real path before
    // the script is written, because the shell would take the braces literally.
    write_editor(home.path, expand(row.meanwhile, "", home.path));
    invocation how;
    how.home = home.path;
    for (const std::string &arg : row.args) {
      how.args.push_back(expand(arg, "", home.path));
    }
    for (const std::string &word : row.prefix) {
      how.prefix.push_back(expand(word, "", home.path));
    }
    how.env = {"VISUAL=" + home.path + "/editor", "EDITOR"};
    // Asked only once the arguments and the prefix are in place, since the name is worked out from
    // the whole invocation.
    const std::string name = invoked_name(program, how);
    outcome got = run_program(program, how);
    // The real home is turned back into {home}, so that the expected text can be the same for
    // every run even though each row has a directory of its own.
    got.out = masked_copies(replace_all(got.out, home.path, "{home}"));
    got.err = masked_copies(replace_all(got.err, home.path, "{home}"));
    outcome want = row.expected;
    // Only the expected errors have {name} filled in; a row that put it in its expected output
    // would never match.
    want.err = replace_all(want.err, "{name}", name);
    EXPECT_EQ(got, want);
    row.check(home.path);
  }
}

// What a file holds, or "(none)".
std::string held(const std::string &path) {
  return read_file(path).value_or("(none)");
}

// Looks at the name itself with lstat, so a link counts as a link and a pipe is not opened, which
// could block. Zero, for a name that is not there, equals none of the kinds compared with.
mode_t kind_of(const std::string &path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

// The names beside the table, the lock and any edited copy masked.
std::vector<std::string> masked_entries(const std::string &dir) {
  std::vector<std::string> names;
  for (const std::string &entry : dir_entries(dir)) {
    names.push_back(masked_copies(entry));
  }
  return names;
}

// Why root's group, gid 0, has members here other than root, by its list
// or as their own group, or null when it has none.
const char *others_in_root_group() {
  const group *g = getgrgid(0);
  if (g == nullptr) {
    return "group 0 has no entry here";
  }
  // A listed name with no user entry counts as another member, since nothing shows that it is
  // root. A listed user is judged by id, so a second name for uid 0 is still root.
  for (char *const *name = g->gr_mem; *name != nullptr; ++name) {
    const passwd *user = getpwnam(*name);
    if (user == nullptr || user->pw_uid != 0) {
      return "group 0 has members other than root here";
    }
  }
  // The group's own list leaves out users who have the group only through their user entry, so all
  // users have to be gone through as well. For a user with uid 1000 and gid 0, only this second
  // pass finds them.
  setpwent();
  const char *why = nullptr;
  // Runs to the end of the list even after a match; the reason is a string literal, so it stays
  // valid once endpwent has closed the list.
  for (const passwd *user = getpwent(); user != nullptr; user = getpwent()) {
    if (user->pw_gid == 0 && user->pw_uid != 0) {
      why = "a user other than root has group 0 as their own here";
    }
  }
  endpwent();
  return why;
}

void root_file_untouched(const std::string &home) {
  EXPECT_EQ(held(home + "/private/important"), secret);
  // The listing shows what the contents cannot: a lock, a copy or a newly made table beside the
  // file would each be one more name.
  EXPECT_EQ(dir_entries(home + "/private"),
            std::vector<std::string>{"important"});
}

// The rule is the one Linux applies to protected links: in a sticky directory that anyone may
// write, a link is followed only if it belongs to the caller or to the directory's owner. The
// three rows change the link's owner and whether its target exists.
TEST(EditHostileTest, FollowsOnlyTheLinksTheSystemWouldFollow) {
  run_rows({
      {"another user's link in a sticky directory is not followed",
       [](const std::string &home) {
         return sticky_link(home, "../private/important", true);
       },
       {"-f", "{home}/sticky/Devices", "-i", "{home}/source"},
       {2, "",
        "{name}: {home}/sticky/Devices: refused: the link "
        "{home}/sticky/Devices belongs to user 1234, neither the caller nor "
        "the owner of its sticky directory, and is not followed\n"},
       [](const std::string &home) {
         root_file_untouched(home);
         // Only the link is left here, so the refusal came before any lock or new table was put
         // beside it.
         EXPECT_EQ(dir_entries(home + "/sticky"),
                   std::vector<std::string>{"Devices"});
       }},
      {"nor one that names no file, which root would make",
       [](const std::string &home) {
         // The target does not exist. Following the link would make the file made in private,
         // which root_file_untouched would then find in its listing.
         return sticky_link(home, "../private/made", true);
       },
       {"-f", "{home}/sticky/Devices", "-i", "{home}/source"},
       {2, "",
        "{name}: {home}/sticky/Devices: refused: the link "
        "{home}/sticky/Devices belongs to user 1234, neither the caller nor "
        "the owner of its sticky directory, and is not followed\n"},
       root_file_untouched},
      {"root's own link there is followed, and the install goes to its file",
       [](const std::string &home) {
         // The caller is root and so are the owners of the link and of the directory, so the rule
         // lets the link through.
         return sticky_link(home, "../private/important", false);
       },
       {"-f", "{home}/sticky/Devices", "-i", "{home}/source"},
       {0, "{home}/source: 1 entry, OK\n", ""},
       [](const std::string &home) {
         // The new contents are at the link's target while the name in sticky is still a link: the
         // install replaced the file and not the link that leads to it.
         EXPECT_EQ(held(home + "/private/important"), source);
         EXPECT_EQ(kind_of(home + "/sticky/Devices"),
                   static_cast<mode_t>(S_IFLNK));
       },
       "",
       false},
  });
}

TEST(EditHostileTest, RefusesAPathThatAnotherUserCouldTurn) {
  run_rows({
      {"a directory of another user's above root's table",
       [](const std::string &home) { return their_ancestor(home, false); },
       {"-f", "{home}/anc/etc/Devices", "-i", "{home}/source"},
       {2, "",
        "{name}: {home}/anc/etc/Devices: refused: {home}/anc can be written "
        "by user 1234, who could put another file in the table's place\n"},
       [](const std::string &home) {
         EXPECT_EQ(held(home + "/anc/etc/Devices"), table);
         // A directory with nothing but the table shows that the refusal came before a lock was
         // made.
         EXPECT_EQ(dir_entries(home + "/anc/etc"),
                   std::vector<std::string>{"Devices"});
       }},
      {"a directory that every user may write, without the sticky bit",
       [](const std::string &home) {
         if (ready r = plain_home(home)) {
           return r;
         }
         // The directory still belongs to root; the mode alone is what lets anyone replace the
         // table, so no second user is needed here.
         return chmod((home + "/etc").c_str(), 0777) == 0 ? ready{}
                                                          : fails("chmod etc");
       },
       {"-i", "{home}/source"},
       {2, "",
        "{name}: {home}/etc/Devices: refused: {home}/etc can be written by "
        "every user and has no sticky bit, so anyone could put another file "
        "in the table's place\n"},
       [](const std::string &home) {
         EXPECT_EQ(held(home + "/etc/Devices"), table);
       },
       "",
       false},
      {"a directory that a group of no entry may write, without the sticky "
       "bit",
       [](const std::string &home) {
         if (ready r = plain_home(home)) {
           return r;
         }
         const std::string etc = home + "/etc";
         // Mode 0775 shuts out everyone but root and the group, so the group is the only ground
         // for a refusal.
         return chown(etc.c_str(), 0, other_group) == 0 &&
                        chmod(etc.c_str(), 0775) == 0
                    ? ready{}
                    : fails("chgrp etc");
       },
       {"-i", "{home}/source"},
       {2, "",
        "{name}: {home}/etc/Devices: refused: {home}/etc can be written by "
        "group 5678 and has no sticky bit, so its members could put another "
        "file in the table's place\n"},
       [](const std::string &home) {
         EXPECT_EQ(held(home + "/etc/Devices"), table);
       }},
      {"a directory that only root's group may write",
       [](const std::string &home) {
         // The outcome depends on the accounts of the machine the test runs on. Where group 0 has
         // another member, refusing would be right, so the row is skipped with that reason.
         if (const char *why = others_in_root_group()) {
           return ready{why};
         }
         if (ready r = plain_home(home)) {
           return r;
         }
         const std::string etc = home + "/etc";
         // The group is set outright because a new directory may take its group from the directory
         // above it.
         return chown(etc.c_str(), 0, 0) == 0 && chmod(etc.c_str(), 0775) == 0
                    ? ready{}
                    : fails("chgrp etc");
       },
       {"-i", "{home}/source"},
       {0, "{home}/source: 1 entry, OK\n", ""},
       [](const std::string &home) {
         EXPECT_EQ(held(home + "/etc/Devices"), source);
       },
       "",
       false},
      {"the table of the user who owns the directories, which they swap "
       "during the edit",
       [](const std::string &home) { return their_ancestor(home, true); },
       {"-f", "{home}/anc/etc/Devices"},
       {1, "{home}/anc/etc/Devices: 2 entries, OK\n",
        "{name}: {home}/anc/etc/Devices: the table was changed by someone "
        "else since it was read: nothing installed\n"
        "{name}: {home}/anc/etc/Devices: not installed; the edited copy is "
        "kept in {home}/anc/etc/Devices.edit-XXXXXX\n"},
       [](const std::string &home) {
         // Nothing reached the directory the path was turned to, and the
         // edit stayed in the copy, in the directory held.
         EXPECT_EQ(dir_entries(home + "/victim"), std::vector<std::string>{});
         // The directory that was etc when the edit began is now etc.old. It still holds the old
         // table, so the edit was neither installed there nor lost.
         EXPECT_EQ(held(home + "/anc/etc.old/Devices"), table);
         EXPECT_EQ(masked_entries(home + "/anc/etc.old"),
                   (std::vector<std::string>{".Devices.lock", "Devices",
                                             "Devices.edit-XXXXXX"}));
         // The editor was given the copy through the directory held, which
         // no rename can move.
         const std::string calls = held(home + "/calls");
         // With a start position of 0, rfind can match only at the very beginning, so the result 0
         // means that the logged path starts with /proc/.
         EXPECT_EQ(calls.rfind("/proc/", 0), 0U) << calls;
       },
       "mv \"{home}/anc/etc\" \"{home}/anc/etc.old\" && "
       "ln -s ../victim \"{home}/anc/etc\""},
  });
}

TEST(EditHostileTest, KeepsTheTableToFilesAndLocksOfItsOwn) {
  run_rows({
      {"a device in the table's place is not replaced",
       [](const std::string &home) {
         if (ready r = plain_home(home)) {
           return r;
         }
         const std::string devices = home + "/etc/Devices";
         // The table made by plain_home has to go first, as mknod does not replace a name that
         // exists.
         if (unlink(devices.c_str()) != 0 ||
             mknod(devices.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
           return fails("mknod " + devices);
         }
         // A lambda's return statements must all deduce the same type, so success is written
         // ready{} here and not std::nullopt, as the named functions can.
         return ready{};
       },
       {"-i", "{home}/source"},
       {2, "", "{name}: {home}/etc/Devices: not a regular file\n"},
       [](const std::string &home) {
         EXPECT_EQ(kind_of(home + "/etc/Devices"),
                   static_cast<mode_t>(S_IFCHR));
       },
       "",
       false},
      {"a pipe another user put there is refused at once, never waited on",
       [](const std::string &home) {
         if (ready r = plain_home(home)) {
           return r;
         }
         const std::string devices = home + "/etc/Devices";
         if (unlink(devices.c_str()) != 0 ||
             mkfifo(devices.c_str(), 0666) != 0) {
           return fails("mkfifo " + devices);
         }
         // Opening a pipe to read normally blocks until someone opens it to write, and nobody does
         // here. A program that opened it in the ordinary way would hang and the row would not
         // finish.
         return give(devices);
       },
       {"--fix"},
       {2, "", "{name}: {home}/etc/Devices: not a regular file\n"},
       [](const std::string &home) {
         EXPECT_EQ(kind_of(home + "/etc/Devices"),
                   static_cast<mode_t>(S_IFIFO));
       }},
      {"a device as the source is not read",
       plain_home,
       {"-i", "/dev/zero"},
       {2, "", "{name}: /dev/zero: not a regular file, pipe or terminal\n"},
       [](const std::string &home) {
         // Reading /dev/zero never reaches an end, so the source has to be turned down by its kind
         // before it is read.
         EXPECT_EQ(held(home + "/etc/Devices"), table);
       },
       "",
       false},
      {"a block device as the source is not read",
       [](const std::string &home) {
         if (ready r = plain_home(home)) {
           return r;
         }
         // A node can be made without any device behind it, so the row does not depend on the
         // machine having one.
         return mknod((home + "/block").c_str(), S_IFBLK | 0600,
                      makedev(7, 0)) == 0
                    ? ready{}
                    : fails("mknod block");
       },
       {"-i", "{home}/block"},
       {2, "", "{name}: {home}/block: not a regular file, pipe or terminal\n"},
       [](const std::string &home) {
         EXPECT_EQ(held(home + "/etc/Devices"), table);
       },
       "",
       false},
      {"another user's file at a new table's name is left alone",
       [](const std::string &home) {
         if (ready r = plain_home(home)) {
           return r;
         }
         write_file(home + "/etc/.Devices.new-AAAAAA", "theirs\n");
         // The name has the form of the program's own new tables, but the owner is neither the
         // caller nor root. Such a file must be reported and kept, and must not stop the install,
         // so the row expects status 0 together with a message.
         return give(home + "/etc/.Devices.new-AAAAAA");
       },
       {"-i", "{home}/source"},
       {0, "{home}/source: 1 entry, OK\n",
        "{name}: {home}/etc/Devices: left alone: "
        "{home}/etc/.Devices.new-AAAAAA is not a regular file of the "
        "caller's or root's, so no earlier change made it\n"},
       [](const std::string &home) {
         EXPECT_EQ(held(home + "/etc/Devices"), source);
         EXPECT_EQ(held(home + "/etc/.Devices.new-AAAAAA"), "theirs\n");
       }},
      {"another user's file at a copy's name is neither named nor offered",
       [](const std::string &home) {
         if (ready r = plain_home(home)) {
           return r;
         }
         write_file(home + "/etc/Devices.edit-BBBBBB", "theirs\n");
         return give(home + "/etc/Devices.edit-BBBBBB");
       },
       {"-i", "{home}/source"},
       {0, "{home}/source: 1 entry, OK\n",
        "{name}: {home}/etc/Devices: left alone: "
        "{home}/etc/Devices.edit-XXXXXX is not a regular file of the "
        "caller's or root's, so no earlier change made it\n"},
       [](const std::string &home) {
         // Opened by its real name, since the message's XXXXXX is only the masked form of BBBBBB.
         EXPECT_EQ(held(home + "/etc/Devices.edit-BBBBBB"), "theirs\n");
       }},
      {"another user's lock is not taken for the table's",
       [](const std::string &home) {
         if (ready r = plain_home(home)) {
           return r;
         }
         write_file(home + "/etc/.Devices.lock", "");
         // The table stays root's, so the lock's owner has no right to change it. When the table
         // is theirs as well, the same lock is accepted, as a row of
         // TakesWhatTheTablesOwnerMayChange shows.
         return give(home + "/etc/.Devices.lock");
       },
       {"-i", "{home}/source"},
       {2, "",
        "{name}: {home}/etc/Devices: refused: the lock "
        "{home}/etc/.Devices.lock belongs to user 1234, who may not change "
        "the table\n"},
       [](const std::string &home) {
         EXPECT_EQ(held(home + "/etc/Devices"), table);
       }},
  });
}

// A user who may read the table's directory, but not write the table,
// holds what the editor locked before: the directory itself. The editor
// goes on, and that user cannot even open the editor's lock.
TEST(EditHostileTest, ALockThatOnlyWritersCanTake) {
  if (const char *why = cannot_run_as_nobody(program)) {
    GTEST_SKIP() << "no second user to hold a lock: " << why;
  }
  std::vector<std::string> nobody = as_nobody();
  std::string holder;
  for (const std::string &word : nobody) {
    // Each word is put in single quotes because the command becomes part of a bash script; a word
    // that itself held a single quote would end the quoting early.
    holder += "'" + word + "' ";
  }
  // The row's prefix starts flock in the background and reads its output on descriptor 3. The read
  // returns when "held" arrives, so the lock is taken before exec starts the program. If flock
  // fails, the read meets the end of the pipe and the program is not run, which shows as a wrong
  // outcome. The last word, bash, becomes $0, so that "$@" begins with the program, and 3<&- keeps
  // the pipe out of it.
  run_rows({
      {"a hold of the directory keeps out nothing",
       plain_home,
       {"-i", "{home}/source"},
       {0, "{home}/source: 1 entry, OK\n", ""},
       [](const std::string &home) {
         EXPECT_EQ(held(home + "/etc/Devices"), source);
         invocation how;
         how.prefix = as_nobody();
         // With -n flock gives up at once and does not wait, and true does nothing, so the status
         // tells only whether nobody could open and lock the file.
         how.args = {"-n", home + "/etc/.Devices.lock", "true"};
         const outcome tried = run_program("/usr/bin/flock", how);
         EXPECT_NE(tried.status, 0) << tried;
       },
       "",
       false,
       // The other user holds the directory, as a lock on it once was,
       // from before the run until long after it; the run starts once the
       // hold is taken.
       {"bash", "-c",
        "exec 3< <(" + holder +
            "flock -n \"{home}/etc\" sh -c 'echo held; exec sleep 30' "
            "2>/dev/null); read -r _ <&3 && exec \"$@\" 3<&-",
        "bash"}},
  });
}

TEST(EditHostileTest, GivesNewFilesTheTablesOwnAccessList) {
  run_rows({
      {"a directory's default list reaches neither the table nor the copy",
       [](const std::string &home) {
         if (ready r = plain_home(home)) {
           return r;
         }
         const std::string devices = home + "/etc/Devices";
         const std::string list = default_list();
         // A default list applies to files made after it is set, so the table already there is
         // unchanged, and what the check finds on the new one comes from the run. Where the file
         // system has no such lists, setxattr fails and the row is skipped.
         if (chmod(devices.c_str(), 0640) != 0 ||
             setxattr((home + "/etc").c_str(), "system.posix_acl_default",
                      list.data(), list.size(), 0) != 0) {
           return fails("no default access control list on etc");
         }
         return ready{};
       },
       {"-f", "{home}/etc/Devices"},
       {0, "{home}/etc/Devices: 2 entries, OK\n", ""},
       [](const std::string &home) {
         const std::string devices = home + "/etc/Devices";
         EXPECT_EQ(held(devices), table + "tty3 gamma p3 1\n");
         // An inherited list would show as this attribute on the file. Mode bits alone would not
         // tell, since with a list the group bits show its mask.
         EXPECT_EQ(attributes_of(devices).count("system.posix_acl_access"), 0U);
         EXPECT_EQ(attributes_of(home + "/etc/.Devices.lock")
                       .count("system.posix_acl_access"),
                   0U);
         struct stat st {};
         ASSERT_EQ(stat(devices.c_str(), &st), 0);
         EXPECT_EQ(st.st_mode & 07777, 0640U);
         // The copy, while it was edited, had no list either.
         EXPECT_EQ(held(home + "/copy-list"), "none\n");
       },
       // ls marks a file that has an access control list with a '+'.
       "case \"$(ls -l \"$1\")\" in ??????????+*) echo some;; *) echo none;; "
       "esac >\"{home}/copy-list\"",
       false},
  });
}

TEST(EditHostileTest, InstallsNothingWhereTheTableIsNoLongerThePathsFile) {
  run_rows({
      {"a link turned to another file during the edit",
       [](const std::string &home) {
         if (ready r = plain_home(home)) {
           return r;
         }
         const std::string devices = home + "/etc/Devices";
         for (const char *dir : {"/data", "/other"}) {
           if (ready r = make_dir(home + dir, 0755)) {
             return r;
           }
         }
         write_file(home + "/data/Devices", table);
         write_file(home + "/other/Devices", source);
         if (unlink(devices.c_str()) != 0) {
           return fails("rm " + devices);
         }
         // The table's real place is data, and etc/Devices is only a way to it, which the editor
         // script then turns to other.
         return link_to("../data/Devices", devices);
       },
       {},
       {1, "{home}/etc/Devices: 2 entries, OK\n",
        "{name}: {home}/etc/Devices: the table was changed by someone else "
        "since it was read: nothing installed\n"
        "{name}: {home}/etc/Devices: not installed; the edited copy is kept "
        "in {home}/etc/../data/Devices.edit-XXXXXX\n"},
       [](const std::string &home) {
         // Both files keep their contents: the old target because the path no longer leads to it,
         // and the new one because it was never the table that was read.
         EXPECT_EQ(held(home + "/data/Devices"), table);
         EXPECT_EQ(held(home + "/other/Devices"), source);
       },
       "ln -sfn ../other/Devices \"{home}/etc/Devices\"",
       false},
      {"a link turned to another file of the same directory",
       [](const std::string &home) {
         if (ready r = plain_home(home)) {
           return r;
         }
         const std::string devices = home + "/etc/Devices";
         if (ready r = make_dir(home + "/data", 0755)) {
           return r;
         }
         write_file(home + "/data/Devices", table);
         // The second target lies in the same directory as the first, so a check that compared
         // only directories would see no change; the file itself has to be compared.
         write_file(home + "/data/Other", source);
         if (unlink(devices.c_str()) != 0) {
           return fails("rm " + devices);
         }
         return link_to("../data/Devices", devices);
       },
       {},
       {1, "{home}/etc/Devices: 2 entries, OK\n",
        "{name}: {home}/etc/Devices: the table was changed by someone else "
        "since it was read: nothing installed\n"
        "{name}: {home}/etc/Devices: not installed; the edited copy is kept "
        "in {home}/etc/../data/Devices.edit-XXXXXX\n"},
       [](const std::string &home) {
         EXPECT_EQ(held(home + "/data/Devices"), table);
         EXPECT_EQ(held(home + "/data/Other"), source);
       },
       "ln -sfn ../data/Other \"{home}/etc/Devices\"",
       false},
      {"the table turned to a pipe while the change waits for the lock",
       plain_home,
       {"-w", "30", "-i", "{home}/source"},
       {2, "", "{name}: {home}/etc/Devices: not a regular file\n"},
       [](const std::string &home) {
         // The lock is held for about a second and -w 30 allows far longer, so the program gets
         // the lock in the end. It must then look at the table again and not rely on what it saw
         // before the wait.
         EXPECT_EQ(kind_of(home + "/etc/Devices"),
                   static_cast<mode_t>(S_IFIFO));
       },
       "",
       false,
       // The lock is held from before the run; a second after the hold is
       // taken, the table becomes a pipe and the lock is let go. A run
       // that starts later still finds the pipe, and says the same.
       {"bash", "-c",
        "exec 3< <(flock \"{home}/etc/.Devices.lock\" sh -c 'echo held; "
        "sleep 1; rm \"{home}/etc/Devices\"; mkfifo \"{home}/etc/Devices\"' "
        "2>/dev/null); read -r _ <&3 && exec \"$@\" 3<&-",
        "bash"}},
  });
}

// Every kind of step a path can take, and where each fails.
TEST(EditHostileTest, WalksEveryStepAPathCanTake) {
  // One byte more than a single name may have; with a NAME_MAX of 255 it is 256 letters.
  const std::string long_name(NAME_MAX + 1, 'x');
  run_rows({
      {"dots and a name of one letter on the way",
       [](const std::string &home) {
         if (ready r = plain_home(home)) {
           return r;
         }
         if (ready r = make_dir(home + "/x", 0755)) {
           return r;
         }
         write_file(home + "/x/Devices", table);
         return ready{};
       },
       {"-f", "{home}/./x/./Devices", "-i", "{home}/source"},
       {0, "{home}/source: 1 entry, OK\n", ""},
       [](const std::string &home) {
         // The dots stand for the directory they are in, so the path comes to x/Devices, and the
         // install has to arrive there.
         EXPECT_EQ(held(home + "/x/Devices"), source);
       },
       "",
       false},
      {"a directory whose name starts with a dot, and a path that ends in one",
       [](const std::string &home) {
         if (ready r = plain_home(home)) {
           return r;
         }
         // The name .d must not be taken for a dot. The dot at the end of the path then names the
         // directory itself, which cannot be a table.
         return make_dir(home + "/.d", 0755);
       },
       {"-f", "{home}/.d/.", "-i", "{home}/source"},
       {2, "", "{name}: {home}/.d/.: Is a directory\n"},
       root_file_untouched,
       "",
       false},
      {"the root directory",
       plain_home,
       {"-f", "/", "-i", "{home}/source"},
       {2, "", "{name}: /: Is a directory\n"},
       root_file_untouched,
       "",
       false},
      {"a path that ends in ..",
       plain_home,
       {"-f", "{home}/etc/..", "-i", "{home}/source"},
       {2, "", "{name}: {home}/etc/..: Is a directory\n"},
       root_file_untouched,
       "",
       false},
      {"a path that ends in a slash",
       plain_home,
       {"-f", "{home}/etc/Devices/", "-i", "{home}/source"},
       {2, "", "{name}: {home}/etc/Devices/: Is a directory\n"},
       [](const std::string &home) {
         // A slash at the end asks for a directory, so the path is refused although etc/Devices is
         // an ordinary file, and that file has to stay as it was.
         EXPECT_EQ(held(home + "/etc/Devices"), table);
       },
       "",
       false},
      {"a name too long for the system, at the end",
       plain_home,
       {"-f", "{home}/etc/" + long_name, "-i", "{home}/source"},
       {2, "", "{name}: {home}/etc/" + long_name + ": File name too long\n"},
       root_file_untouched,
       "",
       false},
      {"a name too long for the system, on the way",
       plain_home,
       {"-f", "{home}/" + long_name + "/Devices", "-i", "{home}/source"},
       {2, "", "{name}: {home}/" + long_name + ": File name too long\n"},
       root_file_untouched,
       "",
       false},
      {"a path too long for the system",
       plain_home,
       {"-f", "{home}/" + std::string(PATH_MAX, 'y'), "-i", "{home}/source"},
       {2, "",
        "{name}: {home}/" + std::string(PATH_MAX, 'y') +
            ": File name too long\n"},
       root_file_untouched,
       "",
       false},
      {"etc a link to itself",
       [](const std::string &home) {
         if (ready r = plain_home(home)) {
           return r;
         }
         if (ready r = make_dir(home + "/loop", 0755)) {
           return r;
         }
         // Seen from loop, the target etc is the link itself, so following it never ends. The
         // expected message names loop/etc, the step where the walk stopped, and not the whole
         // path.
         return link_to("etc", home + "/loop/etc");
       },
       {"-f", "{home}/loop/etc/Devices", "-i", "{home}/source"},
       {2, "", "{name}: {home}/loop/etc: Too many levels of symbolic links\n"},
       root_file_untouched,
       "",
       false},
      {"a link on the way whose target and the rest make too long a path",
       [](const std::string &home) {
         if (ready r = plain_home(home)) {
           return r;
         }
         std::string target;
         // With a PATH_MAX of 4096 the loop stops at 4086 characters, and etc makes 4089, which a
         // link can still hold. The rest of the path, /Devices, adds 8 and gives 4097, over the
         // limit, so only the joined path is too long and not the link.
         while (target.size() + 2 < PATH_MAX - 8) {
           target += "./";
         }
         return link_to(target + "etc", home + "/far");
       },
       {"-f", "{home}/far/Devices", "-i", "{home}/source"},
       {2, "", "{name}: {home}/far: File name too long\n"},
       root_file_untouched,
       "",
       false},
      {"the table a link to a directory",
       [](const std::string &home) {
         if (ready r = plain_home(home)) {
           return r;
         }
         if (ready r = make_dir(home + "/data", 0755)) {
           return r;
         }
         return link_to("../data", home + "/etc/Here");
       },
       {"-f", "{home}/etc/Here", "-i", "{home}/source"},
       {2, "", "{name}: {home}/etc/Here: Is a directory\n"},
       [](const std::string &home) {
         // The directory stays empty: the link was followed far enough to see what it leads to,
         // but no lock or new table was put inside.
         EXPECT_EQ(dir_entries(home + "/data"), std::vector<std::string>{});
       },
       "",
       false},
      {"a table whose new files' names would be too long for the system",
       [](const std::string &home) {
         if (ready r = plain_home(home)) {
           return r;
         }
         // With a NAME_MAX of 255 the name has 245 letters. Its lock, with a dot before and .lock
         // after, has 251 and fits; a new table's name, with a dot and .new- and six characters,
         // has 257 and does not. So the source is read and reported before the run fails.
         write_file(home + "/etc/" + std::string(NAME_MAX - 10, 'n'), table);
         return ready{};
       },
       {"-f", "{home}/etc/" + std::string(NAME_MAX - 10, 'n'), "-i",
        "{home}/source"},
       {2, "{home}/source: 1 entry, OK\n",
        "{name}: {home}/etc: File name too long\n"},
       [](const std::string &home) {
         EXPECT_EQ(held(home + "/etc/" + std::string(NAME_MAX - 10, 'n')),
                   table);
       },
       "",
       false},
      {"a table whose lock's name would be too long for the system",
       plain_home,
       {"-f", "{home}/etc/" + std::string(NAME_MAX - 3, 'n'), "-i",
        "{home}/source"},
       {2, "",
        "{name}: {home}/etc/" + std::string(NAME_MAX - 3, 'n') +
            ": File name too long\n"},
       [](const std::string &home) {
         // Here the name has 252 letters, which fits, but its lock would need 258. The run fails
         // before it reports on the source, and nothing new is left in etc.
         EXPECT_EQ(dir_entries(home + "/etc"),
                   std::vector<std::string>{"Devices"});
       },
       "",
       false},
  });
}

// A relative directory so deep that the copy's path, 20 longer, is as long
// as a path may be, and the editor's, with "./" before it, longer.
std::string deep_dir() {
  // With a PATH_MAX of 4096 this is 4074. The copy adds /Devices.edit- and six characters, 20 in
  // all, for 4094, which fits with its closing null; "./" in front makes 4096, which with the null
  // does not.
  constexpr std::size_t length = PATH_MAX - 2 - 20;
  std::string dir = "deep";
  while (dir.size() < length) {
    // Each name is kept to 200 letters, below the limit for one name, and the last is cut so that
    // the length comes out exactly: 4 + 20 × 201 = 4024, then a slash and 49 letters make 4074.
    dir += "/" + std::string(
                     std::min<std::size_t>(length - dir.size() - 1, 200), 'd');
  }
  return dir;
}

TEST(EditHostileTest, RefusesToGiveTheEditorAPathTooLong) {
  run_rows({
      {"a copy whose path fits, but not with ./ before it",
       [](const std::string &home) {
         if (ready r = plain_home(home)) {
           return r;
         }
         // Made a directory at a time, each from the one above, since the
         // whole path is longer than the system takes.
         int dir = open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
         const std::string deep = deep_dir();
         // Ends when the last name is done, since from then lies past the end, or when a step
         // failed and dir is -1, which the code after the loop takes as failure.
         for (std::size_t from = 0; dir >= 0 && from < deep.size();) {
           const std::size_t slash = deep.find('/', from);
           const std::size_t end =
               slash == std::string::npos ? deep.size() : slash;
           const std::string name = deep.substr(from, end - from);
           // Both a failed mkdirat and a failed openat give -1, so the loop needs only one test
           // for either.
           const int below = mkdirat(dir, name.c_str(), 0755) == 0
                                 ? openat(dir, name.c_str(),
                                          O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                 : -1;
           (void)close(dir);
           // The upper directory is closed once the lower one is open, so no more than two
           // descriptors are held however deep the path goes.
           dir = below;
           from = end + 1;
         }
         const int fd =
             dir < 0 ? -1
                     : openat(dir, "Devices",
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
         // A short write counts as failure too, since a table cut in the middle would make the row
         // test something else.
         const bool written =
             fd >= 0 && write(fd, table.data(), table.size()) ==
                            static_cast<ssize_t>(table.size());
         if (fd >= 0) {
           (void)close(fd);
         }
         if (dir >= 0) {
           (void)close(dir);
         }
         return written ? ready{} : fails("the deep table");
       },
       {"-f", deep_dir() + "/Devices"},
       {2, "",
        "{name}: " + deep_dir() + "/Devices.edit-XXXXXX: File name too long\n"},
       [](const std::string &home) {
         // The editor never ran.
         EXPECT_EQ(held(home + "/calls"), "(none)");
       },
       "",
       false,
       {"sh", "-c", "cd \"$0\" && exec \"$@\"", "{home}"}},
  });
}

// Links and directories of the other user's that the walk may take: only
// where the other user is the one who owns the table.
TEST(EditHostileTest, TakesWhatTheTablesOwnerMayChange) {
  run_rows({
      {"another user's link in a sticky directory that others may not write",
       [](const std::string &home) {
         if (ready r = sticky_link(home, "../private/important", true)) {
           return r;
         }
         // The sticky bit stays but others lose the right to write, so the rule for links in
         // shared directories no longer applies, whoever owns the link. The mode is changed last,
         // after sticky_link has set the directory up with 01777.
         return chmod((home + "/sticky").c_str(), 01755) == 0
                    ? ready{}
                    : fails("chmod sticky");
       },
       {"-f", "{home}/sticky/Devices", "-i", "{home}/source"},
       {0, "{home}/source: 1 entry, OK\n", ""},
       [](const std::string &home) {
         EXPECT_EQ(held(home + "/private/important"), source);
       }},
      {"the link of a sticky directory's owner, to that owner's table",
       [](const std::string &home) {
         if (ready r = sticky_link(home, "theirs", true)) {
           return r;
         }
         write_file(home + "/sticky/theirs", table);
         if (ready r = give(home + "/sticky/theirs")) {
           return r;
         }
         // Once the directory is given away too, its owner and the link's are the same user, so
         // the rule lets the link through, and the table behind it is theirs as well.
         return give(home + "/sticky");
       },
       {"-f", "{home}/sticky/Devices", "-i", "{home}/source"},
       {0, "{home}/source: 1 entry, OK\n", ""},
       [](const std::string &home) {
         EXPECT_EQ(held(home + "/sticky/theirs"), source);
         struct stat st {};
         ASSERT_EQ(stat((home + "/sticky/theirs").c_str(), &st), 0);
         // The program runs as root, so a new file would be root's unless it were given away; the
         // table has to stay with its owner across an install.
         EXPECT_EQ(st.st_uid, other);
       }},
      {"a table still to be made in another user's directory",
       [](const std::string &home) { return their_ancestor(home, false); },
       {"-f", "{home}/anc/etc/New", "-i", "{home}/source"},
       {2, "",
        "{name}: {home}/anc/etc/New: refused: {home}/anc can be written by "
        "user 1234, who could put another file in the table's place\n"},
       [](const std::string &home) {
         // A table that does not exist yet has no owner who could excuse anc being another user's.
         // Neither New nor a lock may be left behind by the refusal.
         EXPECT_EQ(dir_entries(home + "/anc/etc"),
                   std::vector<std::string>{"Devices"});
       }},
      {"directories of two other users on the way",
       [](const std::string &home) {
         if (ready r = their_ancestor(home, true)) {
           return r;
         }
         // The table and anc stay with user 1234, while etc goes to 1235. The walk accepts anc,
         // because its owner owns the table, and stops at etc, which is why the message names etc
         // and user 1235.
         return lchown((home + "/anc/etc").c_str(), other + 1, other_group) == 0
                    ? ready{}
                    : fails("chown anc/etc");
       },
       {"-f", "{home}/anc/etc/Devices", "-i", "{home}/source"},
       {2, "",
        "{name}: {home}/anc/etc/Devices: refused: {home}/anc/etc can be "
        "written by user 1235, who could put another file in the table's "
        "place\n"},
       [](const std::string &home) {
         EXPECT_EQ(held(home + "/anc/etc/Devices"), table);
       }},
      {"the lock of another user's table, theirs, is taken",
       [](const std::string &home) {
         if (ready r = plain_home(home)) {
           return r;
         }
         write_file(home + "/etc/.Devices.lock", "");
         // With the table given to the same user, the lock's owner is someone who may change the
         // table, so the lock is taken and not refused.
         for (const char *file : {"/etc/Devices", "/etc/.Devices.lock"}) {
           if (ready r = give(home + file)) {
             return r;
           }
         }
         return ready{};
       },
       {"-i", "{home}/source"},
       {0, "{home}/source: 1 entry, OK\n", ""},
       [](const std::string &home) {
         EXPECT_EQ(held(home + "/etc/Devices"), source);
         struct stat lock {};
         ASSERT_EQ(stat((home + "/etc/.Devices.lock").c_str(), &lock), 0);
         // Taking the lock as root must not make it root's, or its owner could no longer open it
         // at mode 0600.
         EXPECT_EQ(lock.st_uid, other);
         EXPECT_EQ(lock.st_mode & 07777, 0600U);
       }},
  });
}

// The system's lists of users and groups, stood in for by a test's own in
// a mount namespace of this process, which the programs it starts share:
// root, the other user (1234, of group 5678), a third (1235) and nobody.
// Every stand-in goes when the value does.
struct users_stand_in {
  // Asks for a mount namespace of the process's own before any row mounts something, so the lists
  // stay out of sight of the rest of the system. A reason kept in skip means there is none, and
  // the test has to stop before run_rows.
  users_stand_in() : skip(private_mounts()) {}
  ~users_stand_in() { undo(); }
  // Takes away the stand-ins of earlier rows.
  static void undo() {
    for (const char *path : {"/etc/passwd", "/etc/group"}) {
      // Mounts on one path stack and umount2 takes off only the topmost, so it is repeated until
      // it fails. MNT_DETACH lets it work even while a program still has the file open.
      while (umount2(path, MNT_DETACH) == 0) {
      }
    }
  }
  // A copy's destructor would take the lists away while the first value is still in use.
  users_stand_in(const users_stand_in &) = delete;
  users_stand_in &operator=(const users_stand_in &) = delete;
  const char *skip;
};

// Makes the home's etc writable by group gid, which group_line describes,
// its owner owner and the table the other user's, with the lists of users
// and groups that say who is in the group.
ready grouped(const std::string &home, const std::string &group_line, gid_t gid,
              uid_t owner) {
  users_stand_in::undo();
  if (ready r = plain_home(home)) {
    return r;
  }
  const std::string etc = home + "/etc";
  if (chown(etc.c_str(), owner, gid) != 0 || chmod(etc.c_str(), 0775) != 0) {
    return fails("chown etc");
  }
  // The table is always the other user's here, so that user counts as allowed to write the
  // directory, and a refusal has to come from some further member.
  if (ready r = give(etc + "/Devices")) {
    return r;
  }
  // Each user has a group of their own: 5678 for other and 5679 for third. Rows that use these ids
  // get a member through the user entry, even where the group's own list is empty.
  write_file(home + "/passwd",
             "root:x:0:0:root:/root:/bin/sh\n"
             "other:x:1234:5678::/:/bin/sh\n"
             "third:x:1235:5679::/:/bin/sh\n"
             "nobody:x:65534:65534::/:/bin/sh\n");
  write_file(home + "/group", "root:x:0:\n" + group_line + "\n");
  for (const char *file : {"passwd", "group"}) {
    const std::string path = std::string("/etc/") + file;
    // A bind mount puts one file over another, and needs both to exist. The mounts stay in place
    // when the function returns, so that the run sees them; the next call or the end of the test's
    // users value removes them.
    if (mount((home + "/" + file).c_str(), path.c_str(), nullptr, MS_BIND,
              nullptr) != 0) {
      return fails("mount --bind " + path);
    }
  }
  return ready{};
}

void table_untouched(const std::string &home) {
  EXPECT_EQ(held(home + "/etc/Devices"), table);
}

void table_installed(const std::string &home) {
  EXPECT_EQ(held(home + "/etc/Devices"), source);
}

// A directory that its group may write: who the group's members are, by
// its list and as their own group, tells whether anyone but root, the
// caller and the table's owner may write it.
TEST(EditHostileTest, CountsTheMembersOfADirectorysGroup) {
  // Has to live until run_rows is done, since its destructor takes the lists away.
  const users_stand_in users;
  if (users.skip != nullptr) {
    GTEST_SKIP() << "no lists of users of the test's own: " << users.skip;
  }
  const std::string refused =
      "{name}: {home}/etc/Devices: refused: {home}/etc can be written by "
      "group %u and has no sticky bit, so its members could put another "
      "file in the table's place\n";
  // Fills only the group id in; {name} and {home} are left for run_rows to match, as in the other
  // rows.
  const auto refusal = [&](unsigned gid) {
    return outcome{2, "", replace_all(refused, "%u", std::to_string(gid))};
  };
  const outcome installed{0, "{home}/source: 1 entry, OK\n", ""};
  run_rows({
      {"the table's owner, in the group's list and as their own group",
       [](const std::string &home) {
         return grouped(home, "g:x:5678:other", 5678, 0);
       },
       {"-i", "{home}/source"},
       installed,
       table_installed},
      {"the table's owner as their own group alone",
       [](const std::string &home) {
         // The list is empty, so the only member is found through the user entry, where other has
         // group 5678. As the table's owner, that user is no ground for a refusal.
         return grouped(home, "g:x:5678:", 5678, 0);
       },
       {"-i", "{home}/source"},
       installed,
       table_installed},
      {"root alone in the group's list",
       [](const std::string &home) {
         return grouped(home, "g:x:5685:root", 5685, 0);
       },
       {"-i", "{home}/source"},
       installed,
       table_installed},
      {"the directory's owner, the table's, in the list",
       [](const std::string &home) {
         return grouped(home, "g:x:5686:other", 5686, other);
       },
       {"-i", "{home}/source"},
       installed,
       table_installed},
      {"one user in the list, and another as their own group",
       [](const std::string &home) {
         // The listed user owns the table and would be accepted, but third has 5679 as their own
         // group. Reading only the group's list would miss them.
         return grouped(home, "g:x:5679:other", 5679, 0);
       },
       {"-i", "{home}/source"},
       refusal(5679),
       table_untouched},
      {"two users in the list",
       [](const std::string &home) {
         return grouped(home, "g:x:5680:other,third", 5680, 0);
       },
       {"-i", "{home}/source"},
       refusal(5680),
       table_untouched},
      {"the directory's owner and another member",
       [](const std::string &home) {
         // The directory's owner also owns the table and so passes; third, in the list, is the one
         // who causes the refusal.
         return grouped(home, "g:x:5681:third", 5681, other);
       },
       {"-i", "{home}/source"},
       refusal(5681),
       table_untouched},
      {"a member that is no user",
       [](const std::string &home) {
         // No user entry has this name, so it cannot be shown to be root or the table's owner, and
         // the directory is refused.
         return grouped(home, "g:x:5682:ghost", 5682, 0);
       },
       {"-i", "{home}/source"},
       refusal(5682),
       table_untouched},
      {"a member whose name is too long to be a user's",
       [](const std::string &home) {
         return grouped(
             home, "g:x:5683:" + std::string(LOGIN_NAME_MAX + 1, 'm'), 5683, 0);
       },
       {"-i", "{home}/source"},
       refusal(5683),
       table_untouched},
      {"more members than are counted",
       [](const std::string &home) {
         std::string members = "root";
         // Makes 257 names, all of them root. Judged one by one they would all pass, so the
         // refusal comes from their number alone: a list too long to be counted is treated as
         // having other members.
         for (int i = 0; i < 256; ++i) {
           members += ",root";
         }
         return grouped(home, "g:x:5684:" + members, 5684, 0);
       },
       {"-i", "{home}/source"},
       refusal(5684),
       table_untouched},
  });
}

// A user who is not root, changing a table of their own in a directory of
// their own: what they left there is theirs to remove, and the lock is
// made theirs.
TEST(EditHostileTest, ChangesAUsersOwnTableAsThatUser) {
  if (const char *why = cannot_run_as_nobody(program)) {
    GTEST_SKIP() << "no second user to run as: " << why;
  }
  run_rows({
      {"a lock of root's, open to all as the table is, used as it is",
       [](const std::string &home) {
         if (ready r = plain_home(home)) {
           return r;
         }
         const std::string lock = home + "/etc/.Devices.lock";
         write_file(lock, "");
         const std::string devices = home + "/etc/Devices";
         // Everything is made as root and only then given to 65534, nobody's id. The lock alone
         // stays root's, and its mode 0666 is what lets nobody open it.
         if (chmod(lock.c_str(), 0666) != 0 ||
             chmod(devices.c_str(), 0666) != 0 ||
             lchown(devices.c_str(), 65534, 65534) != 0 ||
             lchown((home + "/etc").c_str(), 65534, 65534) != 0) {
           return fails("chmod and chown of etc");
         }
         return ready{};
       },
       {"-i", "{home}/source"},
       {0, "{home}/source: 1 entry, OK\n", ""},
       [](const std::string &home) {
         EXPECT_EQ(held(home + "/etc/Devices"), source);
         struct stat lock {};
         ASSERT_EQ(stat((home + "/etc/.Devices.lock").c_str(), &lock), 0);
         // A user who is not root can change neither the owner nor the mode of root's file, so the
         // run has to work with the lock as it stands and leave both alone.
         EXPECT_EQ(lock.st_uid, 0U);
         EXPECT_EQ(lock.st_mode & 07777, 0666U);
       },
       "",
       false,
       as_nobody()},
      {"a user's own table, and the new table a killed run of theirs left",
       [](const std::string &home) {
         if (ready r = plain_home(home)) {
           return r;
         }
         write_file(home + "/etc/.Devices.new-abcdef", "earlier\n");
         // The leftover belongs to the caller this time, so unlike the planted .Devices.new-AAAAAA
         // of an earlier test it is removed, and the message says so.
         for (const char *file :
              {"/etc", "/etc/Devices", "/etc/.Devices.new-abcdef"}) {
           if (lchown((home + file).c_str(), 65534, 65534) != 0) {
             return fails(std::string("chown ") + file);
           }
         }
         return ready{};
       },
       {"-i", "{home}/source"},
       {0, "{home}/source: 1 entry, OK\n",
        "{name}: {home}/etc/Devices: removed {home}/etc/.Devices.new-abcdef, "
        "left by an install that was killed\n"},
       [](const std::string &home) {
         EXPECT_EQ(held(home + "/etc/Devices"), source);
         EXPECT_EQ(dir_entries(home + "/etc"),
                   (std::vector<std::string>{".Devices.lock", "Devices"}));
         struct stat lock {};
         ASSERT_EQ(stat((home + "/etc/.Devices.lock").c_str(), &lock), 0);
         // The row prepares no lock, so the run made this one, and it belongs to the user who ran
         // it.
         EXPECT_EQ(lock.st_uid, 65534U);
       },
       "",
       false,
       as_nobody()},
  });
}

// A table whose path starts with "-": the editor is given its copy as a
// path that no editor takes for an option.
TEST(EditHostileTest, GivesTheEditorNoPathThatReadsAsAnOption) {
  run_rows({
      {"a table at -etc/Devices, from the directory that holds -etc",
       [](const std::string &home) {
         if (ready r = plain_home(home)) {
           return r;
         }
         if (ready r = make_dir(home + "/-etc", 0755)) {
           return r;
         }
         write_file(home + "/-etc/Devices", table);
         return ready{};
       },
       {"-f", "-etc/Devices"},
       {0, "-etc/Devices: 2 entries, OK\n", ""},
       [](const std::string &home) {
         // Passed as -etc/Devices.edit-XXXXXX, the copy would look like options to many editors;
         // with ./ in front it names the same file and starts with a dot. The prefix changes to
         // the home first, since the path has to be relative to begin with a dash.
         EXPECT_EQ(masked_copies(held(home + "/calls")),
                   "./-etc/Devices.edit-XXXXXX\n");
         EXPECT_EQ(held(home + "/-etc/Devices"), table + "tty3 gamma p3 1\n");
       },
       "",
       false,
       {"sh", "-c", "cd \"$0\" && exec \"$@\"", "{home}"}},
      {"a table in the working directory",
       plain_home,
       {"-f", "Devices"},
       {0, "Devices: 2 entries, OK\n", ""},
       [](const std::string &home) {
         // A bare name gets ./ as well, although it has no dash: the path is relative to etc,
         // where the row's prefix starts the program.
         EXPECT_EQ(masked_copies(held(home + "/calls")),
                   "./Devices.edit-XXXXXX\n");
       },
       "",
       false,
       {"sh", "-c", "cd \"$0/etc\" && exec \"$@\"", "{home}"}},
  });
}

}  // namespace

// The rollback journal as copies of the program meet it: a hot journal,
// left by a crash in the middle of a change, is rolled back before any
// operation reads or writes; a torn one goes; one of another file stays;
// a copy that may not write says so and reads the file as it is. And the
// journal itself: never readable by more users than emp.txt, and never
// left behind by a signal that waits.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "reliability/traced.h"
#include "run_emp.h"
#include "session.h"

namespace {

using namespace emp_test;
using namespace emp_test::staff;

const std::string three = bytes({zhang, li, wang});
const std::string needs_a_writer =
    gbk("emp.txt上次的改动没有做完，需要由能写它的人打开一次\n");

// What a crash in the middle of deleting li leaves: wang moved over li,
// the file not cut yet, and the journal of the bytes from li on.
struct crashed {
  std::string file = bytes({zhang, wang, wang});
  journal_of j{.length = 132,
               .at = 44,
               .saved = bytes({li, wang}),
               .left = bytes(zhang),
               .wrote = bytes(wang),
               .moves = 44};
};

// The journal for the emp.txt now in dir, of this system's kind.
std::string journal_for(const std::string& dir, const journal_of& j) {
  return journal_with_id(dir + "/emp.txt", j);
}

struct hot_case {
  std::string name;
  std::string input;
  std::string after;  // emp.txt after the dialogue on the rolled back file
};

std::ostream& operator<<(std::ostream& os, const hot_case& c) {
  return os << c.name;
}

const hot_case hot_cases[] = {
    {"enter", dialogue::enter, three + bytes(zhao)},
    {"add", dialogue::add, three + bytes(zhao)},
    {"modify", dialogue::modify,
     bytes({zhang, li, rec{"3", "王五", 3100, 900, 400, 150, 250}})},
    {"delete", dialogue::dele, bytes({zhang, wang})},
    {"query", "2 2 0 8", three},
    {"statistics", "5 8", three},
    {"browse", "6 8", three},
};

class hot_journal : public testing::TestWithParam<hot_case> {};

// Each operation meets the file as it was before the change that crashed:
// a query finds li, whom the half-done delete had taken out.
TEST_P(hot_journal, is_rolled_back_before_the_operation) {
  const hot_case& c = GetParam();
  crashed k;
  outcome o =
      run_emp({.input = gbk(c.input),
               .file = k.file,
               .prepare = [&](const std::string& dir) {
                 write_file(dir + "/" + journal_name, journal_for(dir, k.j));
               }});
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(o.file == c.after) << o.file->size() << " bytes";
  EXPECT_TRUE(o.others.empty()) << o.others[0];
  EXPECT_EQ(o.out.find(needs_a_writer), std::string::npos);
  if (c.name == "query") {
    EXPECT_NE(o.out.find(gbk("李四")), std::string::npos) << utf8(o.out);
  }
}

INSTANTIATE_TEST_SUITE_P(each, hot_journal, testing::ValuesIn(hot_cases),
                         [](const auto& p) { return p.param.name; });

// A journal that is not this file's, or not whole, is judged before
// anything is put back: a torn one goes, one of another file is set aside.
TEST(journal, a_torn_one_goes_and_one_of_another_file_is_set_aside) {
  struct {
    std::string name;
    std::function<std::string(const std::string& dir)> journal;
    bool stays;
  } cases[] = {
      // Cut short by the crash: emp.txt was not touched yet.
      {"torn",
       [](const std::string& dir) {
         crashed k;
         k.j.torn = true;
         return journal_for(dir, k.j);
       },
       false},
      {"cut short",
       [](const std::string& dir) {
         std::string j = journal_for(dir, crashed{}.j);
         return j.substr(0, j.size() - 1);
       },
       false},
      // Another file's: its inode is not emp.txt's.
      {"another file",
       [](const std::string& dir) {
         journal_of other = crashed{}.j;
         struct stat st {};
         EXPECT_EQ(stat((dir + "/emp.txt").c_str(), &st), 0);
         other.volume = st.st_dev;
         other.id = st.st_ino ^ 0x55;
         return journal(other);
       },
       true},
      // Its bytes start past the end of the file as it is now.
      {"length that does not fit",
       [](const std::string& dir) {
         crashed k;
         k.j.at = 176;
         k.j.length = 220;
         return journal_for(dir, k.j);
       },
       true},
  };
  for (const auto& c : cases) {
    // emp.exe numbers files its own way: to it a POSIX journal is judged
    // by its length alone (one_the_other_system_wrote_is_rolled_back).
    if (c.name == "another file" && under_wine()) continue;
    SCOPED_TRACE(c.name);
    crashed k;
    std::string written;
    outcome o = run_emp({.input = "6 8",
                         .file = k.file,
                         .prepare = [&](const std::string& dir) {
                           written = c.journal(dir);
                           write_file(dir + "/" + journal_name, written);
                         }});
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(o.file == k.file) << "emp.txt is read as it is";
    if (c.stays) {
      // Kept under a name of its own, out of the way of the next change.
      ASSERT_EQ(o.others.size(), 1u);
      EXPECT_TRUE(o.others[0].starts_with(journal_name + ".stale-"))
          << o.others[0];
    } else {
      EXPECT_TRUE(o.others.empty()) << o.others[0];
    }
  }
}

// A journal written by the other system names the file its own way: the
// length decides, and it is rolled back.
TEST(journal, one_the_other_system_wrote_is_rolled_back) {
  crashed k;
  k.j.kind = under_wine() ? 1 : 2;
  k.j.volume = 0x1234;
  k.j.id = 0x5678;
  outcome o = run_emp(
      {.input = "6 8", .file = k.file, .prepare = [&](const std::string& dir) {
         write_file(dir + "/" + journal_name, journal(k.j));
       }});
  EXPECT_TRUE(o.file == three);
  EXPECT_TRUE(o.others.empty()) << o.others[0];
}

// A copy that may not write emp.txt cannot put it back: it says so, ends
// with failure rather than show the half changed file as whole, and
// leaves the journal for one that may.
TEST(journal, a_copy_that_may_not_write_says_so_and_leaves_it) {
  EMP_NOT_ON_WINDOWS(not_on_windows::permissions);
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run as another user";
  crashed k;
  outcome o = run_emp({.input = "6 8",
                       .file = k.file,
                       .prepare =
                           [&](const std::string& dir) {
                             write_file(dir + "/" + journal_name,
                                        journal_for(dir, k.j));
                             chmod((dir + "/emp.txt").c_str(), 0644);
                             chmod(dir.c_str(), 0755);
                           },
                       .uid = 2001,
                       .gid = 2001});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.out.find(needs_a_writer), std::string::npos) << utf8(o.out);
  EXPECT_EQ(o.out.find(gbk("ID    姓名")), std::string::npos) << utf8(o.out);
  EXPECT_TRUE(o.file == k.file);
  EXPECT_EQ(o.others, std::vector<std::string>{journal_name});
}

}  // namespace

namespace {

// Runs the program in dir on input, with sig delivered at the nth call of
// syscall; its exit status, or -1 after a signal.
int run_with_signal(const std::string& dir, const std::string& input,
                    const std::string& syscall, const char* sig, int nth,
                    const std::vector<std::string>& args = {}) {
  return run_traced(dir, input,
                    {"-e", "inject=" + syscall + ":signal=" + sig +
                               ":when=" + std::to_string(nth)},
                    args)
      .status;
}

// A signal at each call, in turn, of each system call that changes files,
// while a delete moves 3,000 records and while a batch of 1,100 (its first
// 1,024 spilled to a temporary file) goes in: SIGKILL, and SIGTERM and
// SIGUSR1, which wait until the change is made (and, while the batch is
// still being read, end it with the employees read whole put in). After
// the next start emp.txt is the old file or the new one, exactly, and
// nothing is left beside it; a SIGTERM or SIGUSR1 leaves no journal even
// before.
TEST(signal_at_each_call, leaves_the_old_file_or_the_new) {
  EMP_NOT_ON_WINDOWS(not_on_windows::signals);
  EMP_NEEDS_STRACE();
  const std::string big = workers(0, 3000);
  struct {
    std::string name, input, before, after;
  } ops[] = {
      {"delete", "3 w0 1 0 8", big, big.substr(44)},
      {"enter", "1 1100 " + workers_typed(3000, 4100) + "8", big,
       big + workers(3000, 4100)},
  };
  const char* calls[] = {"openat",    "pwrite64", "write", "fsync",
                         "ftruncate", "unlink",   "fcntl"};
  for (const auto& op : ops)
    for (const char* sig : {"SIGKILL", "SIGTERM", "SIGUSR1"})
      for (const char* call : calls) {
        int tried = 0, journals = 0;
        for (int nth = 1; nth < 200; ++nth) {
          SCOPED_TRACE(op.name + " " + sig + " at " + call + " " +
                       std::to_string(nth));
          scratch dir;
          dir.put(op.before);
          int st = run_with_signal(dir.path(), op.input, call, sig, nth);
          // The nth call never came: the run went through.
          if (st >= 0) {
            ASSERT_EQ(st, 0);
            ASSERT_TRUE(dir.file() == op.after);
            break;
          }
          ++tried;
          bool hot = dir.others() == std::vector<std::string>{journal_name};
          if (hot) {
            ++journals;
            EXPECT_STREQ(sig, "SIGKILL") << "a signal that waits left it";
            session s(dir.path(), true);
            s.send("5 8");
            EXPECT_EQ(s.finish(), 0);
          }
          auto now = dir.file();
          ASSERT_TRUE(now);
          // A signal that waits, come while the batch was still being
          // read, puts in the employees read whole by then, one append.
          bool typed_so_far =
              op.name == "enter" && std::string(sig) != "SIGKILL" &&
              now->size() % 44 == 0 && now->starts_with(op.before) &&
              op.after.compare(0, now->size(), *now) == 0;
          EXPECT_TRUE(now == op.before || now == op.after || typed_so_far)
              << now->size() << " bytes";
          EXPECT_TRUE(dir.others().empty()) << dir.others()[0];
        }
        std::cout << op.name << ", " << sig << " at " << call << ": " << tried
                  << " calls, a journal rolled back after " << journals << "\n";
      }
}

// A group other than the user's own that the user may give a file to:
// any for root, else one the user is a member of; none when there is none.
std::optional<gid_t> another_group() {
  if (geteuid() == 0) return getegid() == 50 ? 51 : 50;
  int n = getgroups(0, nullptr);
  if (n <= 0) return std::nullopt;
  std::vector<gid_t> groups(static_cast<std::size_t>(n));
  n = getgroups(n, groups.data());
  for (int i = 0; i < n; ++i)
    if (groups[static_cast<std::size_t>(i)] != getegid())
      return groups[static_cast<std::size_t>(i)];
  return std::nullopt;
}

// The journal holds wages: it is made readable by no one who cannot read
// emp.txt, also when a kill leaves it, for a file of mode 0600 and for one
// of 0660 that a group shares.
TEST(journal, is_no_more_readable_than_the_file) {
  EMP_NOT_ON_WINDOWS(not_on_windows::permissions);
  EMP_NEEDS_STRACE();
  for (mode_t mode : {0600, 0660}) {
    SCOPED_TRACE(mode);
    scratch dir;
    dir.put(three);
    const std::string data = dir.path() + "/emp.txt";
    ASSERT_EQ(chmod(data.c_str(), mode), 0);
    if (mode == 0660) {
      // The journal is made in the user's own group, so a file of another
      // one shows that it takes the file's.
      std::optional<gid_t> group = another_group();
      if (!group)
        GTEST_SKIP() << "mode 0600 passed; mode 0660 needs a group of the "
                        "user's other than its own (getgroups), to give "
                        "emp.txt to";
      ASSERT_EQ(chown(data.c_str(), geteuid(), *group), 0);
    }
    // Killed at the journal's flush, before emp.txt is touched.
    int st =
        run_with_signal(dir.path(), gbk(dialogue::dele), "fsync", "SIGKILL", 1);
    ASSERT_EQ(st, -1) << "not killed at the journal's flush";
    struct stat j {
    }, f{};
    ASSERT_EQ(stat((dir.path() + "/" + journal_name).c_str(), &j), 0);
    ASSERT_EQ(stat(data.c_str(), &f), 0);
    EXPECT_EQ(j.st_mode & 0777 & ~(f.st_mode & 0777), 0u)
        << std::oct << (j.st_mode & 0777);
    EXPECT_EQ(j.st_mode & 0007, 0u) << "others may not read it";
    EXPECT_EQ(j.st_gid, f.st_gid);
  }
}

}  // namespace

namespace {

// emp.txt bind-mounted as a single file, as a container volume is: a
// delete on one side and a batch on the other both change the one file,
// for the change never gives the name another file.
TEST(bind_mount, both_sides_see_every_change) {
  EMP_NOT_ON_WINDOWS("a bind mount of one file is Linux's");
  if (geteuid() != 0 || std::system("unshare -m true 2>/dev/null") != 0)
    GTEST_SKIP() << "needs root and a mount namespace (unshare -m)";
  scratch host, box;
  host.put(three);
  box.put("");
  write_file(host.path() + "/.delete", gbk(dialogue::dele));
  write_file(box.path() + "/.enter", gbk(dialogue::enter));
  // In a mount namespace of its own, gone with the shell.
  std::string script = "mount --bind '" + host.path() + "/emp.txt' '" +
                       box.path() + "/emp.txt' && cd '" + host.path() +
                       "' && \"$EMP\" <.delete >/dev/null && cd '" +
                       box.path() + "' && \"$EMP\" <.enter >/dev/null";
  pid_t pid = launch({.program = "unshare",
                      .search_path = true,
                      .args = {"-m", "sh", "-c", script},
                      .env = {"LC_ALL=C", "PATH=/usr/bin:/bin:/usr/sbin:/sbin",
                              "EMP=" + program()}});
  int st = 0;
  waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  EXPECT_TRUE(host.file() == bytes({zhang, wang, zhao}));
  EXPECT_EQ(host.others(), std::vector<std::string>{".delete"});
}

}  // namespace

namespace {

// A journal that does not belong to the file it lies beside, or anything
// else at its name, as another user, a restored backup or a second name
// of the file leaves it: never applied, never silently in the way.

const std::string staff = workers(0, 3000);
// The delete of w1 in staff, killed at its third flush (the journal's,
// its folder's, then emp.txt's): the records are moved, the journal hot.
const std::string kill_input = "3 w1 1 0 8";
const std::string stale_prefix = journal_name + ".stale-";
const std::string not_its_own = gbk("不属于它");

// Kills the delete in dir, emp.txt there holding staff; false when no
// journal was left.
bool killed_delete(const std::string& dir) {
  int st = run_with_signal(dir, kill_input, "fsync", "SIGKILL", 3);
  return st == -1 && std::filesystem::exists(dir + "/" + journal_name);
}

// The journal j as the other system would have written it: its kind
// (bytes 8 to 11) the other's, its checksum (bytes 88 to 91, over the rest
// but bytes 88 to 95) made again.
std::string of_the_other_system(std::string j) {
  if (j.size() < 96) return j;
  j[8] = under_wine() ? 1 : 2;
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < j.size(); ++i) {
    if (i >= 88 && i < 96) continue;
    crc ^= static_cast<unsigned char>(j[i]);
    for (int k = 0; k < 8; ++k)
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc = ~crc;
  for (int i = 0; i < 4; ++i) j[88 + i] = static_cast<char>(crc >> (8 * i));
  return j;
}

bool set_aside(const std::vector<std::string>& others) {
  return others.size() == 1 && others[0].starts_with(stale_prefix);
}

// A journal this program wrote, given to another user, or forged: the
// file stays as it is, the journal is renamed aside and kept, and one
// line says so.
TEST(journal_not_its_own, is_never_applied) {
  EMP_NOT_ON_WINDOWS(not_on_windows::permissions);
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give files away";
  EMP_NEEDS_STRACE();
  struct {
    std::string name;
    // Leaves in dir a journal of emp.txt that is not to be applied; the
    // file as it then is comes back.
    std::function<std::string(const std::string& dir)> plant;
  } cases[] = {
      {"another user's",
       [](const std::string& dir) {
         write_file(dir + "/emp.txt", staff);
         EXPECT_TRUE(killed_delete(dir));
         EXPECT_EQ(chown((dir + "/" + journal_name).c_str(), 12345, 12345), 0);
         return read_file(dir + "/emp.txt");
       }},
      // The other system's kind, which names files its own way, saying
      // the file was empty.
      {"the other system's, of an empty file",
       [](const std::string& dir) {
         write_file(dir + "/emp.txt", three);
         write_file(dir + "/" + journal_name,
                    journal({.kind = under_wine() ? 1u : 2u, .saved = ""}));
         return three;
       }},
      {"a length the file never had",
       [](const std::string& dir) {
         crashed k;
         write_file(dir + "/emp.txt", k.file);
         k.j.length = 176;
         write_file(dir + "/" + journal_name, journal_for(dir, k.j));
         return k.file;
       }},
      // Saved bytes in which 李四's allowance is 30000, over a file the
      // change never wrote.
      {"saved bytes of another file",
       [](const std::string& dir) {
         rec rich = li;
         rich.allowance = 30000;
         write_file(dir + "/emp.txt", three);
         journal_of j{.length = 132,
                      .at = 44,
                      .saved = bytes({rich, wang}),
                      .left = bytes(zhang),
                      .wrote = bytes(wang),
                      .moves = 44};
         write_file(dir + "/" + journal_name, journal_for(dir, j));
         return three;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string before;
    outcome o = run_emp({.input = "6 8", .prepare = [&](const std::string& d) {
                           before = c.plant(d);
                         }});
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(o.file == before) << o.file->size() << " bytes";
    EXPECT_TRUE(set_aside(o.others)) << (o.others.empty() ? "" : o.others[0]);
    EXPECT_NE(o.err.find(not_its_own), std::string::npos) << utf8(o.err);
    EXPECT_EQ(o.out.find("30000"), std::string::npos);
  }
}

// In a folder a group shares, another member plants a journal of the
// other system's kind saying emp.txt was empty: the clerk's export reads
// every record and leaves them.
TEST(journal_not_its_own, planted_in_a_shared_folder_wipes_nothing) {
  EMP_NOT_ON_WINDOWS(not_on_windows::permissions);
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run as another user";
  outcome o = run_emp(
      {.args = {"--export", "wages.csv"},
       .file = three,
       .prepare =
           [](const std::string& dir) {
             const std::string j = dir + "/" + journal_name;
             write_file(j,
                        journal({.kind = under_wine() ? 1u : 2u, .saved = ""}));
             EXPECT_EQ(chown(dir.c_str(), 2001, 3000), 0);
             EXPECT_EQ(chmod(dir.c_str(), 02775), 0);
             EXPECT_EQ(chown((dir + "/emp.txt").c_str(), 2001, 3000), 0);
             EXPECT_EQ(chmod((dir + "/emp.txt").c_str(), 0600), 0);
             EXPECT_EQ(chown(j.c_str(), 2002, 3000), 0);
             EXPECT_EQ(chmod(j.c_str(), 0664), 0);
           },
       .uid = 2001,
       .gid = 3000});
  EXPECT_EQ(o.status, 0) << utf8(o.err);
  EXPECT_TRUE(o.file == three) << o.file->size() << " bytes";
  EXPECT_NE(o.out.find(gbk("已导出3名职工")), std::string::npos) << utf8(o.out);
  EXPECT_NE(o.err.find(not_its_own), std::string::npos) << utf8(o.err);
}

// In a folder with the sticky bit another user's journal cannot be moved:
// the change is refused, the message names it and its owner, and emp.txt
// is neither rolled back nor changed.
TEST(journal_not_its_own, that_cannot_be_moved_refuses_the_change) {
  EMP_NOT_ON_WINDOWS(not_on_windows::permissions);
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run as another user";
  EMP_NEEDS_STRACE();
  std::string before;
  outcome o = run_emp(
      {.input = gbk(dialogue::add),
       .prepare =
           [&](const std::string& dir) {
             write_file(dir + "/emp.txt", staff);
             EXPECT_TRUE(killed_delete(dir));
             before = read_file(dir + "/emp.txt");
             EXPECT_EQ(chown((dir + "/" + journal_name).c_str(), 2002, 2002),
                       0);
             EXPECT_EQ(chown((dir + "/emp.txt").c_str(), 2001, 2001), 0);
             EXPECT_EQ(chmod(dir.c_str(), 01777), 0);
           },
       .uid = 2001,
       .gid = 2001});
  EXPECT_TRUE(o.file == before) << o.file->size() << " bytes";
  EXPECT_EQ(o.others, std::vector<std::string>{journal_name});
  EXPECT_NE(o.err.find(gbk(".emp.txt.journal是用户2002的文件")),
            std::string::npos)
      << utf8(o.err);
  EXPECT_NE(o.out.find(gbk("文件读写错误!")), std::string::npos) << utf8(o.out);
  EXPECT_EQ(o.out.find(needs_a_writer), std::string::npos);
}

// A folder, a pipe or a link at the journal's name is no journal: a change
// is refused with a message that says what it is and whose, not that a
// writer must open the file.
TEST(journal_not_its_own, something_else_at_its_name_is_named) {
  EMP_NOT_ON_WINDOWS(not_on_windows::permissions);
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the owner is root";
  struct {
    std::string name, kind;
    std::function<int(const std::string& path)> make;
  } cases[] = {
      {"folder", "文件夹",
       [](const std::string& p) { return mkdir(p.c_str(), 0700); }},
      {"pipe", "命名管道",
       [](const std::string& p) { return mkfifo(p.c_str(), 0600); }},
      {"dangling link", "符号链接",
       [](const std::string& p) { return symlink("gone", p.c_str()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    outcome o = run_emp({.input = gbk(dialogue::dele),
                         .file = three,
                         .prepare = [&](const std::string& dir) {
                           EXPECT_EQ(c.make(dir + "/" + journal_name), 0);
                         }});
    EXPECT_TRUE(o.file == three);
    EXPECT_EQ(o.out.find(needs_a_writer), std::string::npos) << utf8(o.out);
    EXPECT_NE(o.err.find(gbk(".emp.txt.journal是用户root的" + c.kind)),
              std::string::npos)
        << utf8(o.err);
    EXPECT_EQ(o.others, std::vector<std::string>{journal_name});
  }
}

// After a killed delete the clerk restores yesterday's backup, in place or
// under a new inode: the stale journal is set aside, the backup read as it
// is, and the next change goes under a journal of its own.
TEST(journal_not_its_own, is_not_applied_to_a_restored_backup) {
  EMP_NOT_ON_WINDOWS(not_on_windows::signals);
  EMP_NEEDS_STRACE();
  rec changed = worker(2);
  changed.allowance = 99;
  const std::string backup = workers(0, 2) + bytes(changed) + workers(3, 2000);
  struct {
    const char* name;
    bool in_place, other_system;
  } cases[] = {
      {"in place", true, false},
      {"a new inode", false, false},
      // Which the other system cannot tell by its numbers.
      {"a new inode, the other system's journal", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    outcome o = run_emp(
        {.input = "3 w7 1 0 8", .prepare = [&](const std::string& dir) {
           write_file(dir + "/emp.txt", staff);
           EXPECT_TRUE(killed_delete(dir));
           if (c.other_system)
             write_file(
                 dir + "/" + journal_name,
                 of_the_other_system(read_file(dir + "/" + journal_name)));
           if (!c.in_place) {
             EXPECT_EQ(unlink((dir + "/emp.txt").c_str()), 0);
           }
           write_file(dir + "/emp.txt", backup);
         }});
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(o.file == backup.substr(0, 7 * 44) + backup.substr(8 * 44))
        << o.file->size() << " bytes";
    EXPECT_TRUE(set_aside(o.others)) << (o.others.empty() ? "" : o.others[0]);
    EXPECT_NE(o.err.find(not_its_own), std::string::npos) << utf8(o.err);
  }
}

// A delete killed through one name of the file, then an add through
// another: the add rolls the delete back first, and a later start through
// the first name finds nothing left to roll back.
TEST(journal_of_another_name, is_the_same_journal) {
  EMP_NOT_ON_WINDOWS(not_on_windows::signals);
  EMP_NEEDS_STRACE();
  struct {
    std::string name, alias, journal;
    std::function<int(const std::string& dir)> link;
  } cases[] = {
      {"symbolic link", "alias/wages.txt", "real/.emp.txt.journal",
       [](const std::string& dir) {
         mkdir((dir + "/alias").c_str(), 0700);
         return symlink("../real/emp.txt", (dir + "/alias/wages.txt").c_str());
       }},
      {"dots in the name", "alias/../real/./emp.txt", "real/.emp.txt.journal",
       [](const std::string& dir) {
         return mkdir((dir + "/alias").c_str(), 0700);
       }},
      {"hard link in the folder", "real/staff.dat", "real/.staff.dat.journal",
       [](const std::string& dir) {
         return link((dir + "/real/emp.txt").c_str(),
                     (dir + "/real/staff.dat").c_str());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scratch dir;
    const std::string real = dir.path() + "/real";
    ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
    write_file(real + "/emp.txt", staff);
    ASSERT_EQ(c.link(dir.path()), 0);
    int st = run_with_signal(dir.path(), kill_input, "fsync", "SIGKILL", 3,
                             {"-f", c.alias});
    ASSERT_EQ(st, -1) << "not killed at the third flush";
    // A check by the other name sees the half done change.
    outcome check =
        run_emp({.args = {"--check"}, .prepare = [&](const std::string& d) {
                   write_file(d + "/emp.txt", "");
                   EXPECT_EQ(unlink((d + "/emp.txt").c_str()), 0);
                   EXPECT_EQ(symlink((real + "/emp.txt").c_str(),
                                     (d + "/emp.txt").c_str()),
                             0);
                 }});
    EXPECT_EQ(check.status, 1) << utf8(check.out);
    EXPECT_NE(check.out.find(gbk("文件改到一半")), std::string::npos)
        << utf8(check.out);
    // The add in real/, by the plain name.
    session add(real, true);
    add.send(gbk(dialogue::add));
    EXPECT_EQ(add.finish(), 0);
    session browse(dir.path(), setup{.quiet = true, .args = {"-f", c.alias}});
    browse.send("5 8");
    EXPECT_EQ(browse.finish(), 0);
    std::string now = read_file(real + "/emp.txt");
    EXPECT_TRUE(now == staff + bytes(zhao)) << now.size() << " bytes";
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/" + c.journal));
  }
}

// A copy that may not write a half changed file neither lists nor exports
// it, and --check counts its journal as a fault.
TEST(journal_over_a_half_changed_file, is_never_read_through) {
  EMP_NOT_ON_WINDOWS(not_on_windows::permissions);
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run as another user";
  EMP_NEEDS_STRACE();
  struct {
    std::vector<std::string> args;
    std::string input;
    std::string says;
  } cases[] = {
      {{"--export", "-"}, "", "上次的改动没有做完，需要由能写它的人打开一次"},
      {{"--check"}, "", "文件改到一半"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::string before;
    outcome o = run_emp({.input = c.input,
                         .args = c.args,
                         .prepare =
                             [&](const std::string& dir) {
                               write_file(dir + "/emp.txt", staff);
                               EXPECT_TRUE(killed_delete(dir));
                               before = read_file(dir + "/emp.txt");
                               chmod((dir + "/emp.txt").c_str(), 0644);
                               chmod(dir.c_str(), 0755);
                             },
                         .uid = 2001,
                         .gid = 2001});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE((o.out + o.err).find(gbk(c.says)), std::string::npos)
        << utf8(o.out + o.err);
    EXPECT_LT(o.out.size(), 4000u) << "no rows";
    EXPECT_TRUE(o.file == before);
  }
}

}  // namespace

namespace {

// A name in another folder cannot be tied to the file's journal: a copy
// that opens a file of more than one name says so.
TEST(journal_of_another_name, a_file_of_several_names_says_so) {
  EMP_NOT_ON_WINDOWS("hard links made by the test are POSIX's");
  outcome o = run_emp(
      {.input = "6 8", .file = three, .prepare = [](const std::string& dir) {
         EXPECT_EQ(mkdir((dir + "/other").c_str(), 0700), 0);
         EXPECT_EQ(link((dir + "/emp.txt").c_str(),
                        (dir + "/other/wages.txt").c_str()),
                   0);
       }});
  EXPECT_EQ(o.status, 0);
  EXPECT_NE(o.err.find(gbk("emp.txt有2个名字")), std::string::npos)
      << utf8(o.err);
}

}  // namespace

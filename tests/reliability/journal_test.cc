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
#include <functional>
#include <iostream>
#include <string>
#include <vector>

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

// strace, which can deliver a signal at the nth call of a system call.
bool have_strace() {
  return std::system("command -v strace >/dev/null 2>&1") == 0;
}

// Runs the program in dir on input, with sig delivered at the nth call of
// syscall; the wait status.
int run_with_signal(const std::string& dir, const std::string& input,
                    const std::string& syscall, const char* sig, int nth) {
  write_file(dir + "/.input", input);
  pid_t pid = launch(
      {.program = "strace",
       .search_path = true,
       .args = {"-f", "-qq", "-o", "/dev/null", "-e",
                "inject=" + syscall + ":signal=" + sig +
                    ":when=" + std::to_string(nth),
                program()},
       // LeakSanitizer cannot work under a tracer, and says so by failing.
       .env = {"LC_ALL=C", "PATH=/usr/bin:/bin", "ASAN_OPTIONS=detect_leaks=0"},
       .in_file = dir + "/.input",
       .out_file = "/dev/null",
       .dir = dir});
  int st = 0;
  waitpid(pid, &st, 0);
  unlink((dir + "/.input").c_str());
  return st;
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
  if (!have_strace()) GTEST_FAIL() << "strace is needed (Debian's strace)";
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
          if (WIFEXITED(st)) {
            ASSERT_EQ(WEXITSTATUS(st), 0);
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

// The journal holds wages: it is made readable by no one who cannot read
// emp.txt, also when a kill leaves it, for a file of mode 0600 and for one
// of 0660 that a group shares.
TEST(journal, is_no_more_readable_than_the_file) {
  EMP_NOT_ON_WINDOWS(not_on_windows::permissions);
  if (!have_strace()) GTEST_FAIL() << "strace is needed (Debian's strace)";
  for (mode_t mode : {0600, 0660}) {
    SCOPED_TRACE(mode);
    scratch dir;
    dir.put(three);
    const std::string data = dir.path() + "/emp.txt";
    ASSERT_EQ(chmod(data.c_str(), mode), 0);
    if (mode == 0660) {
      ASSERT_EQ(chown(data.c_str(), geteuid(), 50), 0);
    }
    // Killed at the journal's flush, before emp.txt is touched.
    int st =
        run_with_signal(dir.path(), gbk(dialogue::dele), "fsync", "SIGKILL", 1);
    ASSERT_TRUE(WIFSIGNALED(st));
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

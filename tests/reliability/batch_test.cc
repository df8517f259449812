// A batch while the clerk types it: it holds no lock, so another copy of
// the program works meanwhile, and it is not in the file before its end. A
// signal that ends the program puts the employees typed whole in first; a
// kill leaves nothing of it, however long it is.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "console/at_terminal.h"
#include "run_emp.h"
#include "session.h"
#include "tmux.h"

namespace {

using namespace emp_test;

// The prompt of the first field of employee i (from 1) of a batch.
std::string first_field(int i) {
  return gbk("第" + std::to_string(i) + "个职工:\nID:");
}

using namespace emp_test::staff;
const rec li2{"2", "李四", 1100, 500, 300, 50, 80};
const rec jiu{"9", "王九", 1, 2, 3, 4, 5};

constexpr int batch = 1100;

// Copy A has typed the first `typed` employees of a batch of 1100 and
// waits for the next one; copy B modifies a record, appends one and
// deletes another, in place in the file A opened. B must get through its
// whole dialogue while A waits, and A's batch then follows B's record.
class batch_beside : public testing::TestWithParam<int> {};

TEST_P(batch_beside, holds_up_no_other_copy) {
  int typed = GetParam();
  scratch dir;
  dir.put(bytes({zhang, li}));
  session a(dir.path());
  a.send("1 " + std::to_string(batch) + " " + workers_typed(0, typed));
  ASSERT_TRUE(a.wait_for(first_field(typed + 1)));

  struct stat was {
  }, now{};
  ASSERT_EQ(stat((dir.path() + "/emp.txt").c_str(), &was), 0);
  session b(dir.path());
  b.send(
      gbk("4 2 2 李四 1100 500 300 50 80 7 1 9 王九 1 2 3 4 5 0 "
          "3 张三 1 0 8"));
  EXPECT_EQ(b.finish(), 0) << "B was held up: " << utf8(b.out());
  EXPECT_TRUE(b.out().ends_with(farewell)) << utf8(b.out());
  EXPECT_TRUE(dir.file() == bytes({li2, jiu}))
      << "B's changes are in, nothing of A's batch yet";
  ASSERT_EQ(stat((dir.path() + "/emp.txt").c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, was.st_ino) << "B's delete changed the file in place";

  a.send(workers_typed(typed, batch) + "8");
  EXPECT_EQ(a.finish(), 0);
  EXPECT_TRUE(dir.file() == bytes({li2, jiu}) + workers(0, batch));
}

INSTANTIATE_TEST_SUITE_P(each, batch_beside, testing::Values(10, 1050),
                         [](const auto& p) {
                           return "enter_after_" + std::to_string(p.param);
                         });

// Add asks whether to go on only once the batch is in the file.
TEST(batch_done, is_in_the_file_before_add_asks_to_go_on) {
  scratch dir;
  dir.put(bytes({zhang}));
  session a(dir.path());
  a.send("7 " + std::to_string(batch) + " " + workers_typed(0, batch));
  ASSERT_TRUE(a.wait_for(again));
  EXPECT_TRUE(dir.file() == bytes({zhang}) + workers(0, batch));
  a.send("0 8");
  EXPECT_EQ(a.finish(), 0);
}

// A signal or a kill while the clerk types half of employee 4, or of
// employee 1051 (the first 1024 then wait in a temporary file), of a batch
// of 1100. A signal that ends the program first appends the employees typed
// whole, once and in order, and ends it by that signal; a SIGKILL leaves
// emp.txt byte for byte what it was before the batch. Nothing else is left
// in the directory either way.
struct cut_case {
  std::string name;
  int sig;
  bool add;   // choice 7 with a first batch done; else choice 1
  int whole;  // employees typed whole before the signal
};

std::ostream& operator<<(std::ostream& os, const cut_case& c) {
  return os << c.name;
}

std::vector<cut_case> cut_cases() {
  std::vector<cut_case> v;
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGKILL})
    for (bool add : {false, true})
      for (int whole : {3, 1050})
        v.push_back({std::string(add ? "add_" : "enter_") + sigabbrev_np(sig) +
                         "_after_" + std::to_string(whole),
                     sig, add, whole});
  return v;
}

class batch_cut : public testing::TestWithParam<cut_case> {};

TEST_P(batch_cut, keeps_the_employees_typed_whole_unless_killed) {
  const cut_case& c = GetParam();
  if (under_wine() && c.sig != SIGKILL && c.sig != SIGINT)
    GTEST_SKIP() << "Windows has no SIGTERM or SIGHUP: wine ends emp.exe at "
                    "once on them; its Ctrl-C is SIGINT here";
  scratch dir;
  std::string before = bytes({zhang, li});
  dir.put(before);
  session a(dir.path());
  std::string n = std::to_string(batch);
  if (c.add) {
    a.send("7 " + n + " " + workers_typed(0, batch) + "1 " + n + " " +
           workers_typed(batch, batch + c.whole));
    ASSERT_TRUE(a.wait_for(again));
    before += workers(0, batch);
  } else {
    a.send("1 " + n + " " + workers_typed(0, c.whole));
  }
  // Half of the next employee: its number, name and basic wage.
  ASSERT_TRUE(a.wait_for(first_field(c.whole + 1)));
  a.send("9999 half 1000 ");
  ASSERT_TRUE(a.wait_for(gbk("职务工资:")));
  a.kill(c.sig);
  a.finish();
  // Under wine emp.exe ends with the status of a Ctrl-C, not by the signal.
  EXPECT_EQ(a.signal(), under_wine() && c.sig != SIGKILL ? 0 : c.sig);
  std::string want = before;
  if (c.sig != SIGKILL) {
    int from = c.add ? batch : 0;
    want += workers(from, from + c.whole);
  }
  std::optional<std::string> after = dir.file();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->size(), want.size());
  EXPECT_TRUE(after == want);
  // Piped output is no terminal: no word of what was kept.
  EXPECT_EQ(a.out().find(gbk("已保存已输入的")), std::string::npos);
  // A killed emp.exe's handles are closed by the wineserver, and its
  // temporary file goes with them, a moment after the process is gone.
  for (int i = 0; under_wine() && !dir.others().empty() && i < 100; ++i)
    usleep(20000);
  EXPECT_EQ(dir.others(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(each, batch_cut, testing::ValuesIn(cut_cases()),
                         [](const auto& p) { return p.param.name; });

// A signal that comes while an import's rows go in (at each flush of the
// commit: the journal's, its folder's, emp.txt's, the folder's again)
// waits until they are in, lets the closing line say so, and then ends
// the program: the clerk sees that the rows are in and imports them no
// second time.
TEST(signal_at_commit, an_import_says_its_rows_are_in_then_ends) {
  EMP_NOT_ON_WINDOWS(not_on_windows::signals);
  EMP_NEEDS_STRACE();
  const std::string csv = "4,赵六,1500,600,200,60,90\r\n9,王九,1,2,3,4,5\r\n";
  for (int sig : {SIGTERM, SIGINT, SIGHUP})
    for (int nth = 1; nth <= 4; ++nth) {
      SCOPED_TRACE(std::string(sigabbrev_np(sig)) + " at fsync " +
                   std::to_string(nth));
      scratch dir;
      dir.put(bytes({zhang}));
      write_file(dir.path() + "/in.csv", csv);
      pid_t pid =
          launch({.program = "strace",
                  .search_path = true,
                  .args = {"-f", "-qq", "-o", "/dev/null", "-e",
                           "inject=fsync:signal=" + std::to_string(sig) +
                               ":when=" + std::to_string(nth),
                           program(), "--import", "in.csv"},
                  .env = {"LC_ALL=C", "PATH=/usr/bin:/bin",
                          "ASAN_OPTIONS=detect_leaks=0"},
                  .out_file = dir.path() + "/.out",
                  .dir = dir.path()});
      int st = 0;
      waitpid(pid, &st, 0);
      ASSERT_TRUE(WIFSIGNALED(st)) << st;
      EXPECT_EQ(WTERMSIG(st), sig);
      EXPECT_EQ(read_file(dir.path() + "/.out"),
                gbk("已导入2名职工（文件按UTF-8读）\n"));
      unlink((dir.path() + "/.out").c_str());
      EXPECT_TRUE(dir.file() == bytes({zhang, zhao, jiu}));
      EXPECT_EQ(dir.others(), std::vector<std::string>{"in.csv"});
    }
}

// The same for a batch typed at a terminal: a SIGTERM at the journal's
// flush waits until the employee is in, the clerk is told so, and the
// program then ends by it (128 + 15 to the shell).
TEST(signal_at_commit, a_typed_batch_says_it_is_in_then_ends) {
  EMP_NOT_ON_WINDOWS(not_on_windows::signals);
  NEEDS_A_TERMINAL();
  EMP_NEEDS_STRACE();
  for (const std::string choice : {"1", "7"}) {
    SCOPED_TRACE(choice);
    scratch dir;
    dir.put(bytes({zhang}));
    window w(dir.path(),
             "LC_ALL=C.UTF-8 strace -f -qq -o /dev/null -e "
             "inject=fsync:signal=SIGTERM:when=1 \"$EMP\"; echo ended $?");
    ASSERT_TRUE(w.started());
    ASSERT_TRUE(w.wait_for("你的选择")) << w.screen();
    w.type(choice);
    ASSERT_TRUE(w.wait_for("人数:")) << w.screen();
    w.type("1");
    ASSERT_TRUE(w.wait_for("ID:")) << w.screen();
    w.type("4 赵六 1500 600 200 60 90");
    ASSERT_TRUE(w.wait_for("ended 143")) << w.screen();
    std::string screen = w.screen();
    EXPECT_NE(screen.find("已保存已输入的1名职工"), std::string::npos)
        << screen;
    EXPECT_TRUE(dir.file() == bytes({zhang, zhao}));
    EXPECT_EQ(dir.others(), std::vector<std::string>{});
  }
}

}  // namespace

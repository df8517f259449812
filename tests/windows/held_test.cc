// emp.exe while another program holds emp.txt without sharing writes (a
// spreadsheet, a backup): at each point where the program opens or writes
// the file, it says once that another program uses it, waits, and goes on
// with what was typed once the other lets go of it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "expect.h"
#include "run_emp.h"
#include "session.h"

namespace {

using namespace emp_test;
using namespace emp_test::staff;

const rec smith{"20", "Smith", 1000, 500, 300, 50, 80};
const rec ouyang{"300", "欧阳明华", 3000, 900, 400, 150, 250};
const rec ouyang2{"300", "欧阳明华", 3100, 950, 410, 160, 260};

// tests/windows/hold_file.exe, built beside emp.exe, holding emp.txt in dir
// from its start until release.
class holder {
 public:
  explicit holder(const std::string& dir) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    const std::string exe =
        (std::filesystem::path(std::getenv("EMP_EXE")).parent_path() /
         "hold_file.exe")
            .string();
    pid_ = launch({.program = "/usr/lib/wine/wine64",
                   .args = {exe, "emp.txt"},
                   .in = in[0],
                   .out = out[1],
                   .dir = dir});
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~holder() {
    release();
    if (out_ >= 0) close(out_);
  }
  holder(const holder&) = delete;
  holder& operator=(const holder&) = delete;

  // Whether it said it has the file.
  bool holds() {
    std::string said;
    pollfd p{out_, POLLIN, 0};
    while (said.find("held") == std::string::npos && poll(&p, 1, 20000) > 0) {
      char buf[64];
      ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) break;
      said.append(buf, static_cast<std::size_t>(n));
    }
    return said.find("held") != std::string::npos;
  }
  // Lets go of the file; its exit status.
  int release() {
    if (in_ >= 0) close(in_);
    in_ = -1;
    if (pid_ < 0) return -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
};

const std::string busy =
    gbk("emp.txt正被其他程序使用，等它关闭后继续（按Ctrl-C放弃）\n");

struct held_case {
  const char* where;
  std::vector<rec> before;
  std::string typed_first;           // before the other program opens it
  std::vector<std::string> reached;  // the texts shown by then, in order
  std::string typed_then;            // while it holds the file
  std::vector<rec> after;
  friend void PrintTo(const held_case& c, std::ostream* os) { *os << c.where; }
};

class held : public testing::TestWithParam<held_case> {};

TEST_P(held, emp_exe_waits_for_the_file_and_keeps_what_was_typed) {
  if (!under_wine() || !std::getenv("EMP_EXE"))
    GTEST_SKIP() << "emp.exe is not under test: set EMP_EXE, and "
                    "EMP_BINARY to tests/windows/wine-emp";
  const held_case& c = GetParam();
  scratch dir;
  dir.put(bytes(c.before));
  session emp(dir.path());
  emp.send(gbk(c.typed_first));
  for (const std::string& text : c.reached)
    ASSERT_TRUE(emp.wait_for(gbk(text))) << utf8(emp.out());
  holder other(dir.path());
  ASSERT_TRUE(other.holds());
  emp.send(gbk(c.typed_then));
  EXPECT_TRUE(emp.wait_for(busy, 10)) << utf8(emp.out());
  EXPECT_EQ(dir.file(), bytes(c.before)) << "nothing written while held";
  EXPECT_EQ(other.release(), 0);
  EXPECT_EQ(emp.finish(), 0) << utf8(emp.out());
  EXPECT_EQ(count(emp.out(), busy), 1) << utf8(emp.out());
  for (const char* failure :
       {"不能建立emp文件", "不能 打开emp文件", "文件读写错误", "错误！"})
    EXPECT_EQ(emp.out().find(gbk(failure)), std::string::npos) << failure;
  EXPECT_EQ(dir.file(), bytes(c.after));
}

// Ctrl-C while it waits gives the wait up: the batch typed is not written,
// the program says so and ends as on Ctrl-C, and the file is as it was.
TEST(held, ctrl_c_gives_the_wait_up_and_writes_nothing) {
  if (!under_wine() || !std::getenv("EMP_EXE"))
    GTEST_SKIP() << "emp.exe is not under test: set EMP_EXE, and "
                    "EMP_BINARY to tests/windows/wine-emp";
  scratch dir;
  dir.put(bytes({zhang}));
  session emp(dir.path());
  emp.send(gbk("7 2 " + as_typed(smith)));
  ASSERT_TRUE(emp.wait_for(gbk("第2个职工:"))) << utf8(emp.out());
  holder other(dir.path());
  ASSERT_TRUE(other.holds());
  emp.send(gbk(as_typed(ouyang) + "0 8"));
  ASSERT_TRUE(emp.wait_for(busy, 10)) << utf8(emp.out());
  emp.kill(SIGINT);
  EXPECT_TRUE(emp.wait_for(gbk("已放弃等待，这次的改动没有写入emp.txt\n"), 10))
      << utf8(emp.out());
  emp.finish();
  EXPECT_EQ(emp.out().find(gbk("已保存")), std::string::npos)
      << utf8(emp.out());
  EXPECT_EQ(other.release(), 0);
  EXPECT_EQ(dir.file(), bytes({zhang}));
}

INSTANTIATE_TEST_SUITE_P(
    windows, held,
    testing::Values(held_case{"choice_1_at_its_start",
                              {zhang},
                              "",
                              {"输入你的选择（1-8）:"},
                              "1 1 " + as_typed(smith) + "8",
                              {zhang, smith}},
                    held_case{"a_batch_before_its_last_employee",
                              {zhang},
                              "7 2 " + as_typed(smith),
                              {"第2个职工:"},
                              as_typed(ouyang) + "0 8",
                              {zhang, smith, ouyang}},
                    held_case{"a_modify_while_its_record_is_typed",
                              {zhang, ouyang},
                              "4 300 ",
                              {"欧阳明华", "公积金"},
                              as_typed(ouyang2) + "8",
                              {zhang, ouyang2}},
                    held_case{"a_delete_at_its_question",
                              {zhang, smith},
                              "3 Smith ",
                              {"确定删除？"},
                              "1 0 8",
                              {zhang}}),
    [](const testing::TestParamInfo<held_case>& i) { return i.param.where; });

}  // namespace

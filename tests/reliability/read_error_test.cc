// A read error part way through emp.txt, made by strace at each read of
// each scan in turn: every listing, count, search and mode says the file
// could not be read and ends with status 1, instead of taking the records
// before the error for the whole file.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "expect.h"
#include "reliability/traced.h"
#include "run_emp.h"
#include "session.h"

namespace {

using namespace emp_test;

// Several blocks of every reader, so that a read fails at the start, in
// the middle and at the end of a scan.
const std::string& staff() {
  static const std::string s = workers(0, 5000);
  return s;
}

struct scan_case {
  const char* name;
  std::vector<std::string> args;
  std::string input;  // as typed, in UTF-8
  // What the clerk is told instead, and on which stream.
  std::string message;
  bool on_stderr;
  // What a run that took the error for the end of the file would say.
  std::string success;
};

const scan_case cases[] = {
    {"browse", {}, "6 8", "文件读写错误!\n", false, "各项的平均工资"},
    {"count", {}, "5 8", "文件读写错误!\n", false, "前三项之和在0~2000元"},
    {"search_of_the_last_record",
     {},
     "2 4999 0 8",
     "文件读写错误!\n",
     false,
     "查无此人"},
    {"modify_of_no_one",
     {},
     "4 zz 8",
     "文件读写错误!\n",
     false,
     "没有zz职工号的职工"},
    {"modify_and_its_listing",
     {},
     "4 4999 4999 w4999 1 2 3 4 5 8",
     "文件读写错误!\n",
     false,
     ""},
    {"delete_of_no_one",
     {},
     "3 nobody 0 8",
     "文件读写错误!\n",
     false,
     "继续删除按1"},
    {"delete_and_its_listings",
     {},
     "3 w4999 1 0 8",
     "文件读写错误!\n",
     false,
     "继续删除按1"},
    {"export_to_a_file",
     {"--export", "x.csv"},
     "",
     "emp: 读emp.txt出错\n",
     true,
     "已导出"},
    {"export_to_standard_output",
     {"--export", "-"},
     "",
     "emp: 读emp.txt出错\n",
     true,
     "已导出"},
    {"check", {"--check"}, "", "读emp.txt出错\n", false, "没有发现错误"},
    // The numbers already in the file, which a new row must not repeat.
    {"import_of_a_new_number",
     {"--import", "-"},
     "9999,新人,1,2,3,4,5\n",
     "emp: 不能读“emp.txt”\n",
     true,
     "已导入"},
};

void PrintTo(const scan_case& c, std::ostream* os) { *os << c.name; }

class read_error : public testing::TestWithParam<scan_case> {};

TEST_P(read_error, at_each_read_is_reported_with_status_1) {
  EMP_NOT_ON_WINDOWS(not_on_windows::traced);
  EMP_NEEDS_STRACE();
  const scan_case& c = GetParam();
  const std::string input = gbk(c.input);
  // Which of the run's positional reads are a scan's, when none fails:
  // not the loader's reads of the libraries, nor those of a change, made
  // under the exclusive lock, which fail the change as a failed write does.
  scratch dir;
  dir.put(staff());
  traced_run plain = run_traced(
      dir.path(), input, {"-y", "-e", "trace=pread64,fcntl"}, c.args, true);
  ASSERT_EQ(plain.status, 0) << utf8(plain.out + plain.err);
  std::vector<int> reads;
  int calls = 0;
  bool changing = false;
  for (std::size_t at = 0, end; at < plain.log.size(); at = end + 1) {
    end = plain.log.find('\n', at);
    if (end == std::string::npos) end = plain.log.size();
    std::string line = plain.log.substr(at, end - at);
    if (line.find("F_WRLCK") != std::string::npos) changing = true;
    if (line.find("F_UNLCK") != std::string::npos) changing = false;
    if (line.find("pread64(") == std::string::npos) continue;
    ++calls;
    if (!changing && line.find(".so") == std::string::npos)
      reads.push_back(calls);
  }
  ASSERT_GT(reads.size(), 1u) << plain.log;

  const std::string message = gbk(c.message);
  for (int n : reads) {
    SCOPED_TRACE("the failing read is number " + std::to_string(n) + " of " +
                 std::to_string(calls));
    scratch fresh;
    fresh.put(staff());
    traced_run r = run_traced(
        fresh.path(), input,
        {"-e", "inject=pread64:error=EIO:when=" + std::to_string(n)}, c.args);
    const std::string& told = c.on_stderr ? r.err : r.out;
    EXPECT_NE(told.find(message), std::string::npos)
        << utf8(r.out) << utf8(r.err);
    if (!c.success.empty()) {
      EXPECT_EQ(r.out.find(gbk(c.success)), std::string::npos) << utf8(r.out);
    }
    EXPECT_EQ(r.status, 1) << utf8(r.out);
    // An export that could not read leaves no part of a list behind.
    EXPECT_EQ(fresh.others(), std::vector<std::string>{});
    if (HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(scans, read_error, testing::ValuesIn(cases),
                         [](const auto& p) { return p.param.name; });

}  // namespace

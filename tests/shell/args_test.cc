// The command line: the options a user or a script asks with, and every
// other argument refused, each without touching emp.txt.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "run_emp.h"

namespace {

using namespace emp_test;

const std::string version_line = "emp " EMP_VERSION "\n";

enum class says { menu, help, version, refusal };

struct args_case {
  std::vector<std::string> args;
  says what;
  std::string named = "";  // the argument a refusal names
  // The refusal's whole message, UTF-8, where it is not the one for an
  // unknown argument.
  std::string message = "";
};

std::string usage_hint(const std::string& s) {
  return "emp: " + s + "，请用 emp --help 查看用法\n";
}

const args_case cases[] = {
    {{}, says::menu},
    {{"--"}, says::menu},
    {{"-h"}, says::help},
    {{"--help"}, says::help},
    {{"-V"}, says::version},
    {{"--version"}, says::version},
    {{"--version", "--help"}, says::version},
    {{"--bogus"}, says::refusal, "--bogus"},
    {{"-x"}, says::refusal, "-x"},
    {{"-"}, says::refusal, "-"},
    {{"-hV"}, says::refusal, "-hV"},
    {{"--help="}, says::refusal, "--help="},
    {{"emp.txt"}, says::refusal, "emp.txt"},
    {{"--help", "x"}, says::refusal, "x"},
    {{"--", "x"}, says::refusal, "x"},
    {{"--", "--help"}, says::refusal, "--help"},
    {{"--", "--"}, says::refusal, "--"},
    // The options of the modes and of the data file.
    {{"-f", "other.txt"}, says::menu},
    {{"--file=other.txt"}, says::menu},
    {{"--check", "--help"}, says::help},
    {{"-f", "x", "--version"}, says::version},
    {{"--export", "a.csv", "--version"}, says::version},
    {{"--check", "x"}, says::refusal, "x"},
    {{"--export", "a.csv", "b.csv"}, says::refusal, "b.csv"},
    {{"--checks"}, says::refusal, "--checks"},
    {{"--export", "--", "x"}, says::refusal, "x"},
    {{"-f"}, says::refusal, "", usage_hint("选项“-f”需要一个参数")},
    {{"--file"}, says::refusal, "", usage_hint("选项“--file”需要一个参数")},
    {{"--file="}, says::refusal, "", usage_hint("选项“--file=”需要一个参数")},
    {{"--import"}, says::refusal, "", usage_hint("选项“--import”需要一个参数")},
    {{"--export", "--check"},
     says::refusal,
     "",
     usage_hint("“--check”不能和“--export”一起用")},
    {{"--import", "a.csv", "--export"},
     says::refusal,
     "",
     usage_hint("“--export”不能和“--import”一起用")},
    {{"--export", "--encoding=latin1"},
     says::refusal,
     "",
     "emp: 不认识的编码“latin1”，只能是 utf-8 或 gbk\n"},
    {{"--encoding=gbk"},
     says::refusal,
     "",
     "emp: “--encoding=gbk”只用于 --export 和 --import\n"},
    {{"--check", "--encoding", "gbk"},
     says::refusal,
     "",
     "emp: “--encoding”只用于 --export 和 --import\n"},
    {{"--allow-duplicates"},
     says::refusal,
     "",
     "emp: “--allow-duplicates”只用于 --import\n"},
    {{"--export", "-", "--allow-duplicates"},
     says::refusal,
     "",
     "emp: “--allow-duplicates”只用于 --import\n"},
};

std::string shown(const std::vector<std::string>& args) {
  std::string s;
  for (const auto& a : args) s += " '" + a + "'";
  return s.empty() ? "(none)" : s;
}

TEST(args, each_case_answers_on_its_stream_with_its_status) {
  const std::string file = bytes(rec{"1001", "张三", 2000, 800, 300, 100, 200});
  for (const auto& c : cases) {
    for (bool with_file : {false, true}) {
      run r{.input = "8\n", .args = c.args};
      if (with_file) r.file = file;
      outcome o = run_emp(r);
      SCOPED_TRACE(shown(c.args) + (with_file ? " with emp.txt" : ""));
      switch (c.what) {
        case says::menu:
          EXPECT_EQ(o.out, banner() + farewell);
          EXPECT_EQ(o.err, "");
          EXPECT_EQ(o.status, 0);
          break;
        case says::help:
          EXPECT_EQ(o.err, "");
          EXPECT_NE(o.out.find("--version"), std::string::npos);
          EXPECT_EQ(o.status, 0);
          break;
        case says::version:
          EXPECT_EQ(o.out, version_line);
          EXPECT_EQ(o.err, "");
          EXPECT_EQ(o.status, 0);
          break;
        case says::refusal: {
          EXPECT_EQ(o.out, "");
          EXPECT_EQ(o.status, 2);
          EXPECT_EQ(o.err,
                    gbk(c.message.empty()
                            ? usage_hint("无法识别的参数“" + c.named + "”")
                            : c.message));
          break;
        }
      }
      if (c.what != says::menu) {
        EXPECT_EQ(o.file, r.file) << "emp.txt is not touched";
        EXPECT_TRUE(o.others.empty());
      }
    }
  }
}

TEST(args, version_is_the_builds) {
  // Three numbers, as project() writes them.
  std::string v = EMP_VERSION;
  EXPECT_EQ(std::count(v.begin(), v.end(), '.'), 2) << v;
  EXPECT_EQ(v.find_first_not_of("0123456789."), std::string::npos) << v;
  for (const char* locale : {"C", "C.UTF-8"})
    EXPECT_EQ(run_emp({.args = {"--version"}, .locale = locale}).out,
              version_line);
}

// What the usage text must tell, in UTF-8 as written here.
const char* const help_tells[] = {
    "用法: emp",          "emp.txt",
    "当前目录",           "-h, --help",
    "-V, --version",      "LC_ALL",
    "LC_CTYPE",           "LANG",
    "NO_COLOR",           "TERM",
    "退出状态",           "man emp",
    "-f, --file",         "--export",
    "--import",           "--check",
    "--encoding=gbk",     "emp --export wages.csv",
    "--allow-duplicates",
};

TEST(args, help_is_chinese_in_the_terminals_character_set) {
  EMP_NOT_ON_WINDOWS(emp_test::not_on_windows::locale);
  outcome gbk_out = run_emp({.args = {"--help"}, .locale = "C"});
  outcome utf8_out = run_emp({.args = {"--help"}, .locale = "C.UTF-8"});
  for (const char* t : help_tells) {
    EXPECT_NE(gbk_out.out.find(gbk(t)), std::string::npos) << t;
    EXPECT_NE(utf8_out.out.find(t), std::string::npos) << t;
  }
  // The same text, GBK bytes in the C locale and UTF-8 at a UTF-8
  // terminal; no colour or screen clearing.
  EXPECT_EQ(utf8(gbk_out.out), utf8_out.out);
  EXPECT_NE(gbk_out.out, utf8_out.out);
  EXPECT_EQ(gbk_out.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(gbk_out.out.back(), '\n');
}

// The usage text fits a 24-line screen of 80 columns. In GBK a Chinese
// character is 2 bytes and takes 2 columns, so a line's bytes are its
// columns.
TEST(args, help_fits_a_screen) {
  outcome o = run_emp({.args = {"--help"}});
  ASSERT_EQ(o.status, 0);
  std::size_t lines = 0;
  for (std::size_t at = 0; at < o.out.size(); ++lines) {
    std::size_t end = o.out.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "the text ends its last line";
    std::string line = o.out.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    EXPECT_LE(line.size(), 80u) << utf8(line);
    at = end + 1;
  }
  EXPECT_GE(lines, 10u);
  EXPECT_LE(lines, 24u) << utf8(o.out);
}

// Each program's help names what it reads: emp.exe no locale and no TERM,
// its examples use Windows' paths, and its manual is the texts beside it
// in the zip, not a manual page.
TEST(args, help_names_what_this_program_reads) {
  outcome o = run_emp({.args = {"--help"}});
  EXPECT_EQ(o.status, 0);
  const std::vector<std::string> posix_only = {
      "LC_ALL",  "TERM",   "TMPDIR",
      "man emp", "Ctrl-D", "emp -f /srv/wages/emp.txt"};
  // Its examples in Windows' paths, and the texts beside it in the zip.
  const std::vector<std::string> windows_only = {
      "README.txt",
      "TMP, TEMP",
      "UTF-16",
      "Ctrl-Z",
      "emp.exe --export 工资.csv",
      "emp.exe -f D:\\工资\\emp.txt",
      "emp.exe -f \\\\服务器\\共享\\emp.txt",
      "使用说明.txt",
      "emp手册.txt"};
  for (const auto& t : under_wine() ? windows_only : posix_only)
    EXPECT_NE(o.out.find(gbk(t)), std::string::npos) << t;
  for (const auto& t : under_wine() ? posix_only : windows_only)
    EXPECT_EQ(o.out.find(gbk(t)), std::string::npos) << t;
  EXPECT_NE(o.out.find(gbk("NO_COLOR")), std::string::npos);
}

TEST(args, refusal_names_a_chinese_argument_as_typed) {
  EMP_NOT_ON_WINDOWS(emp_test::not_on_windows::locale);
  // At a UTF-8 terminal the argument is UTF-8 and the message too; in the
  // C locale both are GBK bytes.
  outcome u = run_emp({.args = {"职工"}, .locale = "C.UTF-8"});
  EXPECT_EQ(u.status, 2);
  EXPECT_NE(u.err.find("“职工”"), std::string::npos) << u.err;
  EXPECT_EQ(utf8(gbk(u.err)), u.err) << "valid UTF-8 with GBK characters";
  outcome g = run_emp({.args = {gbk("职工")}, .locale = "C"});
  EXPECT_EQ(g.status, 2);
  EXPECT_EQ(utf8(g.err), u.err);
}

TEST(args, refusal_names_a_chinese_argument_in_gbk_on_windows) {
  // emp.exe takes its arguments from the UTF-16 command line, which wine
  // makes from the UTF-8 ones here; a pipe gets GBK, and what GBK lacks is
  // "?".
  if (!emp_test::under_wine()) GTEST_SKIP() << "only emp.exe reads UTF-16";
  const std::string said =
      "emp: 无法识别的参数“%s”，请用 emp --help 查看用法\n";
  auto refused = [&](const char* shown) {
    std::string s = said;
    return gbk(s.replace(s.find("%s"), 2, shown));
  };
  outcome o = run_emp({.args = {"职工"}, .locale = "C.UTF-8"});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, refused("职工"));
  o = run_emp({.args = {"\xF0\x9F\x98\x80"}, .locale = "C.UTF-8"});
  EXPECT_EQ(o.err, refused("?"));
}

// As GNU programs do: an answer that could not be written is a failure.
TEST(args, help_and_version_fail_when_their_output_cannot_be_written) {
  for (const char* option : {"--help", "--version"}) {
    std::string cmd =
        "'" + program() + "' " + option + " </dev/null >/dev/full 2>/dev/null";
    int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << option;
    EXPECT_EQ(WEXITSTATUS(status), 1) << option;
    // And the message says why, on standard error.
    cmd = "LC_ALL=C '" + program() + "' " + option +
          " </dev/null 2>&1 >/dev/full";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string err;
    char buf[256];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
      err.append(buf, n);
    pclose(p);
    EXPECT_EQ(err, gbk("emp: 写标准输出失败\n")) << option;
  }
}

TEST(args, refusal_stays_on_one_line) {
  outcome o = run_emp({.args = {"a\nb"}, .locale = "C.UTF-8"});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
  EXPECT_NE(o.err.find("a?b"), std::string::npos) << o.err;
}

}  // namespace

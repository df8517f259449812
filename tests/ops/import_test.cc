// --import FILE: the rows of a CSV file appended as one batch, whole or
// not at all, each row held to the rules of a typed employee.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "run_emp.h"
#include "session.h"

namespace {

using namespace emp_test;

const std::string header =
    "ID,姓名,基本工资,职务工资,津贴,医疗保险,公积金,总工资,前3项工资之和";
const std::string bom = "\xEF\xBB\xBF";
const std::string before = bytes({staff::zhang, staff::li});

// emp --import in.csv over before, in.csv holding csv; more arguments
// after it.
outcome import(const std::string& csv, std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"--import", "in.csv"};
  args.insert(args.end(), more.begin(), more.end());
  return run_emp(
      {.args = args, .file = before, .prepare = [&](const std::string& dir) {
         write_file(dir + "/in.csv", csv);
       }});
}

std::string imported(int n) {
  return gbk("已导入" + std::to_string(n) + "名职工\n");
}

// What a refused import writes on standard error: each row's line, then
// the count of them.
std::string refusal(const std::vector<std::string>& lines,
                    const std::string& file = "in.csv") {
  std::string s;
  for (const auto& l : lines) s += file + ":" + l + "\n";
  return gbk(s + file + ": 有" + std::to_string(lines.size()) +
             "行不合格，没有导入任何职工\n");
}

TEST(import, every_refused_row_is_named_and_nothing_goes_in) {
  const std::string ok = "5,赵六,1500,600,200,60,90\n";
  struct {
    std::string csv;
    std::vector<std::string> lines;
    std::vector<std::string> more = {};
  } cases[] = {
      {"12345,赵六,1,2,3,4,5\n", {"1: 职工号最多4个字节"}},
      {"张三李,赵六,1,2,3,4,5\n", {"1: 职工号最多4个字节"}},
      {"5,张三李四王五,1,2,3,4,5\n", {"1: 姓名最多10个字节"}},
      {"5,abcdefghijk,1,2,3,4,5\n", {"1: 姓名最多10个字节"}},
      {",赵六,1,2,3,4,5\n", {"1: 职工号是空的"}},
      {"5,,1,2,3,4,5\n", {"1: 姓名是空的"}},
      {"5,\"\",1,2,3,4,5\n", {"1: 姓名是空的"}},
      {"5,赵 六,1,2,3,4,5\n", {"1: 姓名含有空白"}},
      {"5, 赵六,1,2,3,4,5\n", {"1: 姓名含有空白"}},
      {"5\t,赵六,1,2,3,4,5\n", {"1: 职工号含有空白"}},
      {"5,\"赵\n六\",1,2,3,4,5\n", {"1: 姓名含有空白"}},
      {"5,\"赵\r六\",1,2,3,4,5\n", {"1: 姓名含有空白"}},
      {"5,\"赵\v六\",1,2,3,4,5\n", {"1: 姓名含有空白"}},
      {"5,\"赵\f六\",1,2,3,4,5\n", {"1: 姓名含有空白"}},
      {std::string("5,a\0b,1,2,3,4,5\n", 16), {"1: 姓名含有零字节"}},
      {"5,赵六,1.5,2,3,4,5\n", {"1: 基本工资不是整数"}},
      {"5,赵六,1,,3,4,5\n", {"1: 职务工资不是整数"}},
      {"5,赵六,1,2,3元,4,5\n", {"1: 津贴不是整数"}},
      {"5,赵六,1,2,3,2147483648,5\n", {"1: 医疗保险不是整数"}},
      {"5,赵六,1,2,3,4,-2147483649\n", {"1: 公积金不是整数"}},
      {"5,赵六, 1,2,3,4,5\n", {"1: 基本工资不是整数"}},
      {"5,赵六,0x10,2,3,4,5\n", {"1: 基本工资不是整数"}},
      {"5,赵六,-,2,3,4,5\n", {"1: 基本工资不是整数"}},
      {"5,赵六,1,2,3,4\n", {"1: 需要7到9列，这一行有6列"}},
      {"5,赵六,1,2,3,4,5,6,7,8\n", {"1: 需要7到9列，这一行有10列"}},
      {"hello\n", {"1: 需要7到9列，这一行有1列"}},
      {"5,赵😀,1,2,3,4,5\n", {"1: 姓名含有GBK没有的字符"}},
      {"한,赵六,1,2,3,4,5\n", {"1: 职工号含有GBK没有的字符"}},
      {"5,\xFF,1,2,3,4,5\n", {"1: 不是有效的UTF-8"}},
      {"5,\xE8\xB5,1,2,3,4,5\n", {"1: 不是有效的UTF-8"}},
      {"5,\xC0\xAF,1,2,3,4,5\n", {"1: 不是有效的UTF-8"}},
      {"5,赵六,1,2,3,4,5,\xFF\n", {"1: 不是有效的UTF-8"}},
      {gbk("5,赵六,1,2,3,4,5\n"), {"1: 不是有效的UTF-8"}},
      {"5,\x81\x20,1,2,3,4,5\n", {"1: 不是有效的GBK"}, {"--encoding=gbk"}},
      {"5,\xFF\xFF,1,2,3,4,5\n", {"1: 不是有效的GBK"}, {"--encoding=gbk"}},
      {gbk("5,赵六,1,2,3,4,5\n") + "5,\x81",
       {"2: 不是有效的GBK"},
       {"--encoding=gbk"}},
      {"5,a\"b,1,2,3,4,5\n", {"1: 引号的用法不合CSV的规则"}},
      {"5,\"a\"b,1,2,3,4,5\n", {"1: 引号的用法不合CSV的规则"}},
      // A stray quote further on in a row, and in its last bytes, also in
      // a row after the first.
      {"5,赵六,1,2\"3,4,5\n", {"1: 引号的用法不合CSV的规则"}},
      {"5,赵六,1,2,3,4,5\"\n", {"1: 引号的用法不合CSV的规则"}},
      {ok + "5,赵六,1,2\"3,4,5\n", {"2: 引号的用法不合CSV的规则"}},
      {ok + "5,赵六,1,2,3,4,5\"\n", {"2: 引号的用法不合CSV的规则"}},
      {ok + "5\",赵六,1,2,3,4,5\n", {"2: 引号的用法不合CSV的规则"}},
      {"5,\"赵六,1,2,3,4,5\n" + ok, {"1: 引号到文件末尾也没有结束"}},
      {"5," + std::string(70000, 'a') + ",1,2,3,4,5\n",
       {"1: 有一个字段超过64KB"}},
      {"5,\"" + std::string(70000, 'a'), {"1: 引号到文件末尾也没有结束"}},
      // Good rows before and after do not go in either; a line end
      // inside quotes counts, and a row is named by its first line.
      {ok + "6,李四,x,1,1,1,1\n" + ok, {"2: 基本工资不是整数"}},
      {"5,\"赵\n六\",1,2,3,4,5\n\n" + ok + "7,王五,1,2,3,4\r\n",
       {"1: 姓名含有空白", "5: 需要7到9列，这一行有6列"}},
      // A header anywhere but on line 1 is a row like any other.
      {ok + header + "\n", {"2: 基本工资不是整数"}},
      {"工号,名字,基本,职务,津贴,医保,公积金\n" + ok + "x,y,1,2,3,4,z\n",
       {"3: 公积金不是整数"}},
  };
  for (const auto& c : cases) {
    outcome o = import(c.csv, c.more);
    EXPECT_EQ(o.err, refusal(c.lines)) << c.csv << utf8(o.err);
    EXPECT_EQ(o.out, "") << c.csv;
    EXPECT_EQ(o.status, 1) << c.csv;
    EXPECT_EQ(o.file, before) << c.csv;
    EXPECT_EQ(o.others, std::vector<std::string>{"in.csv"}) << c.csv;
  }
}

TEST(import, accepted_forms_append_exactly_their_rows) {
  const rec zhao = staff::zhao;
  const std::string row = "4,赵六,1500,600,200,60,90";
  struct {
    std::string csv;
    std::vector<rec> want;
    std::vector<std::string> more = {};
    std::string out = "";  // the message, when not the usual one
  } cases[] = {
      {row + "\n", {zhao}},
      {row, {zhao}},
      {row + "\r\n", {zhao}},
      {header + "\n" + row + "\n", {zhao}},
      {bom + header + "\r\n" + row + "\r\n", {zhao}},
      {bom + row + "\n", {zhao}},
      {"\"4\",\"赵六\",\"1500\",\"600\",\"200\",\"60\",\"90\"\r\n", {zhao}},
      {row + ",0,0\n", {zhao}},
      {row + ",1\n", {zhao}},
      {row + ",\"x,y\",\"\"\n", {zhao}},
      {"\n\r\n" + row + "\n\n\n" + row + "\r\n\r\n", {zhao, zhao}},
      {"1,\"a\"\"b,c\",+5,-0,0,0,0\n", {rec{"1", "a\"b,c", 5}}},
      {"9999,张三李四王,-2147483648,2147483647,0,0,0\n",
       {rec{"9999", "张三李四王", -2147483647 - 1, 2147483647}}},
      {"张三,abcdefghij,2147483647,1,0,-2147483648,0\n",
       {rec{"张三", "abcdefghij", 2147483647, 1, 0, -2147483647 - 1}}},
      {"€,·,1,2,3,4,5\n", {rec{"€", "·", 1, 2, 3, 4, 5}}},
      {gbk(header + "\r\n" + row + "\r\n"), {zhao}, {"--encoding=gbk"}},
      {gbk(row + "\n2,李四,1000,500,300,50,80\n"),
       {zhao, staff::li},
       {"--encoding", "GBK"}},
      {"", {}},
      {bom, {}},
      {header + "\r\n", {}},
      {"\n\n", {}},
      {"工号,名字,基本,职务,津贴,医保,公积金\n" + row + "\n",
       {zhao},
       {},
       "已导入1名职工（第1行没有一项工资是数，当作表头跳过了）\n"},
  };
  for (const auto& c : cases) {
    outcome o = import(c.csv, c.more);
    EXPECT_EQ(o.out, c.out.empty() ? imported(static_cast<int>(c.want.size()))
                                   : gbk(c.out))
        << c.csv << utf8(o.out) << utf8(o.err);
    EXPECT_EQ(o.err, "") << c.csv;
    EXPECT_EQ(o.status, 0) << c.csv;
    EXPECT_EQ(o.file, before + bytes(c.want)) << c.csv;
  }
}

TEST(import, reads_standard_input_for_a_dash) {
  outcome o = run_emp({.input = "4,赵六,1500,600,200,60,90\n",
                       .args = {"--import", "-"},
                       .file = before});
  EXPECT_EQ(o.out, imported(1));
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.file, before + bytes(staff::zhao));

  o = run_emp({.input = "4,赵六,x,600,200,60,90\n",
               .args = {"--import", "-"},
               .file = before});
  EXPECT_EQ(o.err, refusal({"1: 基本工资不是整数"}, "-"));
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.file, before);
}

TEST(import, a_big_list_goes_in_whole_past_the_batch_in_memory) {
  // An import keeps 8 MB of records in memory, 190,650 of them.
  constexpr int rows = 200000;
  std::string csv = header + "\r\n";
  for (int i = 0; i < rows; ++i) {
    rec r = worker(i);
    csv += r.num + "," + r.name + "," + std::to_string(r.basic) + "," +
           std::to_string(r.post) + "," + std::to_string(r.allowance) + "," +
           std::to_string(r.medical) + "," + std::to_string(r.fund) + "\r\n";
  }
  outcome o = import(csv);
  EXPECT_EQ(o.out, imported(rows));
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(o.file == before + workers(0, rows));

  // One bad row at the very end: none of the rows goes in.
  o = import(csv + "x,y,1,2,3,4\r\n");
  EXPECT_EQ(o.err,
            refusal({std::to_string(rows + 2) + ": 需要7到9列，这一行有6列"}));
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.file, before);
}

TEST(import, a_missing_file_or_data_file_is_a_message_and_status_1) {
  outcome o = run_emp({.args = {"--import", "none.csv"}, .file = before});
  EXPECT_EQ(o.err, gbk("emp: 不能读“none.csv”\n"));
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.file, before);

  // A refused import leaves no data file where there was none.
  o = run_emp(
      {.args = {"--import", "in.csv"}, .prepare = [](const std::string& dir) {
         write_file(dir + "/in.csv", "5,x,y,1,2,3,4\n");
       }});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.file, std::nullopt);

  o = run_emp({.args = {"-f", "no/such/dir/emp.txt", "--import", "in.csv"},
               .prepare = [](const std::string& dir) {
                 write_file(dir + "/in.csv", "5,x,1,1,2,3,4\n");
               }});
  EXPECT_EQ(o.err, gbk("emp: 不能打开或建立“no/such/dir/emp.txt”\n"));
  EXPECT_EQ(o.status, 1);
}

// A refused import where there was no data file takes nothing away from
// a copy that has begun to use the file meanwhile: its employee is kept.
TEST(import, a_refused_one_leaves_the_file_to_a_copy_at_work) {
  scratch dir;
  session importer(dir.path(), setup{.args = {"--import", "-"}});
  importer.send("5,x,1,2,3,4,5\n");
  // Where the import makes the file at its start, it is there by now.
  for (int i = 0; i < 50 && !dir.file(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  session clerk(dir.path());
  clerk.send("1\n1\n");
  ASSERT_TRUE(clerk.wait_for("ID:"));
  importer.send("6,y,z,2,3,4,5\n");
  EXPECT_EQ(importer.finish(), 1);
  clerk.send("9 x 1 2 3 4 5\n8\n");
  EXPECT_EQ(clerk.finish(), 0);
  EXPECT_EQ(dir.file(), bytes(rec{"9", "x", 1, 2, 3, 4, 5}));
}

TEST(import, a_data_file_and_a_list_with_chinese_names) {
  // emp.txt is a link to the file -f names, so that the run shows it.
  auto prepare = [](const std::string& dir) {
    write_file(dir + "/工资.txt", before);
    std::filesystem::create_symlink("工资.txt", dir + "/emp.txt");
    write_file(dir + "/名单.csv",
               "4,赵六,1500,600,200,60,90\n4,赵六,x,1,1,1,1\n");
  };
  // Arguments come in the terminal's character set, UTF-8 here, and so
  // do the messages; on Windows arguments come as UTF-8 all the same, and
  // the messages into a pipe are GBK.
  auto shown = [](const std::string& utf8_text) {
    return under_wine() ? gbk(utf8_text) : utf8_text;
  };
  outcome o = run_emp({.args = {"-f", "工资.txt", "--import", "名单.csv"},
                       .locale = "C.UTF-8",
                       .prepare = prepare});
  EXPECT_EQ(o.err, shown("名单.csv:2: 基本工资不是整数\n"
                         "名单.csv: 有1行不合格，没有导入任何职工\n"))
      << utf8(o.err);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.file, before);

  o = run_emp({.args = {"-f", "工资.txt", "--import", "名单.csv"},
               .locale = "C.UTF-8",
               .prepare = [&](const std::string& dir) {
                 prepare(dir);
                 write_file(dir + "/名单.csv", "4,赵六,1500,600,200,60,90\n");
               }});
  EXPECT_EQ(o.out, shown("已导入1名职工\n"));
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.file, before + bytes(staff::zhao));
}

// Files as real CSV writers make them: Python's csv module (every field
// quoted, CRLF) and the sqlite3 shell's csv mode.
TEST(import, files_of_real_writers_go_in) {
  const std::vector<rec> want = {staff::zhao,
                                 rec{"7", "a,b\"c", 1, -2, 3, 4, 5}};
  struct {
    std::string what, command;
  } writers[] = {
      {"python",
       "python3 -c 'import csv,sys\n"
       "w = csv.writer(open(\"in.csv\", \"w\", newline=\"\", "
       "encoding=\"utf-8-sig\"), quoting=csv.QUOTE_ALL)\n"
       "w.writerow([\"ID\", \"姓名\", \"基本工资\", \"职务工资\", \"津贴\", "
       "\"医疗保险\", \"公积金\", \"总工资\", \"前3项工资之和\"])\n"
       "w.writerow([4, \"赵六\", 1500, 600, 200, 60, 90, 0, 0])\n"
       "w.writerow([7, \"a,b\\\"c\", 1, -2, 3, 4, 5])'"},
      {"sqlite3",
       "sqlite3 -csv -header :memory: "
       "\"create table t(ID text, 姓名 text, 基本工资 int, 职务工资 int, "
       "津贴 int, 医疗保险 int, 公积金 int);"
       "insert into t values('4', '赵六', 1500, 600, 200, 60, 90), "
       "('7', 'a,b\\\"c', 1, -2, 3, 4, 5);"
       "select * from t;\" > in.csv"},
  };
  for (const auto& w : writers) {
    std::string tool = w.what == "python" ? "python3" : "sqlite3";
    if (std::system(("command -v " + tool + " >/dev/null").c_str()) != 0)
      GTEST_SKIP() << tool << " is not installed";
    outcome o = run_emp({.args = {"--import", "in.csv"},
                         .file = before,
                         .prepare = [&](const std::string& dir) {
                           std::string cmd = "cd '" + dir + "' && " + w.command;
                           ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
                         }});
    EXPECT_EQ(o.out, imported(2)) << w.what << utf8(o.err);
    EXPECT_EQ(o.status, 0) << w.what;
    EXPECT_EQ(o.file, before + bytes(want)) << w.what;
  }
}

}  // namespace

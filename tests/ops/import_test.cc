// --import FILE: the rows of a CSV file appended as one batch, whole or
// not at all, each row held to the rules of a typed employee.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "run_emp.h"
#include "session.h"

namespace {

using namespace emp_test;

const std::string& header = csv_labels;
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

std::string imported(int n, const std::string& encoding = "UTF-8") {
  return gbk("已导入" + std::to_string(n) + "名职工（文件按" + encoding +
             "读）\n");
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

const std::string range = "超出范围（-2147483648到2147483647）";

TEST(import, every_refused_row_is_named_and_nothing_goes_in) {
  const std::string ok = "5,赵六,1500,600,200,60,90\n";
  const std::string ok6 = "6,赵六,1500,600,200,60,90\n";
  struct {
    std::string csv;
    std::vector<std::string> lines;
    std::vector<std::string> more = {};
  } cases[] = {
      {"12345,赵六,1,2,3,4,5\n", {"1: 第1列（ID）“12345”太长，最多4个字节"}},
      {"张三李,赵六,1,2,3,4,5\n", {"1: 第1列（ID）“张三李”太长，最多4个字节"}},
      {"5,张三李四王五,1,2,3,4,5\n",
       {"1: 第2列（姓名）“张三李四王五”太长，最多10个字节"}},
      {"5,abcdefghijk,1,2,3,4,5\n",
       {"1: 第2列（姓名）“abcdefghijk”太长，最多10个字节"}},
      {",赵六,1,2,3,4,5\n", {"1: 第1列（ID）是空的"}},
      {"5,,1,2,3,4,5\n", {"1: 第2列（姓名）是空的"}},
      {"5,\"\",1,2,3,4,5\n", {"1: 第2列（姓名）是空的"}},
      {"5,赵 六,1,2,3,4,5\n", {"1: 第2列（姓名）“赵 六”含有空白"}},
      {"5, 赵六,1,2,3,4,5\n", {"1: 第2列（姓名）“ 赵六”含有空白"}},
      {"5\t,赵六,1,2,3,4,5\n", {"1: 第1列（ID）“5?”含有空白"}},
      {"5,\"赵\n六\",1,2,3,4,5\n", {"1: 第2列（姓名）“赵?六”含有空白"}},
      {"5,\"赵\r六\",1,2,3,4,5\n", {"1: 第2列（姓名）“赵?六”含有空白"}},
      {"5,\"赵\v六\",1,2,3,4,5\n", {"1: 第2列（姓名）“赵?六”含有空白"}},
      {"5,\"赵\f六\",1,2,3,4,5\n", {"1: 第2列（姓名）“赵?六”含有空白"}},
      {std::string("5,a\0b,1,2,3,4,5\n", 16),
       {"1: 第2列（姓名）“a?b”含有控制字符"}},
      // Escape sequences that would hide or clear the screen, and every
      // other control character, in a name or a number.
      {"5,A\x1b[8m,1,2,3,4,5\n", {"1: 第2列（姓名）“A?[8m”含有控制字符"}},
      {"5,\x1b[2J,1,2,3,4,5\n", {"1: 第2列（姓名）“?[2J”含有控制字符"}},
      {"5,a\x7f,1,2,3,4,5\n", {"1: 第2列（姓名）“a?”含有控制字符"}},
      {"\x01,a,1,2,3,4,5\n", {"1: 第1列（ID）“?”含有控制字符"}},
      {"5,\"a\x1f\",1,2,3,4,5\n", {"1: 第2列（姓名）“a?”含有控制字符"}},
      {"5,赵六,1.5,2,3,4,5\n", {"1: 第3列（基本工资）“1.5”有小数"}},
      {"5,赵六,1,2.05,3,4,5\n", {"1: 第4列（职务工资）“2.05”有小数"}},
      {"5,赵六,1,,3,4,5\n", {"1: 第4列（职务工资）是空的"}},
      {"5,赵六,1,2,3元,4,5\n", {"1: 第5列（津贴）“3元”不是整数"}},
      {"5,赵六,1,2,3,2147483648,5\n",
       {"1: 第6列（医疗保险）“2147483648”" + range}},
      {"5,赵六,3000000000,2,3,4,5\n",
       {"1: 第3列（基本工资）“3000000000”" + range}},
      {"5,赵六,1,2,3,4,-2147483649\n",
       {"1: 第7列（公积金）“-2147483649”" + range}},
      {"5,赵六,1,2,3,4,3000000000.0\n",
       {"1: 第7列（公积金）“3000000000.0”" + range}},
      {"5,赵六, 1,2,3,4,5\n", {"1: 第3列（基本工资）“ 1”不是整数"}},
      {"5,赵六,0x10,2,3,4,5\n", {"1: 第3列（基本工资）“0x10”不是整数"}},
      {"5,赵六,-,2,3,4,5\n", {"1: 第3列（基本工资）“-”不是整数"}},
      {"5,赵六,.5,2,3,4,5\n", {"1: 第3列（基本工资）“.5”不是整数"}},
      {"5,赵六,1e3,2,3,4,5\n", {"1: 第3列（基本工资）“1e3”不是整数"}},
      // A value is cut to 20 characters.
      {"5,赵六,一二三四五六七八九十一二三四五六七八九十廿,2,3,4,5\n",
       {"1: 第3列（基本工资）“一二三四五六七八九十一二三四五六七八九十…”"
        "不是整数"}},
      // With a column put in before the name, each row says which column
      // holds what.
      {"ID,部门,姓名,基本工资,职务工资,津贴,医疗保险,公积金\n"
       "5,财务,赵六,1,2,3,4,5\n",
       {"2: 第3列（姓名）“赵六”不是整数"}},
      {"5,赵六,1,2,3,4\n", {"1: 需要7到9列，这一行有6列"}},
      {"5,赵六,1,2,3,4,5,6,7,8\n", {"1: 需要7到9列，这一行有10列"}},
      {"hello\n", {"1: 需要7到9列，这一行有1列"}},
      {"5,赵😀,1,2,3,4,5\n", {"1: 第2列（姓名）“赵?”含有GBK没有的字符"}},
      {"한,赵六,1,2,3,4,5\n", {"1: 第1列（ID）“?”含有GBK没有的字符"}},
      {"5,a\"b,1,2,3,4,5\n", {"1: 引号的用法不合CSV的规则"}},
      {"5,\"a\"b,1,2,3,4,5\n", {"1: 引号的用法不合CSV的规则"}},
      // A stray quote further on in a row, and in its last bytes, also in
      // a row after the first.
      {"5,赵六,1,2\"3,4,5\n", {"1: 引号的用法不合CSV的规则"}},
      {"5,赵六,1,2,3,4,5\"\n", {"1: 引号的用法不合CSV的规则"}},
      {ok + "6,赵六,1,2\"3,4,5\n", {"2: 引号的用法不合CSV的规则"}},
      {ok + "6,赵六,1,2,3,4,5\"\n", {"2: 引号的用法不合CSV的规则"}},
      {ok + "6\",赵六,1,2,3,4,5\n", {"2: 引号的用法不合CSV的规则"}},
      {"5,\"赵六,1,2,3,4,5\n" + ok, {"1: 引号到文件末尾也没有结束"}},
      {"5," + std::string(70000, 'a') + ",1,2,3,4,5\n",
       {"1: 有一个字段超过64KB"}},
      {"5,\"" + std::string(70000, 'a'), {"1: 引号到文件末尾也没有结束"}},
      // The bound of a field: 65,536 bytes are taken, one more is not.
      {"5,a,1,2,3,4,5," + std::string(65537, '7') + "\n",
       {"1: 有一个字段超过64KB"}},
      {"5,a,1,2,3,4,5,\"" + std::string(65537, '7') + "\"\n",
       {"1: 有一个字段超过64KB"}},
      // Good rows before and after do not go in either; a line end
      // inside quotes counts, and a row is named by its first line.
      {ok + "6,李四,x,1,1,1,1\n" + ok6, {"2: 第3列（基本工资）“x”不是整数"}},
      {"5,\"赵\n六\",1,2,3,4,5\n\n" + ok + "7,王五,1,2,3,4\r\n",
       {"1: 第2列（姓名）“赵?六”含有空白", "5: 需要7到9列，这一行有6列"}},
      // A header anywhere but on line 1 is a row like any other.
      {ok + header + "\n", {"2: 第3列（基本工资）“基本工资”不是整数"}},
      // A header's own labels name the columns.
      {"工号,名字,基本,职务,津贴,医保,公积金\n" + ok + "x,y,1,2,3,z,5\n",
       {"3: 第6列（医保）“z”不是整数"}},
      // A number already in the data file, or earlier in the list.
      {"2,赵六,1,2,3,4,5\n", {"1: 职工号2已在emp.txt中（第2条记录）"}},
      {header + "\n" + ok + ok6 + "5,王五,1,2,3,4,5\n",
       {"4: 职工号5已在本文件第2行"}},
      // Wages whose sums do not fit in 32 bits.
      {"5,赵六,2147483647,1,0,0,0\n", {"1: 前3项工资之和2147483648" + range}},
      {"5,赵六,-2147483648,0,0,1,0\n", {"1: 总工资-2147483649" + range}},
      {"5,赵六,2147483647,0,0,0,-1\n", {"1: 总工资2147483648" + range}},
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

// Messages that concern the whole file, each on one line: the character
// set, a save that lost the characters, and many refused rows.
TEST(import, a_file_wide_fault_is_said_once) {
  const std::string ok = "5,赵六,1500,600,200,60,90\n";
  const std::string g = gbk("5,赵六,1,2,3,4,5\n");
  std::string many_bad;
  for (int i = 0; i < 1000; ++i) many_bad += "5,\xFF,1,2,3,4,5\n";
  std::string many_wrong;
  for (int i = 0; i < 25; ++i)
    many_wrong += std::to_string(10 + i) + ",x,y,1,2,3,4\n";
  std::string many_lines;
  for (int i = 0; i < 20; ++i)
    many_lines +=
        "in.csv:" + std::to_string(i + 1) + ": 第3列（基本工资）“y”不是整数\n";
  const std::string save_hint =
      "。文件是用缺少这些字符的代码页保存的，汉字都成了“?”；"
      "请在电子表格里另存为“CSV UTF-8”（或把字符集选为UTF-8）再导入\n";
  struct {
    std::string csv;
    std::string err;
    std::vector<std::string> more = {};
  } cases[] = {
      // Neither UTF-8 nor GBK: one line for all of them.
      {many_bad,
       "in.csv:1: 既不是有效的UTF-8也不是有效的GBK，共1000行如此；"
       "请在电子表格里另存为“CSV UTF-8”（字符集选UTF-8）\n"
       "in.csv: 有1000行不合格，没有导入任何职工\n"},
      // A row found UTF-8 by its name, with a byte of neither after it.
      {"5,赵六,1,2,3,4,5,\xFF\n",
       "in.csv:1: 不是有效的UTF-8，共1行如此；请在电子表格里另存为“CSV "
       "UTF-8”，文件若是GBK请用--encoding=gbk\n"
       "in.csv: 有1行不合格，没有导入任何职工\n"},
      // UTF-8 given, or found by a mark: the bytes of another set.
      {g + g,
       "in.csv:1: 不是有效的UTF-8，共2行如此；请在电子表格里另存为“CSV "
       "UTF-8”，文件若是GBK请用--encoding=gbk\n"
       "in.csv: 有2行不合格，没有导入任何职工\n",
       {"--encoding=utf-8"}},
      {csv_bom + ok + g,
       "in.csv:2: 不是有效的UTF-8，共1行如此；请在电子表格里另存为“CSV "
       "UTF-8”，文件若是GBK请用--encoding=gbk\n"
       "in.csv: 有1行不合格，没有导入任何职工\n"},
      // An overlong form of "/" is not UTF-8.
      {"5,\xC0\xAF,1,2,3,4,5\n",
       "in.csv:1: 不是有效的UTF-8，共1行如此；请在电子表格里另存为“CSV "
       "UTF-8”，文件若是GBK请用--encoding=gbk\n"
       "in.csv: 有1行不合格，没有导入任何职工\n",
       {"--encoding=utf-8"}},
      {"5,\xE0\x80\xAF,1,2,3,4,5\n",
       "in.csv:1: 既不是有效的UTF-8也不是有效的GBK，共1行如此；"
       "请在电子表格里另存为“CSV UTF-8”（字符集选UTF-8）\n"
       "in.csv: 有1行不合格，没有导入任何职工\n"},
      // GBK given: bytes that are not GBK, a UTF-8 mark, a UTF-8 text.
      {"5,\x81\x20,1,2,3,4,5\n5,\xFF\xFF,1,2,3,4,5\n",
       "in.csv:1: 不是有效的GBK，共2行如此；文件若是UTF-8，请去掉"
       "--encoding=gbk\n"
       "in.csv: 有2行不合格，没有导入任何职工\n",
       {"--encoding=gbk"}},
      {g + "5,\x81",
       "in.csv:2: 不是有效的GBK，共1行如此；文件若是UTF-8，请去掉"
       "--encoding=gbk\n"
       "in.csv: 有1行不合格，没有导入任何职工\n",
       {"--encoding=gbk"}},
      {csv_bom + "5,abc,1,2,3,4,5\n",
       "emp: “in.csv”以UTF-8的字节顺序标记开头，是UTF-8的文件；请去掉"
       "--encoding=gbk\n",
       {"--encoding=gbk"}},
      {ok + "6,张三,1,2,3,4,5\n",
       "emp: “in.csv”里ASCII以外的文字都是有效的UTF-8，不是GBK的文件；请去掉"
       "--encoding=gbk\n",
       {"--encoding=gbk"}},
      // A save in a code page without Chinese: the names, or a header's
      // labels, are question marks.
      {"ID,??,????,????,??,????,???\n5,??,1,2,3,4,5\n6,???,1,2,3,4,5\n",
       "in.csv:1: 表头的标签只有问号" + save_hint},
      {"5,??,1,2,3,4,5\n6,???,1,2,3,4,5\n",
       "in.csv:1: 第2列（姓名）“??”只有问号" + save_hint},
      {ok + "6,?,1,2,3,4,5\n",
       "in.csv:2: 第2列（姓名）“?”只有问号" + save_hint},
      // After 20 refused rows, one line for the rest.
      {many_wrong, many_lines + "in.csv: 另有5行不合格，没有一一列出\n"
                                "in.csv: 有25行不合格，没有导入任何职工\n"},
  };
  for (const auto& c : cases) {
    outcome o = import(c.csv, c.more);
    EXPECT_EQ(o.err, gbk(c.err)) << c.csv.substr(0, 80) << utf8(o.err);
    EXPECT_EQ(o.out, "") << c.csv.substr(0, 80);
    EXPECT_EQ(o.status, 1) << c.csv.substr(0, 80);
    EXPECT_EQ(o.file, before) << c.csv.substr(0, 80);
  }
}

TEST(import, accepted_forms_append_exactly_their_rows) {
  const rec zhao = staff::zhao;
  const std::string row = "4,赵六,1500,600,200,60,90";
  const std::vector<std::string> twice = {"--allow-duplicates"};
  struct {
    std::string csv;
    std::vector<rec> want;
    std::vector<std::string> more = {};
    std::string out = "";  // the message, when not the usual one
    std::string encoding = "UTF-8";
  } cases[] = {
      {row + "\n", {zhao}},
      {row, {zhao}},
      {row + "\r\n", {zhao}},
      {row + "\r", {zhao}},
      {header + "\n" + row + "\n", {zhao}},
      {csv_bom + header + "\r\n" + row + "\r\n", {zhao}},
      {csv_bom + row + "\n", {zhao}},
      {"\"4\",\"赵六\",\"1500\",\"600\",\"200\",\"60\",\"90\"\r\n", {zhao}},
      {row + ",0,0\n", {zhao}},
      {row + ",1\n", {zhao}},
      {row + ",\"x,y\",\"\"\n", {zhao}},
      {"\n\r\n" + row + "\n\n\n" + row + "\r\n\r\n", {zhao, zhao}, twice},
      // Line ends of a CR alone, also mixed with the others, and in a
      // quoted field and around rows of bare commas.
      {header + "\r" + row + "\r" + row + "\r", {zhao, zhao}, twice},
      {row + "\r" + row + "\n" + row + "\r\n" + row,
       {zhao, zhao, zhao, zhao},
       twice},
      {"\"4\",\"赵六\",1500,600,200,60,\"90\"\r,,,,,,\r", {zhao}},
      // Rows of empty cells, as a spreadsheet saves cleared rows.
      {",,,,,,\n" + row + "\n,,,,,,,,\r\n\"\",,,,,,\n", {zhao}},
      {header + "\n,,,,,,,,,,,,\n", {}},
      // A fraction of zeros only is the integer.
      {"4,赵六,1500.0,600.00,200.,60,-90.0\n",
       {rec{"4", "赵六", 1500, 600, 200, 60, -90}}},
      {"4,赵六,-0.0,+7.000,0,0,0\n", {rec{"4", "赵六", 0, 7, 0, 0, 0}}},
      {"1,\"a\"\"b,c\",+5,-0,0,0,0\n", {rec{"1", "a\"b,c", 5}}, twice},
      {"9999,张三李四王,-2147483648,2147483647,0,0,0\n",
       {rec{"9999", "张三李四王", -2147483647 - 1, 2147483647}}},
      {"张三,abcdefghij,2147483647,-1,0,-1,0\n",
       {rec{"张三", "abcdefghij", 2147483647, -1, 0, -1}}},
      {"€,·,1,2,3,4,5\n", {rec{"€", "·", 1, 2, 3, 4, 5}}},
      // A field of 65,536 bytes is taken (a column that is not read).
      {row + "," + std::string(65536, '7') + "\n", {zhao}},
      {row + ",\"" + std::string(65536, '7') + "\"\n", {zhao}},
      // GBK, given or found from the text.
      {gbk(header + "\r\n" + row + "\r\n"),
       {zhao},
       {"--encoding=gbk"},
       "",
       "GBK"},
      {gbk(row + "\n6,李四,1000,500,300,50,80\n"),
       {zhao, rec{"6", "李四", 1000, 500, 300, 50, 80}},
       {"--encoding", "GBK"},
       "",
       "GBK"},
      {gbk(header + "\r\n" + row + "\r\n"), {zhao}, {}, "", "GBK"},
      {gbk(row + "\n"), {zhao}, {}, "", "GBK"},
      {"5,\xE8\xB5,1,2,3,4,5\n",
       {rec{.num = "5",
            .name = "\xE8\xB5",
            .basic = 1,
            .post = 2,
            .allowance = 3,
            .medical = 4,
            .fund = 5,
            .raw = true}},
       {},
       "",
       "GBK"},
      // UTF-8 given: a valid text goes in as it is.
      {row + "\n", {zhao}, {"--encoding=utf-8"}},
      {"", {}},
      {csv_bom, {}},
      {header + "\r\n", {}},
      {"\n\n", {}},
      {"工号,名字,基本,职务,津贴,医保,公积金\n" + row + "\n",
       {zhao},
       {},
       "已导入1名职工（文件按UTF-"
       "8读；第1行没有一项工资是数，当作表头跳过了）\n"},
      {gbk("工号,名字,基本,职务,津贴,医保,公积金\n" + row + "\n"),
       {zhao},
       {},
       "已导入1名职工（文件按GBK读；第1行没有一项工资是数，当作表头跳过了）\n"},
  };
  for (const auto& c : cases) {
    outcome o = import(c.csv, c.more);
    EXPECT_EQ(o.out, c.out.empty()
                         ? imported(static_cast<int>(c.want.size()), c.encoding)
                         : gbk(c.out))
        << c.csv.substr(0, 80) << utf8(o.out) << utf8(o.err);
    EXPECT_EQ(o.err, "") << c.csv.substr(0, 80);
    EXPECT_EQ(o.status, 0) << c.csv.substr(0, 80);
    EXPECT_EQ(o.file, before + bytes(c.want)) << c.csv.substr(0, 80);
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
  EXPECT_EQ(o.err, refusal({"1: 第3列（基本工资）“x”不是整数"}, "-"));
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
  outcome o = import(csv, {"--allow-duplicates"});
  EXPECT_EQ(o.out, imported(rows));
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(o.file == before + workers(0, rows));

  // One bad row at the very end: none of the rows goes in.
  o = import(csv + "x,y,1,2,3,4\r\n", {"--allow-duplicates"});
  EXPECT_EQ(o.err,
            refusal({std::to_string(rows + 2) + ": 需要7到9列，这一行有6列"}));
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.file, before);
}

TEST(import, a_missing_file_or_data_file_is_a_message_and_status_1) {
  outcome o = run_emp({.args = {"--import", "none.csv"}, .file = before});
  EXPECT_EQ(o.err, gbk("emp: 不能读“none.csv”：不存在\n"));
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

TEST(import, a_file_that_cannot_be_opened_says_why) {
  EMP_NOT_ON_WINDOWS(not_on_windows::permissions);
  struct {
    const char* what;
    std::function<void(const std::string&)> prepare;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"a folder for the list",
       [](const std::string& dir) {
         std::filesystem::create_directory(dir + "/in.csv");
       },
       {"--import", "in.csv"},
       "emp: 不能读“in.csv”：是文件夹\n"},
      {"a list nobody may read",
       [](const std::string& dir) {
         write_file(dir + "/in.csv", "5,x,1,2,3,4,5\n");
         std::filesystem::permissions(dir + "/in.csv",
                                      std::filesystem::perms::none);
       },
       {"--import", "in.csv"},
       "emp: 不能读“in.csv”：没有权限\n"},
      {"a folder for the data file",
       [](const std::string& dir) {
         write_file(dir + "/in.csv", "5,x,1,2,3,4,5\n");
         std::filesystem::create_directory(dir + "/adir");
       },
       {"-f", "adir", "--import", "in.csv"},
       "emp: 不能打开或建立“adir”：是文件夹\n"},
  };
  for (const auto& c : cases) {
    if (getuid() == 0 &&
        std::string(c.what).find("nobody") != std::string::npos)
      continue;  // root reads every file
    outcome o = run_emp({.args = c.args, .file = before, .prepare = c.prepare});
    EXPECT_EQ(o.err, gbk(c.err)) << c.what << utf8(o.err);
    EXPECT_EQ(o.status, 1) << c.what;
    EXPECT_EQ(o.file, before) << c.what;
  }
}

// The same list twice, or a number the file has: refused unless asked for.
TEST(import, numbers_already_there_go_in_only_when_asked) {
  const std::string list = "4,赵六,1500,600,200,60,90\n5,钱七,1,2,3,4,5\n";
  const std::string after =
      before + bytes({staff::zhao, rec{"5", "钱七", 1, 2, 3, 4, 5}});
  outcome o = run_emp({.args = {"--import", "in.csv"},
                       .file = after,
                       .prepare = [&](const std::string& dir) {
                         write_file(dir + "/in.csv", list);
                       }});
  EXPECT_EQ(o.err, refusal({"1: 职工号4已在emp.txt中（第3条记录）",
                            "2: 职工号5已在emp.txt中（第4条记录）"}));
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.file, after);

  o = run_emp({.args = {"--import", "in.csv", "--allow-duplicates"},
               .file = after,
               .prepare = [&](const std::string& dir) {
                 write_file(dir + "/in.csv", list + list);
               }});
  EXPECT_EQ(o.out, imported(4));
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.file,
            after + bytes({staff::zhao, rec{"5", "钱七", 1, 2, 3, 4, 5},
                           staff::zhao, rec{"5", "钱七", 1, 2, 3, 4, 5}}));

  // -f names the data file in the message; a 4-byte number is one key.
  o = run_emp({.args = {"-f", "w.dat", "--import", "in.csv"},
               .prepare = [&](const std::string& dir) {
                 write_file(dir + "/w.dat",
                            bytes({rec{"0004", "a"}, rec{"0003", "b"}}));
                 write_file(
                     dir + "/in.csv",
                     "0003,x,1,2,3,4,5\n0005,y,1,2,3,4,5\n0005,z,1,2,3,4,5\n");
               }});
  EXPECT_EQ(o.err, refusal({"1: 职工号0003已在w.dat中（第2条记录）",
                            "3: 职工号0005已在本文件第2行"}));
  EXPECT_EQ(o.status, 1);
}

// A file whose first Chinese text reads as UTF-8 but whose later rows are
// GBK is GBK: read again from its start. From a pipe it cannot be.
TEST(import, a_gbk_file_that_starts_like_utf8_is_read_again) {
  // "\xC3\xA9" is a letter in UTF-8 and a character in GBK.
  const std::string csv = "5,\xC3\xA9,1,2,3,4,5\n" + gbk("6,赵六,1,2,3,4,5\n");
  outcome o = import(csv);
  EXPECT_EQ(o.out, imported(2, "GBK")) << utf8(o.err);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.file, before + bytes({rec{.num = "5",
                                        .name = "\xC3\xA9",
                                        .basic = 1,
                                        .post = 2,
                                        .allowance = 3,
                                        .medical = 4,
                                        .fund = 5,
                                        .raw = true},
                                    rec{"6", "赵六", 1, 2, 3, 4, 5}}));

  o = run_emp({.input = csv, .args = {"--import", "-"}, .file = before});
  EXPECT_EQ(o.err,
            gbk("-:2: 不是有效的UTF-8，共1行如此；请在电子表格里另存为“CSV "
                "UTF-8”，文件若是GBK请用--encoding=gbk\n"
                "-: 有1行不合格，没有导入任何职工\n"));
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.file, before);

  o = run_emp({.input = csv,
               .args = {"--import", "-", "--encoding=gbk"},
               .file = before});
  EXPECT_EQ(o.out, imported(2, "GBK"));
  EXPECT_EQ(o.status, 0);
}

// A read of the list that fails part way: nothing goes in, and it says so.
TEST(import, a_failed_read_of_the_list_imports_nothing) {
  EMP_NOT_ON_WINDOWS("strace makes a read fail only in a native program");
  EMP_NEEDS_STRACE();
  scratch dir;
  std::string csv;
  for (int i = 0; i < 3116; ++i)
    csv += std::to_string(i + 10) + ",w" + std::to_string(i) + ",1,2,3,4," +
           std::to_string(i % 50) + ",0," + std::string(20, '7') + "\n";
  write_file(dir.path() + "/in.csv", csv);
  // The second read of the list's 64 KB blocks fails; rows of the first
  // were read and taken.
  std::string path = std::filesystem::canonical(dir.path()).string();
  std::string cmd = "cd '" + path +
                    "' && LC_ALL=C ASAN_OPTIONS=detect_leaks=0 strace -f -qq "
                    "-o /dev/null -P '" +
                    path +
                    "/in.csv' -e "
                    "inject=pread64:error=EIO:when=2 '" +
                    program() + "' --import in.csv 2>err.txt";
  // Without a data file the rows wait in the batch; with one they go
  // straight in as they are read, and the file is put back.
  for (bool with_file : {false, true}) {
    if (with_file) dir.put(before);
    int st = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 1);
    EXPECT_EQ(read_file(dir.path() + "/err.txt"), gbk("emp: 不能读“in.csv”\n"));
    if (with_file)
      EXPECT_EQ(dir.file(), before);
    else
      EXPECT_FALSE(dir.file());
    auto left = dir.others();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"err.txt", "in.csv"}));
  }
}

// A long list read a megabyte at a time on threads once its character set
// is found: the same rows, lines and messages as read row by row, also
// where a chunk holds a quote or a CR alone, which the one reader takes.
TEST(import, a_long_list_gives_the_same_rows_and_lines_read_in_chunks) {
  constexpr int count = 60000;
  auto num = [](int i) {
    const char* digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string n(4, '0');
    for (int k = 3; k >= 0; --k, i /= 36) n[k] = digits[i % 36];
    return n;
  };
  auto rec_of = [&](int i, const std::string& name) {
    return rec{num(i), name, i, 1, 2, 3, 4};
  };
  auto line_of = [&](int i, const std::string& name) {
    return num(i) + "," + name + "," + std::to_string(i) + ",1,2,3,4," +
           std::string(i % 7, 'x') + "\r\n";
  };
  // Rows i, with name_at(i) as their name; line i + 2 after the header.
  auto list = [&](auto name_at, auto row_at) {
    std::string csv = csv_bom + header + "\r\n";
    std::vector<rec> want;
    for (int i = 0; i < count; ++i) {
      csv += row_at(i);
      want.push_back(rec_of(i, name_at(i)));
    }
    return std::pair(csv, want);
  };
  auto name = [](int i) { return i % 3 ? "赵六" : "w" + std::to_string(i); };
  auto plain = [&](int i) { return line_of(i, name(i)); };

  auto [csv, want] = list(name, plain);
  outcome o = import(csv);
  EXPECT_EQ(o.out, imported(count)) << utf8(o.err);
  EXPECT_TRUE(o.file == before + bytes(want));

  // A quote, and a CR alone, deep in the list.
  auto odd = [&](int i) {
    if (i == 40000)
      return num(i) + ",\"" + name(i) + "\"," + std::to_string(i) +
             ",1,2,3,4\r\n";
    if (i == 50000)
      return num(i) + "," + name(i) + "," + std::to_string(i) + ",1,2,3,4\r";
    return plain(i);
  };
  std::tie(csv, want) = list(name, odd);
  o = import(csv);
  EXPECT_EQ(o.out, imported(count)) << utf8(o.err);
  EXPECT_TRUE(o.file == before + bytes(want));

  // Refused rows deep in the list, each named by its line.
  auto bad = [&](int i) {
    if (i == 30000) return num(i) + "," + name(i) + ",x,1,2,3,4\r\n";
    if (i == 45000) return num(7) + "," + name(i) + ",1,1,2,3,4\r\n";
    if (i == 55000) return num(i) + ",\xFF\xFE,1,1,2,3,4\r\n";
    if (i == 59000) return std::string("2,a,1,1,2,3,4\r\n");
    return plain(i);
  };
  std::tie(csv, want) = list(name, bad);
  o = import(csv);
  EXPECT_EQ(
      o.err,
      gbk("in.csv:30002: 第3列（基本工资）“x”不是整数\n"
          "in.csv:45002: 职工号0007已在本文件第9行\n"
          "in.csv:59002: 职工号2已在emp.txt中（第2条记录）\n"
          "in.csv:55002: 不是有效的UTF-8，共1行如此；请在电子表格里另存为“CSV "
          "UTF-8”，文件若是GBK请用--encoding=gbk\n"
          "in.csv: 有4行不合格，没有导入任何职工\n"))
      << utf8(o.err);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.file, before);

  // Found UTF-8 by its first rows, GBK by a late one: read again as GBK.
  auto late_gbk = [&](int i) {
    return i == 58000 ? gbk(line_of(i, "钱七")) : plain(i);
  };
  std::tie(csv, want) = list(name, late_gbk);
  // Without the mark and the header, which are not GBK; "赵六" in UTF-8
  // is three GBK characters.
  csv = csv.substr(csv_bom.size() + header.size() + 2);
  o = import(csv);
  EXPECT_EQ(o.out, imported(count, "GBK")) << utf8(o.err);
  EXPECT_EQ(o.status, 0);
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
  EXPECT_EQ(o.err, shown("名单.csv:2: 第3列（基本工资）“x”不是整数\n"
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
  EXPECT_EQ(o.out, shown("已导入1名职工（文件按UTF-8读）\n"));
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

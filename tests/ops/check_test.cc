// emp --check: one line for each thing in the file that no operation
// would have written, numbers used twice as notes, a summary, and the
// status; the file is only read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "run_emp.h"

namespace {

using namespace emp_test;
using staff::li;
using staff::wang;
using staff::zhang;

// rec's bytes with some of them put over: damage the program never writes.
std::string damaged(const rec& r, std::size_t at, std::string_view with) {
  // Replaces exactly as many bytes as it puts in, so the record keeps its 44 bytes and those after
  // it stay aligned, as long as at + with.size() stays within the record. The number takes bytes 0
  // to 4 and the name bytes 5 to 15, each with its zero byte, so "12345" at 0 or "abcdefghijk" at
  // 5 fills its field and leaves no zero.
  std::string b = bytes(r);
  return b.replace(at, with.size(), with);
}

struct check_case {
  const char* what;
  std::string file;
  std::string says;  // every line before the summary, UTF-8
  // Kept apart from says because it comes last in every case, even when nothing else is printed.
  std::string summary;
  // 1 as soon as there is one fault; notes alone leave it 0.
  int status;
};

TEST(check, each_damage_is_reported_with_its_record) {
  // Two whole records, 88 bytes, so whatever is put after them is read as record 3. A torn tail is
  // reported under that number but not counted as a record: "abcde" gives a fault in record 3 and
  // a summary of 2 records.
  const std::string two = bytes({zhang, li});
  // The wage cases follow from the items 10, 20, 30, 4 and 5: the first three make 60, and less
  // the last two that is 51. The wrapping case must stay without a fault: 2147483647 + 1 does not
  // fit 32 bits, and the check has to wrap as the stored figures did. Notes on repeated numbers
  // come once per number, in the order of first use, and a control character in one is shown as
  // "?".
  const check_case cases[] = {
      {"a clean file", bytes({zhang, li, wang}), "",
       "共3条记录，没有发现错误\n", 0},
      {"an empty file", "", "", "共0条记录，没有发现错误\n", 0},
      {"a torn tail", two + "abcde",
       "第3条记录不完整：只有5个字节（应有44个）\n", "共2条记录，1处错误\n", 1},
      {"a torn tail of one byte", two + "x",
       "第3条记录不完整：只有1个字节（应有44个）\n", "共2条记录，1处错误\n", 1},
      {"a number without its zero byte", two + damaged(wang, 0, "12345"),
       "第3条记录：职工号没有结尾的零字节\n", "共3条记录，1处错误\n", 1},
      {"a name without its zero byte", damaged(wang, 5, "abcdefghijk") + two,
       "第1条记录：姓名没有结尾的零字节\n", "共3条记录，1处错误\n", 1},
      {"bytes after a zero byte", damaged(li, 2, std::string("\0x", 2)),
       "提示：第1条记录的职工号在零字节后还有不是零的字节（读的时候不用）\n",
       "共1条记录，没有发现错误，1条提示\n", 0},
      {"an empty number", damaged(li, 0, std::string(5, '\0')),
       "第1条记录：职工号是空的\n", "共1条记录，1处错误\n", 1},
      {"a name that is no GBK", damaged(li, 5, "\xFF\xFE"),
       "第1条记录：姓名不是GBK文字\n", "共1条记录，1处错误\n", 1},
      {"a number with a blank", damaged(li, 0, "1 2"),
       "第1条记录：职工号含有空白\n", "共1条记录，1处错误\n", 1},
      {"a name with a carriage return", damaged(li, 5, "a\rbc"),
       "第1条记录：姓名含有空白\n", "共1条记录，1处错误\n", 1},
      {"a name with a tab", damaged(li, 5, "a\tbc"),
       "第1条记录：姓名含有空白\n", "共1条记录，1处错误\n", 1},
      {"a wrong total", bytes(rec{"7", "x", 10, 20, 30, 4, 5, 99}),
       "第1条记录：总工资是99，按各项工资应是51\n", "共1条记录，1处错误\n", 1},
      {"a wrong sum", bytes(rec{"7", "x", 10, 20, 30, 4, 5, 51, 0}),
       "第1条记录：前三项之和是0，按各项工资应是60\n", "共1条记录，1处错误\n",
       1},
      {"a total that wraps as it was typed",
       bytes(rec{"7", "x", 2147483647, 1, 0, 0, 0}), "",
       "共1条记录，没有发现错误\n", 0},
      {"a number used three times",
       bytes({zhang, li, rec{"1", "王五"}, rec{"1", "赵六"}, li}),
       "提示：职工号1用了3次（第1条记录最先），查询和修改只找到第一条\n"
       "提示：职工号2用了2次（第2条记录最先），查询和修改只找到第一条\n",
       "共5条记录，没有发现错误，2条提示\n", 0},
      {"a number with a control character used twice",
       bytes({rec{"\x01", "a"}, rec{"\x01", "b"}}),
       "提示：职工号?用了2次（第1条记录最先），查询和修改只找到第一条\n",
       "共2条记录，没有发现错误，1条提示\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    outcome o = run_emp({.args = {"--check"}, .file = c.file});
    // The program's output is GBK here, so it is converted before the comparison with the UTF-8
    // texts above.
    EXPECT_EQ(utf8(o.out), c.says + c.summary);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.file, c.file) << "a check never writes";
    EXPECT_TRUE(o.others.empty());
  }
}

// A file of nothing but damage, as a sparse file of zeros is, lists its
// first 100 faults, says how many more there are, and still tells of the
// torn tail and counts every fault; notes likewise.
TEST(check, lists_a_hundred_faults_and_counts_the_rest) {
  // Each record of zeros has two faults, an empty number and an empty name; its wages are all 0
  // and so agree. That makes 200000 faults, and the 7 bytes left over add one.
  const int records = 100000;
  std::string file(std::size_t(records) * 44 + 7, '\0');
  std::string says;
  // 50 records with two faults each use up the 100 lines; 200000 - 100 = 199900 remain for the
  // line after them. The torn tail has its own line outside that limit.
  for (int i = 1; i <= 50; ++i)
    says += "第" + std::to_string(i) + "条记录：职工号是空的\n第" +
            std::to_string(i) + "条记录：姓名是空的\n";
  says += "……还有199900处错误没有列出\n";
  says += "第100001条记录不完整：只有7个字节（应有44个）\n";
  // The empty number counts as a number too, so all the records share it and give a single note,
  // with nothing printed where the number would be.
  says += "提示：职工号用了100000次（第1条记录最先），查询和修改只找到第一条\n";
  outcome o = run_emp({.args = {"--check"}, .file = file});
  EXPECT_EQ(utf8(o.out), says + "共100000条记录，200001处错误，1条提示\n");
  EXPECT_EQ(o.status, 1);

  // 150 numbers each used twice: 150 notes.
  std::vector<rec> twice;
  for (int i = 0; i < 150; ++i) twice.push_back(rec{std::to_string(i), "x"});
  // A second round after the whole first one, so the two uses of a number lie 150 records apart.
  // Number i is first used in record i + 1, which is what the notes must name.
  for (int i = 0; i < 150; ++i) twice.push_back(rec{std::to_string(i), "y"});
  says.clear();
  for (int i = 0; i < 100; ++i)
    says += "提示：职工号" + std::to_string(i) + "用了2次（第" +
            std::to_string(i + 1) + "条记录最先），查询和修改只找到第一条\n";
  // Notes have a limit of 100 of their own, and the summary still counts all 150.
  says += "……还有50条提示没有列出\n";
  o = run_emp({.args = {"--check"}, .file = bytes(twice)});
  EXPECT_EQ(utf8(o.out), says + "共300条记录，没有发现错误，150条提示\n");
  EXPECT_EQ(o.status, 0);
}

// --check and --export say why the data file cannot be opened. Permission
// bits do not stop root, so then the run is another user's.
TEST(check, a_data_file_that_cannot_be_opened_says_why) {
  EMP_NOT_ON_WINDOWS(not_on_windows::permissions);
  const int uid = geteuid() == 0 ? 2001 : -1;
  struct {
    const char* what;
    std::function<void(const std::string&)> prepare;
    std::string why;  // after the file's name
  } cases[] = {
      {"missing", [](const std::string&) {}, "：不存在"},
      {"a folder",
       [](const std::string& dir) {
         std::filesystem::create_directory(dir + "/w.dat");
       },
       "：是文件夹"},
      {"not to be read",
       [](const std::string& dir) {
         // The file has to be written before its permissions go: afterwards an ordinary user could
         // not open it for writing.
         write_file(dir + "/w.dat", bytes({zhang}));
         std::filesystem::permissions(dir + "/w.dat",
                                      std::filesystem::perms::none);
       },
       "：没有权限"},
  };
  for (const auto& c : cases)
    for (const char* mode : {"--check", "--export"}) {
      // The file is named with -f, so the message must carry w.dat and not the default emp.txt.
      outcome o = run_emp({.args = {"-f", "w.dat", mode},
                           .prepare =
                               [&](const std::string& dir) {
                                 c.prepare(dir);
                                 // Opens the folder to everyone, so that the other user can get
                                 // into it and the failure comes from w.dat itself. It runs after
                                 // prepare, in every case.
                                 std::filesystem::permissions(
                                     dir, std::filesystem::perms::all);
                               },
                           .uid = uid,
                           .gid = uid});
      // The reason goes to standard error alone; an export that fails leaves standard output
      // empty.
      EXPECT_EQ(o.out, "") << c.what << " " << mode;
      EXPECT_EQ(utf8(o.err), "emp: 不能打开w.dat" + c.why + "\n")
          << c.what << " " << mode;
      EXPECT_EQ(o.status, 1) << c.what << " " << mode;
    }
}

TEST(check, a_missing_file_is_an_error_on_standard_error) {
  // No .file is given, so there is no emp.txt when the program starts, and none may be there
  // afterwards.
  outcome o = run_emp({.args = {"--check"}});
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(utf8(o.err), "emp: 不能打开emp.txt：不存在\n");
  EXPECT_EQ(o.status, 1);
  EXPECT_FALSE(o.file) << "a check makes no file";
}

TEST(check, a_journal_left_beside_the_file_is_a_note_and_stays) {
  const std::string file = bytes({zhang, li});
  outcome o = run_emp({.args = {"--check"},
                       .file = file,
                       .prepare = [](const std::string& dir) {
                         // The journal's content is not a usable one, which does not matter: the
                         // check only reports that it is there and reads emp.txt as it stands.
                         write_file(dir + "/" + journal_name, "torn");
                       }});
  EXPECT_EQ(utf8(o.out),
            "提示：emp.txt旁有上次改动留下的日志，下次改动前会先处理它"
            "（检查的是现在的内容）\n共2条记录，没有发现错误，1条提示\n");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.file, file);
  // Exactly this one name must remain: the check neither removes the journal nor leaves a file of
  // its own.
  EXPECT_EQ(o.others, std::vector<std::string>{journal_name});
}

TEST(check, speaks_the_terminals_character_set) {
  EMP_NOT_ON_WINDOWS(not_on_windows::locale);
  outcome o = run_emp({.args = {"--check"},
                       .file = bytes({zhang, zhang}),
                       .locale = "C.UTF-8"});
  // Compared without utf8(): under this locale the program itself must write UTF-8.
  EXPECT_EQ(o.out,
            "提示：职工号1用了2次（第1条记录最先），查询和修改只找到第一条\n"
            "共2条记录，没有发现错误，1条提示\n");
}

}  // namespace

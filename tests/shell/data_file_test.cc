// -f/--file: the menu and the modes work on the file named, in a folder
// and under a name of the clerk's choosing, and leave emp.txt alone.
#include <gtest/gtest.h>

#include <filesystem>

#include "run_emp.h"

namespace {

using namespace emp_test;
using namespace emp_test::staff;

const std::string three = bytes({zhang, li, wang});
// Chinese in both the folder and the name: the path is passed as it is on
// POSIX, and through the UTF-16 command line on Windows.
const std::string folder = "账目";
const std::string path = folder + "/工资.dat";

// A text of the dialogue as the program reads and writes it in the
// C.UTF-8 locale: UTF-8 on POSIX, GBK through emp.exe's pipes.
std::string native(const std::string& text) {
  return under_wine() ? gbk(text) : text;
}

struct file_case {
  std::string name;
  std::vector<std::string> args;
  std::string input;
  std::string after;  // the named file afterwards
};

TEST(data_file, every_choice_works_on_the_file_named) {
  const file_case cases[] = {
      {"enter", {"-f", path}, dialogue::enter, three + bytes(zhao)},
      {"add", {"--file", path}, dialogue::add, three + bytes(zhao)},
      {"modify",
       {"--file=" + path},
       dialogue::modify,
       bytes({zhang, li, rec{"3", "王五", 3100, 900, 400, 150, 250}})},
      {"delete", {"-f", path}, dialogue::dele, bytes({zhang, wang})},
      {"browse", {"-f", path}, "6 8", three},
      {"check", {"-f", path, "--check"}, "", three},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> after;
    std::vector<std::string> beside;
    outcome o =
        run_emp({.input = native(c.input),
                 .args = c.args,
                 .locale = "C.UTF-8",
                 .prepare =
                     [](const std::string& dir) {
                       std::filesystem::create_directory(dir + "/" + folder);
                       write_file(dir + "/" + path, three);
                     },
                 .inspect =
                     [&](const std::string& dir) {
                       after = read_file(dir + "/" + path);
                       for (const auto& e : std::filesystem::directory_iterator(
                                dir + "/" + folder))
                         beside.push_back(e.path().filename());
                     }});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(after == c.after) << after->size() << " bytes";
    EXPECT_EQ(beside, std::vector<std::string>{"工资.dat"});
    EXPECT_FALSE(o.file) << "emp.txt is not made";
    EXPECT_EQ(o.others, std::vector<std::string>{folder});
    if (c.name == "browse") {
      EXPECT_NE(o.out.find(native("李四")), std::string::npos) << o.out;
    }
  }
}

// The journal of the file named is beside it and named after it: one a
// crash left there is rolled back before the menu's first operation.
TEST(data_file, its_journal_is_named_after_it) {
  const std::string jpath = folder + "/.工资.dat.journal";
  std::optional<std::string> after;
  bool journal_left = true;
  outcome o = run_emp(
      {.input = native("6 8"),
       .args = {"-f", path},
       .locale = "C.UTF-8",
       .prepare =
           [&](const std::string& dir) {
             std::filesystem::create_directory(dir + "/" + folder);
             // What a crash in the middle of deleting li leaves.
             write_file(dir + "/" + path, bytes({zhang, wang, wang}));
             write_file(
                 dir + "/" + jpath,
                 journal_with_id(
                     dir + "/" + path,
                     {.length = 132, .at = 44, .saved = bytes({li, wang})}));
           },
       .inspect =
           [&](const std::string& dir) {
             after = read_file(dir + "/" + path);
             journal_left = std::filesystem::exists(dir + "/" + jpath);
           }});
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(after == three) << after->size() << " bytes";
  EXPECT_FALSE(journal_left);
  EXPECT_NE(o.out.find(native("李四")), std::string::npos) << o.out;
}

TEST(data_file, a_file_that_cannot_be_opened_is_named_in_its_message) {
  // The browse's message as ever; the menu then ends as after choice 8.
  outcome o = run_emp({.input = "6", .args = {"-f", "nowhere/emp.dat"}});
  EXPECT_NE(o.out.find(gbk("不能打开文件\n")), std::string::npos);
  EXPECT_EQ(o.status, 0);
  o = run_emp({.args = {"-f", "nowhere/emp.dat", "--check"}});
  EXPECT_EQ(utf8(o.err), "emp: 不能打开nowhere/emp.dat：不存在\n");
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.others.empty());
}

}  // namespace

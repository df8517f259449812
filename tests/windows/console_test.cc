// emp.exe at a real console: wine inside tmux gives the program one (its
// GetConsoleMode succeeds), wine's console draws it on tmux's terminal,
// attributes as SGR codes, and capture-pane shows what a user would see.
// Each case has a window of its own (tmux.h) in a fresh directory.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "run_emp.h"
#include "session.h"
#include "tmux.h"

namespace {

using namespace emp_test;

const char* emp_exe() {
  const char* exe = std::getenv("EMP_EXE");
  return exe && *exe ? exe : nullptr;
}

bool on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string d; std::getline(dirs, d, ':');)
    if (!d.empty() && access((d + "/" + name).c_str(), X_OK) == 0) return true;
  return false;
}

#define NEEDS_A_CONSOLE()                                                \
  do {                                                                   \
    if (!emp_exe())                                                      \
      GTEST_SKIP() << "EMP_EXE is unset: emp.exe is not "                \
                      "under test";                                      \
    if (!on_path("tmux"))                                                \
      GTEST_SKIP() << "tmux is missing: no terminal for wine's console"; \
    ASSERT_NE(std::getenv("WINEPREFIX"), nullptr)                        \
        << "WINEPREFIX must name a prepared prefix";                     \
  } while (0)

// Console attribute 0xCF: foreground intensity, red, green and blue
// (bright white), background intensity and red (light red). Wine's console
// writes them as the aixterm codes 97 and 101.
const colours program_colours{97, 101};
const colours own_colours{39, 49};

const std::string banner_text = utf8(banner());
const std::string prompt = lines(banner_text).back();
const std::string ended = "emp-ended";

// cmd sets the console's code page, starts emp.exe, and after it says the
// code page again: the console's own text, drawn in what colours the
// program left it.
std::string through_cmd(const std::string& code_page) {
  std::string set = code_page.empty() ? "" : "chcp " + code_page + " >nul & ";
  return "\"$WINE\" cmd /c \"" + set + "$EMP_EXE_WIN & chcp\"; echo " + ended;
}
const std::string active = "Active code page: ";

TEST(console_colours,
     are_the_programs_from_the_start_and_the_consoles_own_after_choice_8) {
  NEEDS_A_CONSOLE();
  scratch dir;
  window t(dir.path(), through_cmd(""));
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(t.wait_for(prompt)) << t.screen();
  std::string first = lines(banner_text).front();
  EXPECT_EQ(colours_at(t.coloured(), first), program_colours) << t.coloured();
  t.keys({"8", "Enter"});
  ASSERT_TRUE(t.wait_for(active)) << t.screen();
  EXPECT_EQ(colours_at(t.coloured(), active), own_colours) << t.coloured();
}

// Ctrl-C at the terminal: SIGINT to the window's whole process group,
// wine's console (conhost) among them, which then sometimes ends before it
// draws the program's last change of colours. So this shows only that the
// program ends; the next case shows what its handler leaves.
TEST(console_colours, ctrl_c_at_the_menu_ends_the_program) {
  NEEDS_A_CONSOLE();
  scratch dir;
  window t(dir.path(), "\"$WINE\" \"$EMP_EXE\"; echo " + ended);
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(t.wait_for(prompt)) << t.screen();
  EXPECT_EQ(colours_at(t.coloured(), lines(banner_text).front()),
            program_colours);
  t.keys({"C-c"});
  ASSERT_TRUE(t.wait_for(ended)) << "the program did not end\n" << t.screen();
  EXPECT_EQ(dir.file(), std::nullopt);
}

// Started in a console of its own (as a double-click starts it; under wine
// so is a start from a Unix terminal, with no Windows process beside it),
// the program waits for Enter after an error, so that the message can be
// read before the window closes; from cmd it ends at once. Whether a real
// double-click's console holds only emp.exe is Windows' to tell.
TEST(console_window,
     stays_open_after_an_error_until_enter_in_a_console_of_its_own) {
  NEEDS_A_CONSOLE();
  scratch dir;
  // A folder in emp.txt's place: choice 1 cannot create the file.
  std::filesystem::create_directory(dir.path() + "/emp.txt");
  window t(dir.path(), "\"$WINE\" \"$EMP_EXE\"; echo " + ended + " $?");
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(t.wait_for(prompt)) << t.screen();
  t.keys({"1", "Enter"});
  ASSERT_TRUE(t.wait_for("按回车键关闭窗口")) << t.screen();
  EXPECT_NE(t.screen().find("不能建立emp文件"), std::string::npos)
      << t.screen();
  EXPECT_EQ(t.screen().find(ended), std::string::npos)
      << "the window closed before Enter\n"
      << t.screen();
  t.keys({"Enter"});
  ASSERT_TRUE(t.wait_for(ended + " 1")) << t.screen();
}

TEST(console_window, closes_at_once_after_an_error_when_started_from_cmd) {
  NEEDS_A_CONSOLE();
  scratch dir;
  std::filesystem::create_directory(dir.path() + "/emp.txt");
  window t(dir.path(), through_cmd(""));
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(t.wait_for(prompt)) << t.screen();
  t.keys({"1", "Enter"});
  ASSERT_TRUE(t.wait_for(active)) << t.screen();
  EXPECT_NE(t.screen().find("不能建立emp文件"), std::string::npos)
      << t.screen();
  EXPECT_EQ(t.screen().find("按回车键关闭窗口"), std::string::npos)
      << t.screen();
}

// After choice 8, in a console of its own too, the window closes at once.
TEST(console_window, closes_at_once_after_choice_8_in_a_console_of_its_own) {
  NEEDS_A_CONSOLE();
  scratch dir;
  window t(dir.path(), "\"$WINE\" \"$EMP_EXE\"; echo " + ended + " $?");
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(t.wait_for(prompt)) << t.screen();
  t.keys({"8", "Enter"});
  ASSERT_TRUE(t.wait_for(ended + " 0")) << t.screen();
  EXPECT_EQ(t.screen().find("按回车键关闭窗口"), std::string::npos)
      << t.screen();
}

// Ctrl-C as it reaches a program under wine, SIGINT, here to emp.exe alone:
// cmd, which a Ctrl-C at wine's console ends too, lives on to write after
// it, in the colours the control handler left.
TEST(console_colours, are_the_consoles_own_after_the_ctrl_c_handler) {
  NEEDS_A_CONSOLE();
  scratch dir;
  window t(dir.path(), through_cmd(""));
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(t.wait_for(prompt)) << t.screen();
  std::optional<pid_t> emp = t.program();
  ASSERT_TRUE(emp) << "no process of emp.exe in the window";
  ASSERT_EQ(kill(*emp, SIGINT), 0);
  ASSERT_TRUE(t.wait_for(active)) << "the program did not end\n" << t.screen();
  EXPECT_EQ(colours_at(t.coloured(), active), own_colours) << t.coloured();
}

// The console's code page is only what the console converts byte writes
// and reads with; emp.exe's texts must read the same in every one.
class console_code_page : public testing::TestWithParam<const char*> {};

using namespace emp_test::staff;
const rec ouyang{"20", "欧阳小明", 1000, 500, 300, 50, 80};

TEST_P(console_code_page, shows_the_banner_and_a_listing_in_chinese) {
  NEEDS_A_CONSOLE();
  scratch dir;
  dir.put(bytes({zhang, ouyang}));
  window t(dir.path(), through_cmd(GetParam()));
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(t.wait_for(prompt)) << t.screen();
  t.keys({"6", "Enter"});
  ASSERT_TRUE(t.wait_for(prompt, 2)) << t.screen();
  t.keys({"8", "Enter"});
  ASSERT_TRUE(t.wait_for(active)) << t.screen();
  std::string shot = t.screen();
  EXPECT_NE(shot.find(active + GetParam()), std::string::npos)
      << "the code page did not take\n"
      << shot;

  std::vector<std::string> seen = lines(shot);
  auto shows = [&](const std::string& line) {
    return std::find(seen.begin(), seen.end(), line) != seen.end();
  };
  std::vector<std::string> rows = lines(banner_text);
  rows.pop_back();  // the prompt, followed on its line by what is typed
  rows.push_back(
      "ID    姓名    基本工资   职务工资   津贴      医疗保险     公积金      "
      "总工资");
  for (const auto& row : rows) EXPECT_TRUE(shows(row)) << row << "\n" << shot;
  EXPECT_EQ(count(shot, prompt), 2) << shot;
  EXPECT_EQ(count(shot, "前3项工资之和 "), 2) << shot;
  EXPECT_EQ(count(shot, "各项的平均工资: "), 1) << shot;
  for (const rec& r : {zhang, ouyang}) {
    bool listed = std::any_of(seen.begin(), seen.end(), [&](auto& l) {
      return l.rfind(r.num + " ", 0) == 0 &&
             l.find(r.name) != std::string::npos;
    });
    EXPECT_TRUE(listed) << r.name << "\n" << shot;
  }
  EXPECT_EQ(dir.file(), bytes({zhang, ouyang}));
}

TEST_P(console_code_page, stores_chinese_typed_at_the_console_as_gbk) {
  NEEDS_A_CONSOLE();
  scratch dir;
  window t(dir.path(), through_cmd(GetParam()));
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(t.wait_for(prompt)) << t.screen();
  t.type("1");
  ASSERT_TRUE(t.wait_for("输入职工人数:")) << t.screen();
  t.type("1");
  ASSERT_TRUE(t.wait_for("ID:")) << t.screen();
  t.type("20 欧阳小明 1000 500 300 50 80");
  ASSERT_TRUE(t.wait_for(prompt, 2)) << t.screen();
  t.type("8");
  ASSERT_TRUE(t.wait_for(active + GetParam())) << t.screen();
  EXPECT_EQ(dir.file(), bytes({ouyang})) << t.screen();
}

// Runs commands (cmd's, joined with &) in a console of code page page over
// a file of records, and expects each of lines on the screen and the file
// as it was.
void shows_in_chinese(const std::vector<rec>& records,
                      const std::string& commands, const std::string& page,
                      std::initializer_list<const char*> lines) {
  scratch dir;
  dir.put(bytes(records));
  window t(dir.path(), "\"$WINE\" cmd /c \"chcp " + page + " >nul & " +
                           commands + " & chcp\"; echo " + ended);
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(t.wait_for(active + page)) << t.screen();
  std::string shot = t.screen();
  for (const char* line : lines)
    EXPECT_NE(shot.find(line), std::string::npos) << line << "\n" << shot;
  EXPECT_EQ(dir.file(), bytes(records));
}

// The modes at the console: an export to the screen and a check read in
// Chinese whatever the code page, as the menu does.
TEST_P(console_code_page, shows_an_export_and_a_check_in_chinese) {
  NEEDS_A_CONSOLE();
  shows_in_chinese(
      {zhang, ouyang, zhang}, "$EMP_EXE_WIN --export & $EMP_EXE_WIN --check",
      GetParam(),
      {"ID,姓名,基本工资,职务工资,津贴,医疗保险,公积金,总工资,前3项工资之和",
       "20,欧阳小明,1000,500,300,50,80,1670,1800",
       "提示：职工号1用了2次（第1条记录最先），查询和修改只找到第一条",
       "共3条记录，没有发现错误，1条提示"});
}

// A CSV exported in GBK to the screen reads as Chinese too: its bytes are
// shown as GBK, not taken for UTF-8.
TEST_P(console_code_page, shows_a_gbk_export_in_chinese) {
  NEEDS_A_CONSOLE();
  shows_in_chinese(
      {zhang, ouyang}, "$EMP_EXE_WIN --export --encoding=gbk", GetParam(),
      {"ID,姓名,基本工资,职务工资,津贴,医疗保险,公积金,总工资,前3项工资之和",
       "20,欧阳小明,1000,500,300,50,80,1670,1800"});
}

INSTANTIATE_TEST_SUITE_P(wine, console_code_page,
                         testing::Values("437", "936", "65001"),
                         [](const auto& p) {
                           return std::string("cp") + p.param;
                         });

}  // namespace

namespace {

// A listing longer than the console's window stops after each screenful;
// Space goes on and q ends it, back at the menu.
TEST(console_listing, pauses_after_each_screenful) {
  NEEDS_A_CONSOLE();
  scratch dir;
  dir.put(workers(0, 100));
  window t(dir.path(), "\"$WINE\" \"$EMP_EXE\"; echo " + ended, 120, 24);
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(t.wait_for(prompt)) << t.screen();
  const std::string more = "--更多-- 回车继续，q结束";
  t.keys({"6", "Enter"});
  ASSERT_TRUE(t.wait_for(more)) << t.screen();
  EXPECT_EQ(count(t.screen(), "各项的平均工资"), 0) << t.screen();
  t.keys({"Space"});
  ASSERT_TRUE(t.wait_for("w21 ")) << t.screen();
  t.keys({"q"});
  ASSERT_TRUE(t.wait_for(prompt, 2)) << t.screen();
  EXPECT_EQ(count(t.screen(), "各项的平均工资"), 0) << t.screen();
  t.keys({"8", "Enter"});
  ASSERT_TRUE(t.wait_for(ended)) << t.screen();
  EXPECT_EQ(dir.file(), workers(0, 100));
}

}  // namespace

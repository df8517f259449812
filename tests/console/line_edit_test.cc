// Typing at a real terminal (tmux): what the screen shows of a line being
// edited is what emp.txt stores, at a UTF-8 terminal, a GBK one (luit
// between tmux and the program) and one whose locale is named but not
// installed; the editing keys; Ctrl-Z and fg; Ctrl-C in a batch.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "console/at_terminal.h"
#include "run_emp.h"
#include "session.h"
#include "tmux.h"

namespace {

using namespace emp_test;

// How the window's shell starts the program at each kind of terminal.
struct terminal {
  std::string name;
  std::string start;
};

std::ostream& operator<<(std::ostream& os, const terminal& t) {
  return os << t.name;
}

std::vector<terminal> terminals() {
  return {
      {"utf8", "LC_ALL=C.UTF-8 \"$EMP\""},
      // The character set comes from the name; the editor works in an
      // installed UTF-8 locale.
      {"uninstalled_locale", "env -u LC_ALL LANG=xx_XX.UTF-8 \"$EMP\""},
      // luit turns the program's GBK into tmux's UTF-8 and back.
      {"gbk",
       "luit -encoding GBK -- env LOCPATH=\"$PWD/locales\" "
       "LC_ALL=zh_CN.GBK \"$EMP\""},
  };
}

class at_terminal : public testing::TestWithParam<terminal> {};

// Backspace over a Chinese character erases the whole of it, two columns,
// on the screen as in the line: the name shown is the name stored.
TEST_P(at_terminal, backspace_erases_the_character_shown) {
  NEEDS_A_TERMINAL();
  const terminal& t = GetParam();
  scratch dir;
  if (t.name == "gbk") {
    ASSERT_TRUE(make_gbk_locale(dir.path())) << "no localedef";
  }
  window w(dir.path(), t.start + "; echo " + ended + " $?");
  ASSERT_TRUE(w.started());
  ASSERT_TRUE(w.wait_for(menu_prompt)) << w.screen();
  ASSERT_TRUE(answered(w, "1", "输入职工人数:")) << w.screen();
  ASSERT_TRUE(answered(w, "1", "ID:")) << w.screen();
  ASSERT_TRUE(answered(w, "1005", "姓名:")) << w.screen();
  w.keys({"-l", "李小龙"});
  ASSERT_TRUE(w.wait_for("姓名:李小龙")) << w.screen();
  w.keys({"BSpace", "BSpace"});
  w.keys({"-l", "四"});
  ASSERT_TRUE(w.wait_for("姓名:李四")) << w.screen();
  w.keys({"Enter"});
  ASSERT_TRUE(w.wait_for("基本工资:")) << w.screen();
  // Several answers on one line, as through a pipe.
  ASSERT_TRUE(answered(w, "2000 800 300 100 200", menu_prompt, 2))
      << w.screen();
  ASSERT_TRUE(answered(w, "8", ended + " 0")) << w.screen();
  std::string screen = w.screen();
  EXPECT_NE(screen.find("\n姓名:李四\n"), std::string::npos) << screen;
  EXPECT_EQ(dir.file(), bytes(rec{"1005", "李四", 2000, 800, 300, 100, 200}));
}

INSTANTIATE_TEST_SUITE_P(each, at_terminal, testing::ValuesIn(terminals()),
                         [](const auto& p) { return p.param.name; });

// The program at a UTF-8 terminal in a fresh folder, at its menu.
class line_editor : public testing::Test {
 protected:
  void SetUp() override {
    NEEDS_A_TERMINAL();
    ASSERT_TRUE(w.started());
    ASSERT_TRUE(w.wait_for(menu_prompt)) << w.screen();
  }
  scratch dir;
  window w{dir.path(), "LC_ALL=C.UTF-8 \"$EMP\"; echo " + ended + " $?"};
};

// Left and a character put in, Ctrl-U, and Up, which recalls a line typed
// earlier in the run.
TEST_F(line_editor, moves_erases_and_recalls) {
  ASSERT_TRUE(answered(w, "1", "输入职工人数:")) << w.screen();
  ASSERT_TRUE(answered(w, "3", "ID:")) << w.screen();
  ASSERT_TRUE(answered(w, "5", "姓名:")) << w.screen();
  w.keys({"-l", "李四"});
  w.keys({"Left"});
  w.keys({"-l", "小"});
  ASSERT_TRUE(w.wait_for("姓名:李小四")) << w.screen();
  w.keys({"Enter"});
  ASSERT_TRUE(w.wait_for("基本工资:")) << w.screen();
  w.keys({"-l", "99999"});
  w.keys({"C-u"});
  ASSERT_TRUE(answered(w, "2000 800 300 100 200", "ID:", 2)) << w.screen();
  ASSERT_TRUE(answered(w, "1 张三 2000 800 300 100 200", "ID:", 3))
      << w.screen();
  w.keys({"Up"});
  ASSERT_TRUE(w.wait_for("ID:1 张三 2000 800 300 100 200", 2)) << w.screen();
  w.keys({"Enter"});
  ASSERT_TRUE(w.wait_for(menu_prompt, 2)) << w.screen();
  ASSERT_TRUE(answered(w, "8", ended + " 0")) << w.screen();
  using staff::zhang;
  EXPECT_EQ(dir.file(), bytes({rec{"5", "李小四", 2000, 800, 300, 100, 200},
                               zhang, zhang}));
}

// Ctrl-C in a batch: the employees typed whole go in, the terminal is told
// how many, and the program ends by the signal, in the terminal's own
// colours.
TEST_F(line_editor, ctrl_c_in_a_batch_keeps_the_employees_typed) {
  ASSERT_TRUE(answered(w, "1", "输入职工人数:")) << w.screen();
  ASSERT_TRUE(answered(w, "15", "ID:")) << w.screen();
  ASSERT_TRUE(answered(w, "1 张三 2000 800 300 100 200", "ID:", 2))
      << w.screen();
  ASSERT_TRUE(answered(w, "2 李四 1000 500 300 50 80", "ID:", 3)) << w.screen();
  ASSERT_TRUE(answered(w, "3 王五", "基本工资:")) << w.screen();
  w.keys({"C-c"});
  ASSERT_TRUE(w.wait_for(ended + " 130")) << w.screen();
  EXPECT_NE(w.screen().find("\n已保存已输入的2名职工\n"), std::string::npos)
      << w.screen();
  EXPECT_EQ(colours_at(w.coloured(), ended), colours{}) << w.coloured();
  using namespace staff;
  EXPECT_EQ(dir.file(), bytes({zhang, li}));
}

// Ctrl-Z stops the program with the terminal in the shell's modes; after
// fg the line being typed is drawn again and typing goes on in it.
TEST(job_control, fg_draws_the_line_again) {
  NEEDS_A_TERMINAL();
  scratch dir;
  window w(dir.path(), "PS1='[sh]' bash --norc --noprofile -i");
  ASSERT_TRUE(w.started());
  ASSERT_TRUE(w.wait_for("[sh]")) << w.screen();
  ASSERT_TRUE(answered(w, "LC_ALL=C.UTF-8 \"$EMP\"", menu_prompt))
      << w.screen();
  ASSERT_TRUE(answered(w, "1", "输入职工人数:")) << w.screen();
  ASSERT_TRUE(answered(w, "1", "ID:")) << w.screen();
  ASSERT_TRUE(answered(w, "7", "姓名:")) << w.screen();
  w.keys({"-l", "李小"});
  ASSERT_TRUE(w.wait_for("姓名:李小")) << w.screen();
  w.keys({"C-z"});
  ASSERT_TRUE(w.wait_for("[sh]", 2)) << w.screen();
  // The shell's own line: what is typed shows as typed.
  ASSERT_TRUE(answered(w, "echo stopped-here", "stopped-here", 2))
      << w.screen();
  ASSERT_TRUE(answered(w, "fg", "姓名:李小", 2)) << w.screen();
  w.keys({"-l", "龙"});
  ASSERT_TRUE(w.wait_for("姓名:李小龙")) << w.screen();
  w.keys({"Enter"});
  ASSERT_TRUE(w.wait_for("基本工资:")) << w.screen();
  ASSERT_TRUE(answered(w, "1 2 3 4 5", menu_prompt, 2)) << w.screen();
  ASSERT_TRUE(answered(w, "8", "[sh]", 3)) << w.screen();
  EXPECT_EQ(dir.file(), bytes(rec{"7", "李小龙", 1, 2, 3, 4, 5}));
}

// The dialogue at a terminal is the text that goes through a pipe, with the
// answers echoed after their prompts.
TEST(terminal, shows_the_dialogue_a_pipe_gets) {
  NEEDS_A_TERMINAL();
  using namespace staff;
  scratch dir;
  dir.put(bytes({zhang, li}));
  window w(dir.path(), "LC_ALL=C.UTF-8 \"$EMP\"; echo " + ended + " $?");
  ASSERT_TRUE(w.started());
  ASSERT_TRUE(w.wait_for(menu_prompt)) << w.screen();
  ASSERT_TRUE(answered(w, "2", "要查询的职工号:")) << w.screen();
  ASSERT_TRUE(answered(w, "2", "继续请按1，不继续请按0")) << w.screen();
  ASSERT_TRUE(answered(w, "0", menu_prompt, 2)) << w.screen();
  ASSERT_TRUE(answered(w, "8", ended + " 0")) << w.screen();
  outcome piped = run_emp({.input = "2 2 0 8", .file = bytes({zhang, li})});
  std::string want = utf8(piped.out);
  // The answers, echoed where they were typed.
  const std::pair<std::string, std::string> answered[] = {
      {menu_prompt, "2"},
      {"要查询的职工号:", "2"},
      {"继续请按1，不继续请按0\n", "0"},
      {menu_prompt, "8"}};
  std::size_t at = 0;
  for (const auto& [prompt, answer] : answered) {
    at = want.find(prompt, at);
    ASSERT_NE(at, std::string::npos) << prompt;
    at += prompt.size();
    want.insert(at, answer + "\n");
  }
  // At a terminal the farewell ends its line, so the shell's starts anew.
  want += "\n" + ended + " 0";
  std::string screen = w.screen();
  // tmux drops the blanks at the end of each line.
  std::string trimmed;
  for (const std::string& l : lines(want)) {
    std::size_t end = l.find_last_not_of(' ');
    trimmed += l.substr(0, end == std::string::npos ? 0 : end + 1) + "\n";
  }
  EXPECT_EQ(screen.substr(0, trimmed.size()), trimmed) << screen;
}

}  // namespace

// Every terminal a clerk sits at (tmux, with luit between tmux and the
// program where the terminal is not UTF-8): a day's work in each locale
// and TERM, installed or not or none at all; keys that send escape
// sequences inside a half-typed name; a window resized at a prompt;
// lines pasted beyond a dialogue; a listing longer than the window; an
// empty Enter.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "console/at_terminal.h"
#include "expect.h"
#include "run_emp.h"
#include "session.h"
#include "tmux.h"

namespace {

using namespace emp_test;

// Lines as tmux shows them, without the blanks at their ends.
std::string trimmed(const std::string& text) {
  std::string out;
  for (const std::string& l : lines(text)) {
    std::size_t end = l.find_last_not_of(' ');
    out += l.substr(0, end == std::string::npos ? 0 : end + 1) + "\n";
  }
  return out;
}

// Browse's row of r and the line after it.
std::string browse_row(const rec& r) { return trimmed(utf8(listed(r))); }

// A terminal: how the window's shell starts the program, and the name the
// clerk types there, the Backspaces, what is typed after them and the name
// that then stands.
struct terminal {
  std::string name;
  std::string start;
  std::string typed = "李小龙";
  int backspaces = 2;
  std::string then = "四";
  std::string meant = "李四";
  bool locale_built = false;
  bool latin = false;  // Chinese shows as "??", one '?' a GBK byte
};

// text as the terminal shows it.
std::string as_shown(const terminal& t, const std::string& text) {
  if (!t.latin) return text;
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    auto lead = static_cast<unsigned char>(text[i]);
    std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    out += n == 3 ? "??" : text.substr(i, n);
    i += n;
  }
  return out;
}

std::ostream& operator<<(std::ostream& os, const terminal& t) {
  return os << t.name;
}

// How the window's shell starts the program with env, and says its exit
// status; luit turns the program's bytes into tmux's UTF-8 and back, and
// the status is said inside it, as luit does not pass it on.
std::string through(const std::string& encoding, const std::string& env) {
  return "luit -encoding " + encoding + " -- /bin/sh -c 'env -i " + env +
         " \"$EMP\"; echo " + ended + " $?'";
}
std::string direct(const std::string& env) {
  return "env -i " + env + " \"$EMP\"; echo " + ended + " $?";
}

std::vector<terminal> terminals() {
  std::vector<terminal> t = {
      // No locale at all, C and POSIX: the terminal is GBK.
      {"no_locale", through("GBK", "TERM=xterm")},
      {"c", through("GBK", "LC_ALL=C TERM=xterm")},
      {"posix", through("GBK", "LC_ALL=POSIX TERM=xterm")},
      {"ctype_c_lang_utf8",
       through("GBK", "LC_CTYPE=C LANG=C.UTF-8 TERM=xterm")},
      // Named and not installed: the character set comes from the name.
      {"gbk_not_installed", through("GBK", "LANG=zh_CN.GBK TERM=xterm")},
      {"gb18030_not_installed",
       through("GB18030", "LANG=zh_CN.GB18030 TERM=xterm")},
      {"zh_utf8_not_installed", direct("LANG=zh_CN.UTF-8 TERM=xterm")},
      // A terminal without Chinese: a name of Latin letters GBK has too.
      {"latin1_not_installed",
       through("ISO8859-1", "LANG=en_US.ISO-8859-1 TERM=xterm"), "Renéà", 1, "",
       "René", false, true},
      {"c_utf8", direct("LC_ALL=C.UTF-8 TERM=xterm")},
      {"gbk_built",
       through("GBK", "LOCPATH=\"$PWD/locales\" LC_ALL=zh_CN.GBK TERM=xterm"),
       "李小龙", 2, "四", "李四", true},
      // The kinds of terminal, in the C locale and in UTF-8.
      {"c_linux", through("GBK", "LC_ALL=C TERM=linux")},
      {"c_vt100", through("GBK", "LC_ALL=C TERM=vt100")},
      {"c_dumb", through("GBK", "LC_ALL=C TERM=dumb")},
      {"c_no_term", through("GBK", "LC_ALL=C")},
      {"utf8_linux", direct("LC_ALL=C.UTF-8 TERM=linux")},
      {"utf8_vt100", direct("LC_ALL=C.UTF-8 TERM=vt100")},
      {"utf8_dumb", direct("LC_ALL=C.UTF-8 TERM=dumb")},
      {"utf8_no_term", direct("LC_ALL=C.UTF-8")},
  };
  return t;
}

class every_terminal : public testing::TestWithParam<terminal> {};

// An employee typed with a Backspace over a character, listed, and the
// program left: status 0, the screen shows what the file holds.
TEST_P(every_terminal, runs_a_day) {
  NEEDS_A_TERMINAL();
  const terminal& t = GetParam();
  scratch dir;
  if (t.locale_built) {
    ASSERT_TRUE(make_gbk_locale(dir.path())) << "no localedef";
  }
  window w(dir.path(), t.start);
  auto shown = [&](const std::string& text) { return as_shown(t, text); };
  ASSERT_TRUE(w.started());
  ASSERT_TRUE(w.wait_for(shown(menu_prompt))) << w.screen();
  ASSERT_TRUE(answered(w, "1", shown("输入职工人数:"))) << w.screen();
  ASSERT_TRUE(answered(w, "1", shown("ID:"))) << w.screen();
  ASSERT_TRUE(answered(w, "0026", shown("姓名:"))) << w.screen();
  w.keys({"-l", t.typed});
  ASSERT_TRUE(w.wait_for(shown("姓名:" + t.typed))) << w.screen();
  for (int i = 0; i < t.backspaces; ++i) w.keys({"BSpace"});
  if (!t.then.empty()) w.keys({"-l", t.then});
  ASSERT_TRUE(w.wait_for(shown("姓名:" + t.meant + "\n"))) << w.screen();
  w.keys({"Enter"});
  ASSERT_TRUE(w.wait_for(shown("基本工资:"))) << w.screen();
  ASSERT_TRUE(answered(w, "2000 800 300 100 200", shown(menu_prompt), 2))
      << w.screen();
  ASSERT_TRUE(answered(w, "6", shown(menu_prompt), 3)) << w.screen();
  ASSERT_TRUE(answered(w, "8", ended + " 0")) << w.screen();
  const rec meant{"0026", t.meant, 2000, 800, 300, 100, 200};
  std::string screen = w.screen();
  EXPECT_NE(screen.find(shown("\n姓名:" + t.meant + "\n")), std::string::npos)
      << screen;
  EXPECT_NE(screen.find(shown(browse_row(meant))), std::string::npos) << screen;
  // The farewell ends its line at a terminal.
  EXPECT_NE(screen.find(shown(utf8(farewell)) + "\n" + ended + " 0"),
            std::string::npos)
      << screen;
  EXPECT_EQ(dir.file(), bytes(meant));
}

INSTANTIATE_TEST_SUITE_P(each, every_terminal, testing::ValuesIn(terminals()),
                         [](const auto& p) { return p.param.name; });

// A key pressed with the cursor at the end of a half-typed name, before its
// last character is typed: its bytes in hex, and the name that stands.
struct key {
  std::string name;
  std::vector<std::string> hex;
  std::string meant;
};

std::vector<std::string> seq(const std::string& s) {
  std::vector<std::string> hex;
  for (unsigned char c : s) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", c);
    hex.push_back(b);
  }
  return hex;
}

std::vector<key> keys() {
  const std::string as_typed = "李小龙";
  return {
      {"left_xterm", seq("\x1b[D"), "李龙小"},
      {"left_vt", seq("\x1bOD"), "李龙小"},
      {"home_xterm", seq("\x1b[H"), "龙李小"},
      {"home_app", seq("\x1bOH"), "龙李小"},
      {"home_vt_linux", seq("\x1b[1~"), "龙李小"},
      {"home_rxvt", seq("\x1b[7~"), "龙李小"},
      {"end_xterm", seq("\x1b[D\x1b[F"), as_typed},
      {"end_app", seq("\x1b[D\x1bOF"), as_typed},
      {"end_vt_linux", seq("\x1b[D\x1b[4~"), as_typed},
      {"delete", seq("\x1b[D\x1b[3~"), "李龙"},
      {"ctrl_left_xterm", seq("\x1b[1;5D"), "龙李小"},
      {"ctrl_left_old_xterm", seq("\x1b[5D"), "龙李小"},
      {"ctrl_left_rxvt", seq("\x1bOd"), "龙李小"},
      {"alt_b",
       seq("\x1b"
           "b"),
       "龙李小"},
      {"ctrl_right_xterm", seq("\x1b[H\x1b[1;5C"), as_typed},
      {"alt_f",
       seq("\x1b[H\x1b"
           "f"),
       as_typed},
      {"insert", seq("\x1b[2~"), as_typed},
      {"page_up", seq("\x1b[5~"), as_typed},
      {"page_down", seq("\x1b[6~"), as_typed},
      {"f1_xterm", seq("\x1bOP"), as_typed},
      {"f1_linux", seq("\x1b[[A"), as_typed},
      {"f5_xterm", seq("\x1b[15~"), as_typed},
      {"f5_linux", seq("\x1b[[E"), as_typed},
      {"f12", seq("\x1b[24~"), as_typed},
      {"shift_tab", seq("\x1b[Z"), as_typed},
      {"shift_f1", seq("\x1b[1;2P"), as_typed},
      {"alt_x", seq("\x1bx"), as_typed},
      // Ctrl-R's history search is off: it does nothing.
      {"ctrl_r", seq("\x12"), as_typed},
  };
}

struct key_at {
  key k;
  bool gbk;
};

std::ostream& operator<<(std::ostream& os, const key_at& k) {
  return os << k.k.name << (k.gbk ? "_gbk" : "_utf8");
}

std::vector<key_at> keys_at_terminals() {
  std::vector<key_at> all;
  for (const key& k : keys()) {
    all.push_back({k, false});
    all.push_back({k, true});
  }
  return all;
}

class each_key : public testing::TestWithParam<key_at> {};

// The name stored is the one shown, and no byte of a sequence lands in it.
TEST_P(each_key, does_what_it_shows_or_nothing) {
  NEEDS_A_TERMINAL();
  const key_at& k = GetParam();
  scratch dir;
  std::string start = k.gbk ? through("GBK", "LC_ALL=C TERM=xterm")
                            : direct("LC_ALL=C.UTF-8 TERM=xterm");
  window w(dir.path(), start);
  ASSERT_TRUE(w.started());
  ASSERT_TRUE(w.wait_for(menu_prompt)) << w.screen();
  ASSERT_TRUE(answered(w, "1", "输入职工人数:")) << w.screen();
  ASSERT_TRUE(answered(w, "1", "ID:")) << w.screen();
  ASSERT_TRUE(answered(w, "0027", "姓名:")) << w.screen();
  w.keys({"-l", "李小"});
  ASSERT_TRUE(w.wait_for("姓名:李小")) << w.screen();
  std::vector<std::string> press = {"-H"};
  press.insert(press.end(), k.k.hex.begin(), k.k.hex.end());
  w.keys(press);
  w.keys({"-l", "龙"});
  ASSERT_TRUE(w.wait_for("姓名:" + k.k.meant + "\n")) << w.screen();
  w.keys({"Enter"});
  ASSERT_TRUE(w.wait_for("基本工资:")) << w.screen();
  ASSERT_TRUE(answered(w, "1 2 3 4 5", menu_prompt, 2)) << w.screen();
  ASSERT_TRUE(answered(w, "8", ended + " 0")) << w.screen();
  EXPECT_EQ(dir.file(), bytes(rec{"0027", k.k.meant, 1, 2, 3, 4, 5}));
}

INSTANTIATE_TEST_SUITE_P(each, each_key, testing::ValuesIn(keys_at_terminals()),
                         [](const auto& p) {
                           return p.param.k.name +
                                  (p.param.gbk ? "_gbk" : "_utf8");
                         });

}  // namespace

namespace {

// text cut into the rows of a window cols wide, as a terminal wraps it: a
// Chinese character (two columns) that does not fit goes to the next row.
std::vector<std::string> wrapped(const std::string& text, int cols) {
  std::vector<std::string> rows(1);
  int at = 0;
  for (std::size_t i = 0; i < text.size();) {
    auto lead = static_cast<unsigned char>(text[i]);
    std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    int width = n == 3 ? 2 : 1;
    if (at + width > cols) {
      rows.emplace_back();
      at = 0;
    }
    rows.back() += text.substr(i, n);
    at += width;
    i += n;
  }
  return rows;
}

// The rows of the window that hold something, without blanks at their ends.
std::vector<std::string> filled_rows(const std::string& shot) {
  std::vector<std::string> rows;
  for (const std::string& l : lines(trimmed(shot)))
    if (!l.empty()) rows.push_back(l);
  return rows;
}

// A window resized from cols to to_cols, at the prompt before the line is
// typed or after, with the line wrapped; then the line is edited.
struct resize {
  std::string name;
  int cols, to_cols;
  bool typed_first;
};

std::ostream& operator<<(std::ostream& os, const resize& r) {
  return os << r.name;
}

class resized : public testing::TestWithParam<resize> {};

// The screen shows the line the file then gets, wrapped at the new width.
TEST_P(resized, window_shows_the_line_being_edited) {
  NEEDS_A_TERMINAL();
  const resize& r = GetParam();
  scratch dir;
  window w(dir.path(), direct("LC_ALL=C.UTF-8 TERM=xterm"), r.cols, 24);
  ASSERT_TRUE(w.started());
  ASSERT_TRUE(w.wait_for(menu_prompt)) << w.screen();
  ASSERT_TRUE(answered(w, "1", "输入职工人数:")) << w.screen();
  ASSERT_TRUE(answered(w, "1", "ID:")) << w.screen();
  const std::string line = "0023 欧阳娜娜 2300 760 215 112 225";
  if (r.typed_first) {
    w.keys({"-l", line});
    ASSERT_TRUE(w.wait_for("225")) << w.screen();
  }
  w.resize(r.to_cols, 24);
  if (!r.typed_first) w.keys({"-l", line});
  for (int i = 0; i < 22; ++i) w.keys({"Left"});
  w.keys({"BSpace", "BSpace"});
  w.keys({"-l", "梁艳"});
  const std::string edited = "ID:0023 欧梁艳娜 2300 760 215 112 225";
  std::vector<std::string> want = wrapped(edited, r.to_cols);
  want.insert(want.begin(), "第1个职工:");
  std::vector<std::string> rows;
  for (int tries = 0; tries < 100; ++tries) {
    rows = filled_rows(w.shown());
    if (rows.size() >= want.size() &&
        std::equal(want.begin(), want.end(), rows.end() - want.size()))
      break;
    usleep(50000);
  }
  ASSERT_GE(rows.size(), want.size()) << w.shown();
  EXPECT_TRUE(std::equal(want.begin(), want.end(), rows.end() - want.size()))
      << w.shown();
  w.keys({"Enter"});
  // Wide again, so that the menu's prompt fits in a row.
  w.resize(120, 24);
  ASSERT_TRUE(w.wait_for(menu_prompt, 2)) << w.screen();
  ASSERT_TRUE(answered(w, "8", ended + " 0")) << w.screen();
  EXPECT_EQ(dir.file(),
            bytes(rec{"0023", "欧梁艳娜", 2300, 760, 215, 112, 225}));
}

INSTANTIATE_TEST_SUITE_P(
    each, resized,
    testing::Values(resize{"at_the_prompt_80_to_15", 80, 15, false},
                    resize{"wrapped_line_30_to_50", 30, 50, true},
                    resize{"wrapped_line_30_to_12", 30, 12, true}),
    [](const auto& p) { return p.param.name; });

// Ten lines pasted into a batch of three: three employees stored, the rest
// dropped with one line that says how many, the menu waiting.
TEST(pasted, lines_beyond_a_dialogue_choose_nothing) {
  NEEDS_A_TERMINAL();
  scratch dir;
  window w(dir.path(), direct("LC_ALL=C.UTF-8 TERM=xterm"));
  ASSERT_TRUE(w.started());
  ASSERT_TRUE(w.wait_for(menu_prompt)) << w.screen();
  ASSERT_TRUE(answered(w, "1", "输入职工人数:")) << w.screen();
  ASSERT_TRUE(answered(w, "3", "ID:")) << w.screen();
  std::string paste;
  std::vector<rec> stored;
  for (int i = 1; i <= 10; ++i) {
    rec r{"000" + std::to_string(i - 1), "王小二", 1000 + i, 4, 5, 6, 7};
    paste +=
        r.num + " " + r.name + " " + std::to_string(r.basic) + " 4 5 6 7\n";
    if (i <= 3) stored.push_back(r);
  }
  w.paste(paste);
  ASSERT_TRUE(w.wait_for("已丢弃多余的输入：7行\n")) << w.screen();
  ASSERT_TRUE(w.wait_for(menu_prompt, 2)) << w.screen();
  std::string screen = w.screen();
  // The menu is the last thing on the screen, waiting.
  EXPECT_EQ(filled_rows(screen).back(), menu_prompt) << screen;
  ASSERT_TRUE(answered(w, "8", ended + " 0")) << w.screen();
  EXPECT_EQ(dir.file(), bytes(stored));
}

// An empty Enter asks the same question again: a prompt, and a question on
// a line of its own.
TEST(empty_enter, asks_again) {
  NEEDS_A_TERMINAL();
  using staff::zhang;
  scratch dir;
  dir.put(bytes(zhang));
  window w(dir.path(), direct("LC_ALL=C.UTF-8 TERM=xterm"));
  ASSERT_TRUE(w.started());
  ASSERT_TRUE(w.wait_for(menu_prompt)) << w.screen();
  w.keys({"Enter"});
  ASSERT_TRUE(w.wait_for(menu_prompt + "\n" + menu_prompt)) << w.screen();
  ASSERT_TRUE(answered(w, "2", "要查询的职工号:")) << w.screen();
  w.keys({"Enter"});
  ASSERT_TRUE(w.wait_for("要查询的职工号:\n要查询的职工号:")) << w.screen();
  ASSERT_TRUE(answered(w, "1", utf8(again))) << w.screen();
  w.keys({"Enter"});
  ASSERT_TRUE(w.wait_for(utf8(again) + "\n" + utf8(again))) << w.screen();
  ASSERT_TRUE(answered(w, "0", menu_prompt, 3)) << w.screen();
  ASSERT_TRUE(answered(w, "8", ended + " 0")) << w.screen();
}

}  // namespace

namespace {

const std::string more = "--更多-- 回车继续，q结束";

// Browse's two lines of worker i, as the terminal shows them.
std::string worker_rows(int i) { return browse_row(worker(i)); }

// 100 employees browsed in a 24-line window: the listing stops after each
// screenful, goes on with Space and Enter, and q ends it; the pause line
// is gone from the screen once the listing goes on.
TEST(listing, pauses_after_each_screenful) {
  NEEDS_A_TERMINAL();
  scratch dir;
  dir.put(workers(0, 100));
  window w(dir.path(), direct("LC_ALL=C.UTF-8 TERM=xterm"), 120, 24);
  ASSERT_TRUE(w.started());
  ASSERT_TRUE(w.wait_for(menu_prompt)) << w.screen();
  w.type("6");
  ASSERT_TRUE(w.wait_for(more)) << w.screen();
  // The heading, eleven employees of two lines each, and the pause.
  std::vector<std::string> rows = filled_rows(w.shown());
  ASSERT_EQ(rows.size(), 24u) << w.shown();
  EXPECT_EQ(rows.front(), utf8(h1)) << w.shown();
  EXPECT_EQ(rows.back(), more) << w.shown();
  EXPECT_EQ(count(w.screen(), worker_rows(10)), 1) << w.screen();
  EXPECT_EQ(count(w.screen(), worker_rows(11)), 0) << w.screen();
  // Each key, and the last employee of the screenful it shows.
  const std::pair<std::string, int> pages[] = {{"Space", 21}, {"Enter", 32}};
  for (const auto& [k, last] : pages) {
    w.keys({k});
    ASSERT_TRUE(w.wait_for(worker_rows(last))) << w.screen();
    ASSERT_TRUE(w.wait_for(more)) << w.screen();
    rows = filled_rows(w.shown());
    EXPECT_EQ(rows.back(), more) << w.shown();
    EXPECT_EQ(count(w.screen(), more), 1) << w.screen();
    EXPECT_EQ(count(w.screen(), worker_rows(last + 1)), 0) << w.screen();
  }
  w.keys({"q"});
  ASSERT_TRUE(w.wait_for(menu_prompt, 2)) << w.screen();
  std::string screen = w.screen();
  EXPECT_EQ(count(screen, more), 0) << screen;
  EXPECT_EQ(count(screen, "各项的平均工资"), 0) << screen;
  // Every employee up to the last shown, once each and in order.
  std::string shown_rows;
  for (int i = 0; i <= 32; ++i) shown_rows += worker_rows(i);
  EXPECT_NE(trimmed(screen).find(utf8(h1) + "\n" + shown_rows),
            std::string::npos)
      << screen;
  ASSERT_TRUE(answered(w, "8", ended + " 0")) << w.screen();
}

// Through a pipe the same listing runs whole, with no pause.
TEST(listing, runs_whole_through_a_pipe) {
  outcome o = run_emp({.input = "6 8", .file = workers(0, 100)});
  std::string listing = h1 + "\n";
  for (int i = 0; i < 100; ++i)
    listing += row(listing_row, worker(i)) +
               gbk("前3项工资之和 " + std::to_string(3 * i + 7) + "\n");
  // 4950 / 100 for basic and medical, 9900 / 100, 7, and -4950 / 100 cut
  // toward zero.
  listing += gbk("各项的平均工资: 49.5 99.0 7 49.5 -49\n");
  EXPECT_EQ(o.out, banner() + listing + banner() + farewell);
  EXPECT_EQ(o.status, 0);
}

}  // namespace

namespace {

// q at a pause of delete's and modify's listings ends that listing, and
// the dialogue goes on as after it.
TEST(listing, q_goes_on_with_the_dialogue) {
  NEEDS_A_TERMINAL();
  scratch dir;
  dir.put(workers(0, 40));
  window w(dir.path(), direct("LC_ALL=C.UTF-8 TERM=xterm"), 120, 24);
  ASSERT_TRUE(w.started());
  ASSERT_TRUE(w.wait_for(menu_prompt)) << w.screen();
  w.type("3");
  ASSERT_TRUE(w.wait_for(more)) << w.screen();
  w.keys({"q"});
  ASSERT_TRUE(w.wait_for("按姓名删除:")) << w.screen();
  ASSERT_TRUE(answered(w, "w5", "确定删除？确定按1，不删除按0")) << w.screen();
  w.type("1");
  ASSERT_TRUE(w.wait_for(more)) << w.screen();
  w.keys({"q"});
  ASSERT_TRUE(w.wait_for("继续删除按1，不再删除按0")) << w.screen();
  ASSERT_TRUE(answered(w, "0", menu_prompt, 2)) << w.screen();
  ASSERT_TRUE(answered(w, "4", "要修改的ID:")) << w.screen();
  w.type("6");
  ASSERT_TRUE(w.wait_for("ID:")) << w.screen();
  w.type("6 w6x 1 2 3 4 5");
  ASSERT_TRUE(w.wait_for(more)) << w.screen();
  w.keys({"q"});
  ASSERT_TRUE(w.wait_for(menu_prompt, 3)) << w.screen();
  EXPECT_EQ(count(w.screen(), more), 0) << w.screen();
  ASSERT_TRUE(answered(w, "8", ended + " 0")) << w.screen();
  rec changed{"6", "w6x", 1, 2, 3, 4, 5};
  std::string want = workers(0, 5) + bytes(changed) + workers(7, 40);
  EXPECT_EQ(dir.file(), want);
}

}  // namespace

// The banner and the menu loop, as a user at the console meets them.
#include <gtest/gtest.h>

#include "run_emp.h"

namespace {

using namespace emp_test;

const std::string wrong = gbk("输入错误！请重新输入:\n");

// The banner as the program shows it: what it prints before the farewell
// when the first choice is 8.
TEST(menu, banner_rows_are_45_bytes) {
  outcome o = run_emp({.input = "8"});
  ASSERT_TRUE(o.out.ends_with(farewell)) << utf8(o.out);
  const std::string shown = o.out.substr(0, o.out.size() - farewell.size());
  std::size_t at = 0;
  for (int row = 0; row < 11; ++row) {
    std::size_t nl = shown.find('\n', at);
    ASSERT_NE(nl, std::string::npos) << "row " << row + 1;
    EXPECT_EQ(nl - at, 45u)
        << "row " << row + 1 << ": " << utf8(shown.substr(at, nl - at));
    at = nl + 1;
  }
  // Then the prompt, on the line the choice is typed on.
  EXPECT_EQ(shown.substr(at), choice_prompt);
  EXPECT_EQ(shown, banner());
}

TEST(menu, out_of_range_and_bad_tokens_show_the_banner_again) {
  outcome o = run_emp({.input = "9\nx\n8\n"});
  EXPECT_EQ(o.out, banner() + wrong + banner() + wrong + banner() + farewell);
  EXPECT_EQ(o.status, 0);
  EXPECT_FALSE(o.file) << "quitting creates no data file";
}

// A number out of range leaves its line: the next token is the next
// choice (6, which ends at once on the missing file). A token that is no
// number takes the rest of its line with it, and 8 on the next one quits.
TEST(menu, choices_outside_one_to_eight) {
  struct {
    const char* choice;
    bool number;
  } cases[] = {{"0", true},           {"-3", true},   {"9", true},
               {"2147483648", false}, {"1.0", false}, {"八", false}};
  for (const auto& c : cases) {
    outcome o = run_emp({.input = gbk(std::string(c.choice) + " 6\n8")});
    EXPECT_EQ(o.out,
              banner() + wrong + banner() + (c.number ? no_file : farewell))
        << c.choice;
    EXPECT_EQ(o.status, 0);
  }
}

TEST(menu, end_of_input_ends_cleanly_on_a_line_of_its_own) {
  for (const char* input : {"", "   \n", "9"}) {
    outcome o = run_emp({.input = input});
    std::string want = banner();
    if (std::string(input) == "9") want += wrong + banner();
    EXPECT_EQ(o.out, want + "\n") << input;
    EXPECT_EQ(o.status, 0);
  }
}

TEST(menu, utf8_terminal_gets_utf8) {
  EMP_NOT_ON_WINDOWS(emp_test::not_on_windows::locale);
  outcome o = run_emp({.input = "9 8", .locale = "C.UTF-8"});
  EXPECT_EQ(o.out, utf8(banner()) + "输入错误！请重新输入:\n" + utf8(banner()) +
                       "*******欢迎下次使用！*******");
}

}  // namespace

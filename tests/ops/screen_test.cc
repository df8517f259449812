// A stored text's control characters at a real terminal (tmux's): shown as
// "?", so that a name cannot hide or clear what the screen shows; through
// a pipe the listing stays byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "console/at_terminal.h"
#include "run_emp.h"
#include "session.h"
#include "tmux.h"

namespace {

using namespace emp_test;

const rec hidden{.num = "7", .name = "A\x1b[8mB", .basic = 1000, .raw = true};
const rec cleared{
    .num = "8\x01", .name = "\x1b[2J\x7f", .basic = 2000, .raw = true};

TEST(screen, control_characters_of_a_stored_text_show_as_question_marks) {
  EMP_NOT_ON_WINDOWS("tests/windows/console_test.cc runs emp.exe's console");
  NEEDS_A_TERMINAL();
  scratch dir;
  dir.put(bytes({hidden, cleared}));
  window w(dir.path(), "LC_ALL=C.UTF-8 \"$EMP\"");
  ASSERT_TRUE(w.started());
  ASSERT_TRUE(w.wait_for(utf8(choice_prompt))) << w.screen();
  w.type("6");
  ASSERT_TRUE(w.wait_for(utf8(choice_prompt), 2)) << w.screen();
  std::string screen = w.screen();
  EXPECT_NE(screen.find("7     A?[8mB "), std::string::npos) << screen;
  EXPECT_NE(screen.find("8?    ?[2J?  "), std::string::npos) << screen;
  w.type("8");
}

TEST(screen, a_listing_through_a_pipe_keeps_the_bytes) {
  outcome o = run_emp({.input = "6\n8\n", .file = bytes({hidden, cleared})});
  EXPECT_NE(o.out.find("A\x1b[8mB"), std::string::npos);
  EXPECT_NE(o.out.find("8\x01"), std::string::npos);
  EXPECT_NE(o.out.find("\x1b[2J\x7f"), std::string::npos);
}

}  // namespace

// What the tests of the program at a real terminal (tmux) share.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "run_emp.h"
#include "tmux.h"

// Skips the test for emp.exe, whose console edits its own lines, and where
// no pseudo-terminal can be had; fails it where tmux is missing.
#define NEEDS_A_TERMINAL()                                                \
  do {                                                                    \
    EMP_NOT_ON_WINDOWS(                                                   \
        "emp.exe's console edits its own lines: "                         \
        "tests/windows/console_test.cc");                                 \
    ASSERT_EQ(std::system("command -v tmux >/dev/null"), 0) << "no tmux"; \
    EMP_NEEDS_A_PTY();                                                    \
  } while (0)

namespace emp_test {

// The menu's prompt as a window shows it, and what the window's shell
// says, before the exit status, once the program has ended.
inline const std::string menu_prompt = utf8(choice_prompt);
inline const std::string ended = "emp-ended";

// A zh_CN.GBK locale, built with localedef into dir/locales for a
// LOCPATH of "$PWD/locales": true when it could be.
inline bool make_gbk_locale(const std::string& dir) {
  std::string cmd = "mkdir -p " + dir +
                    "/locales && localedef -i zh_CN -f GBK " + dir +
                    "/locales/zh_CN.GBK >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Types text and Enter, then waits until next shows times times.
inline bool answered(window& w, const std::string& text,
                     const std::string& next, int times = 1) {
  w.type(text);
  return w.wait_for(next, times);
}

}  // namespace emp_test

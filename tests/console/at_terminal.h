// What the tests of the program at a real terminal (tmux) share.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "run_emp.h"
#include "tmux.h"

// Skips the test for emp.exe, whose console edits its own lines, and
// fails it where tmux is missing.
#define NEEDS_A_TERMINAL()                                                \
  do {                                                                    \
    EMP_NOT_ON_WINDOWS(                                                   \
        "emp.exe's console edits its own lines: "                         \
        "tests/windows/console_test.cc");                                 \
    ASSERT_EQ(std::system("command -v tmux >/dev/null"), 0) << "no tmux"; \
  } while (0)

namespace emp_test {

// Types text and Enter, then waits until next shows times times.
inline bool answered(window& w, const std::string& text,
                     const std::string& next, int times = 1) {
  w.type(text);
  return w.wait_for(next, times);
}

}  // namespace emp_test

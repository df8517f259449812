// When the program keeps its window open at its end: only after an error,
// and only in a console of its own (started by a double-click), never when
// a command interpreter or another program shares the console, nor without
// a console.
#include <gtest/gtest.h>

#include "shell/session.h"

namespace {

struct closing_case {
  int status;
  std::size_t processes;  // on the console, the program among them
  bool keeps_open;
};

TEST(closing, keeps_the_window_open_after_an_error_in_a_console_of_its_own) {
  const closing_case cases[] = {
      {1, 1, true},   // an error, double-clicked
      {2, 1, true},   // a bad command line in a shortcut
      {0, 1, false},  // choice 8 or the end of input: the clerk meant it
      {1, 2, false},  // started from cmd or PowerShell, which stays
      {1, 3, false},  // cmd with its console host beside it
      {1, 0, false},  // no console: a pipe, a file, or POSIX
      {0, 0, false},
  };
  for (const closing_case& c : cases)
    EXPECT_EQ(emp::keeps_window_open(c.status, c.processes), c.keeps_open)
        << "status " << c.status << ", " << c.processes << " processes";
}

}  // namespace

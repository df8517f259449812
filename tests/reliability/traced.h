// The built program run under strace, which can make the nth call of a
// system call fail, and can log the calls the program makes.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace emp_test {

struct traced_run {
  int status = -1;  // exit status, or -1 after a signal
  std::string out, err;
  std::optional<std::string> file;  // emp.txt afterwards
  std::string log;                  // strace's log, when one was asked for
};

// Runs the program in dir with args on input, under strace with
// strace_args (say "-e", "inject=..."); with log, strace's log of the
// calls comes back too; with a umask of mask where it is not -1. The
// auxiliary files live outside dir.
traced_run run_traced(const std::string& dir, const std::string& input,
                      const std::vector<std::string>& strace_args,
                      const std::vector<std::string>& args = {},
                      bool log = false, int mask = -1);

}  // namespace emp_test

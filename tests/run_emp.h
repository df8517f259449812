// Runs the built program as its users meet it: in a fresh temporary
// directory, with scripted standard input and a prepared emp.txt, and
// returns what it printed, how it ended and what emp.txt holds afterwards.
// launch is the one start of a process for every test that needs another
// (the sessions, kills, a full disk, a terminal, tmux). The helpers that
// spell out expectations are in expect.h.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "expect.h"

namespace emp_test {

struct run {
  std::string input = "";
  std::vector<std::string> args = {};  // the program's arguments
  std::optional<std::string> file =
      std::nullopt;                   // emp.txt before the run; none if unset
  std::string locale = "C";           // LC_ALL of the child; none if empty
  std::vector<std::string> env = {};  // more of its environment, "NAME=value"
  long long fsize_limit = -1;         // RLIMIT_FSIZE of the child, if set
  long long as_limit = -1;            // RLIMIT_AS of the child (bytes), if set
  // When set, only the last out_tail bytes of the output are kept, so that
  // a listing of millions of records costs the test no memory.
  std::size_t out_tail = 0;
  bool file_is_dir = false;  // emp.txt is a directory
  int timeout_seconds = 20;
  // Last touches to the directory (owners, permission bits) before the run.
  std::function<void(const std::string& dir)> prepare = nullptr;
  // Looks at the directory after the run, before it goes.
  std::function<void(const std::string& dir)> inspect = nullptr;
  // The child runs as this user and group, if set; emp.exe then in a wine
  // prefix of that user's own, beside $WINEPREFIX, made by the first run.
  int uid = -1, gid = -1;
  // The emp of this build, also when EMP_BINARY names another program:
  // for a file that passes between emp.exe and it.
  bool native = false;
  // Other files of the directory whose bytes come back (outcome::read_back).
  std::vector<std::string> read_back = {};
};

struct outcome {
  std::string out;                  // everything written to standard output
  std::string err;                  // and to standard error
  int status = -1;                  // exit status, or -1 after a signal
  int signal = 0;                   // the signal that ended it, if any
  std::optional<std::string> file;  // emp.txt afterwards; none if missing
  std::vector<std::string> others;  // other files left in the directory
  // The bytes of each file of run::read_back that is there afterwards.
  std::map<std::string, std::string> read_back;
};

outcome run_emp(const run& r);

// j as the journal of the file now at path: with its volume and id, as
// this system gives them.
std::string journal_with_id(const std::string& path, journal_of j);

// The program the tests start: $EMP_BINARY when it is set, else the emp of
// this build. Read once.
const std::string& program();
// Whether that program is emp.exe under wine: EMP_BINARY is set and its
// file name is wine-emp, the wrapper in tests/windows. Cases whose fault
// cannot exist on Windows skip then.
bool under_wine();

// Why a case cannot be run against emp.exe, for EMP_NOT_ON_WINDOWS.
namespace not_on_windows {
constexpr const char* locale =
    "Windows has no locale environment: a console is read and written in "
    "UTF-16 (tests/windows/console_test.cc), anything else in GBK";
constexpr const char* file_size_limit =
    "Windows has no file-size limit (ulimit -f), by which this case makes a "
    "write fail";
constexpr const char* memory_limit =
    "Windows has no address-space limit (ulimit -v) for this case to set";
constexpr const char* permissions =
    "Windows files have no POSIX owner, group or permission bits";
constexpr const char* replace =
    "emp.exe deletes in place: Windows gives no new file the name of an "
    "open one in one step";
constexpr const char* traced =
    "strace follows the system calls of a Linux program, not those that "
    "emp.exe makes through wine";
constexpr const char* signals =
    "Windows has no signals; its console's Ctrl-C is shown in "
    "tests/windows/console_test.cc";
}  // namespace not_on_windows

// Skips the running case when the program is emp.exe under wine, because
// its fault or its setting cannot exist on Windows; why says which.
#define EMP_NOT_ON_WINDOWS(why)                          \
  do {                                                   \
    if (::emp_test::under_wine()) GTEST_SKIP() << (why); \
  } while (0)

// Whether strace, which makes a system call fail or delivers a signal at
// it, is there to run the program under.
bool have_strace();

// Fails the running case when strace is missing: the README's packages
// hold it, so its lack is a broken set-up, not a reason to skip.
#define EMP_NEEDS_STRACE()                                  \
  do {                                                      \
    if (!::emp_test::have_strace())                         \
      GTEST_FAIL() << "strace is needed (Debian's strace)"; \
  } while (0)

// Whether a pseudo-terminal can be opened here: a root whose /dev/pts is
// not mounted has none.
bool have_a_pty();

// Skips the running case where no pseudo-terminal can be opened.
#define EMP_NEEDS_A_PTY()                                          \
  do {                                                             \
    if (!::emp_test::have_a_pty())                                 \
      GTEST_SKIP() << "no pseudo-terminal can be opened here (is " \
                      "/dev/pts mounted?)";                        \
  } while (0)

// The number the test's environment variable name holds (a knob of a long
// run, such as EMP_KILL_RUNS), or fallback where it is unset or empty.
int env_int(const char* name, int fallback);

// The environment of a started program: vars, and under wine also what
// the wrapper needs of the test's own (WINEPREFIX, WINEDEBUG, EMP_EXE).
// envp() is the null-terminated array for execve, ready before a fork.
class child_env {
 public:
  explicit child_env(std::vector<std::string> vars);
  char** envp() { return ptrs_.data(); }

 private:
  std::vector<std::string> vars_;
  std::vector<char*> ptrs_;
};

// A process to start, as far as it differs from the usual: the program
// under test in the test's directory, with its streams and an environment
// of LC_ALL=C and PATH only.
struct child {
  std::string program = "";            // empty: program()
  bool search_path = false;            // program is a name to look up in $PATH
  std::vector<std::string> args = {};  // after its name
  std::vector<std::string> env = {"LC_ALL=C", "PATH=/usr/bin:/bin"};
  // Each stream is a descriptor of the test's, or a file the child opens
  // (out and err created or emptied); with neither, the test's own.
  int in = -1, out = -1, err = -1;
  std::string in_file = "", out_file = "", err_file = "";
  std::string dir = "";  // its working directory; empty: the test's
  // Last, in the child before the exec: limits, user and group, process
  // group. false ends the child with status 126.
  std::function<bool()> before_exec = nullptr;
};

// Forks and execs c; the child's pid, or -1 when no fork is possible. A
// child that cannot set up its streams or directory ends with status 127,
// as it does when the exec fails. The caller reaps it.
pid_t launch(const child& c);

}  // namespace emp_test

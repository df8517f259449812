// The built program driven step by step, for what one scripted run cannot
// show: two copies at work on one file, input typed only once the program
// has reached a prompt, and a kill at a chosen moment.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace emp_test {

// A fresh temporary directory, removed with all it holds at the end.
class scratch {
 public:
  // A new folder in parent.
  explicit scratch(const std::string& parent = "/tmp");
  ~scratch();
  scratch(const scratch&) = delete;
  scratch& operator=(const scratch&) = delete;

  const std::string& path() const { return path_; }
  // Writes emp.txt, dated an hour back: a later write to it then always
  // changes its modification time, however coarse the clock.
  void put(const std::string& content) const;
  std::optional<std::string> file() const;  // emp.txt; none if missing
  std::vector<std::string> others() const;  // every other name in it

 private:
  std::string path_;
};

// How a session's process is set up, where it differs from the usual.
struct setup {
  bool quiet = false;  // output thrown away: then only kill and finish
  // O_NONBLOCK on its standard input or output, as some programs leave a
  // terminal.
  bool nonblocking_in = false, nonblocking_out = false;
  // The emp of this build, also when EMP_BINARY names emp.exe: for copies
  // of both programs at work on one file.
  bool native = false;
  std::vector<std::string> args = {};  // the program's arguments
};

// One running emp in dir, with LC_ALL=C. Its standard input is a pipe the
// test writes to; its output is kept in out(), or thrown away when quiet.
class session {
 public:
  explicit session(const std::string& dir, bool quiet = false)
      : session(dir, setup{.quiet = quiet}) {}
  session(const std::string& dir, const setup& how);
  ~session();  // kills it if it still runs, and reaps it
  session(const session&) = delete;
  session& operator=(const session&) = delete;

  // Writes input, reading output meanwhile so that neither side stalls.
  void send(std::string_view input);
  // Reads output until text shows up after where the last wait stopped;
  // false when the output ends or the timeout comes first.
  bool wait_for(std::string_view text, int timeout_seconds = 20);
  void kill(int sig);
  // Ends input, reads the output to its end and reaps the process. Returns
  // the exit status, or -1 after a signal (see signal()). A process still
  // running at the timeout is killed.
  int finish(int timeout_seconds = 20);

  // Ends its input, as the end of a script does.
  void close_input();
  // Whether the process has ended (it is reaped then).
  bool done() { return reaped_ || reap(false); }
  int signal() const { return signal_; }
  const std::string& out() const { return out_; }
  pid_t pid() const { return pid_; }

 private:
  // Reads what output there is within timeout_ms; false at its end.
  bool read_some(int timeout_ms);
  // Collects the exit of the process; without block, only if it has ended.
  bool reap(bool block);

  pid_t pid_ = -1;
  int in_ = -1;
  int out_fd_ = -1;
  std::string out_;
  std::size_t seen_ = 0;
  bool reaped_ = false;
  int status_ = -1;
  int signal_ = 0;
};

// Two copies at work on one file, emp.txt holding file: the first is typed
// start and waits until at shows; other() runs the second copy's whole
// dialogue meanwhile; answer() types the rest of the first's and returns
// all it printed. What is typed is written in UTF-8 and sent as GBK.
struct two_copies {
  scratch dir;
  session first;

  two_copies(const std::string& file, const std::string& start,
             const std::string& at);
  // Ends with the second copy's exit status 0.
  void other(const std::string& input);
  std::string answer(const std::string& rest);
};

}  // namespace emp_test

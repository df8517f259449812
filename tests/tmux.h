// A real terminal for the program: a tmux server of the test's own, whose
// one window runs a shell script, read back with capture-pane as a user
// would see it, with the SGR codes of its colours when asked. The server
// is killed when the window goes out of scope.
#pragma once

#include <sys/types.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "expect.h"

namespace emp_test {

// Unix path as wine's cmd names it: drive Z: is the root.
std::string windows_path(const std::string& unix_path);

// A window of 120 by 50 running script with /bin/sh in dir. The script
// sees $EMP (the program under test, program() of run_emp.h), $WINE
// (wine64), $EMP_EXE and $EMP_EXE_WIN (emp.exe, the Unix and the Windows
// path), WINEPREFIX and WINEDEBUG of the test; its last
// command is a sleep, so that the screen stays to be read after the
// program has ended. Wine's console takes its character set from the
// server's locale: C.UTF-8, else Chinese comes out as '?'.
class window {
 public:
  window(const std::string& dir, const std::string& script);
  // The same in a window of cols by rows.
  window(const std::string& dir, const std::string& script, int cols, int rows);
  ~window();
  window(const window&) = delete;
  window& operator=(const window&) = delete;

  bool started() const { return started_; }
  // Keys by tmux's names ("Enter", "C-c"), and a line typed as it stands
  // (UTF-8), then Enter.
  void keys(std::vector<std::string> names);
  void type(const std::string& text);
  // text pasted at once, as a clerk pastes lines from elsewhere; each "\n"
  // comes as Enter.
  void paste(const std::string& text);
  // Makes the window cols by rows, as a clerk drags its corner.
  void resize(int cols, int rows);
  // The whole window and what scrolled off it, as text, or with the SGR
  // codes of its colours; shown() is the window alone.
  std::string screen();
  std::string shown();
  std::string coloured();
  // Waits until text is on the screen times times; false after seconds.
  bool wait_for(const std::string& text, int times = 1, int seconds = 20);
  // The process of emp.exe in this window, if it runs.
  std::optional<pid_t> program();

 private:
  std::optional<std::string> tmux(const std::vector<std::string>& args);

  std::string socket_, socket_path_;
  std::vector<std::string> env_;
  bool started_ = false;
};

// text cut at its line ends.
std::vector<std::string> lines(const std::string& text);

// Foreground and background as SGR numbers; 39 and 49 are the terminal's
// own.
struct colours {
  int fg = 39, bg = 49;
  bool operator==(const colours&) const = default;
};
std::ostream& operator<<(std::ostream& os, const colours& c);
// The colours in effect where text first shows in a capture with SGR
// codes; none when it does not show.
std::optional<colours> colours_at(const std::string& shot,
                                  const std::string& text);

}  // namespace emp_test

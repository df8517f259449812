/*
 * Drives a program in a tmux terminal and reads back what it draws. The constructor starts a
 * detached session on a socket of its own; the window's other calls reach it by running the tmux
 * client again through one private helper, which returns the client's output or none on failure.
 * Keys and pastes go in without a look at that result, so a test learns of their effect by polling
 * the captured text. The colour lookup works on a captured string alone.
 */
#include "tmux.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "expect.h"
#include "run_emp.h"

namespace fs = std::filesystem;

namespace emp_test {

std::string windows_path(const std::string& unix_path) {
  std::string p = "Z:" + fs::absolute(unix_path).string();
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

window::window(const std::string& dir, const std::string& script)
    : window(dir, script, 120, 50) {}

window::window(const std::string& dir, const std::string& script, int cols,
               int rows) {
  static int made = 0;
  // The process id keeps test processes running side by side apart, the counter the windows within
  // one process.
  socket_ =
      "emp-console-" + std::to_string(getpid()) + "-" + std::to_string(++made);
  const char* exe = std::getenv("EMP_EXE");
  env_ = {"LC_ALL=C.UTF-8", "TERM=xterm-256color", "EMP=" + emp_test::program(),
          "WINE=/usr/lib/wine/wine64"};
  if (exe && *exe) {
    env_.push_back("EMP_EXE=" + fs::absolute(exe).string());
    env_.push_back("EMP_EXE_WIN=" + windows_path(exe));
  }
  for (const char* name :
       {"PATH", "HOME", "TMUX_TMPDIR", "WINEPREFIX", "WINEDEBUG"})
    if (const char* v = std::getenv(name))
      env_.push_back(std::string(name) + "=" + v);
  if (!std::getenv("WINEDEBUG")) env_.push_back("WINEDEBUG=-all");
  // Ctrl-C at the terminal is SIGINT to the whole process group, which
  // wine turns into the console's Ctrl-C: the shell lives on to say the
  // program ended.
  started_ = tmux({"new-session", "-d", "-x", std::to_string(cols), "-y",
                   std::to_string(rows), "-c", dir, "/bin/sh", "-c",
                   "trap : INT; " + script + "; exec sleep 600"})
                 .has_value();
  // Asked while the server lives, since the destructor needs the path after killing it; the reply
  // ends in a newline, which is cut off.
  if (auto where = tmux({"display-message", "-p", "#{socket_path}"}))
    socket_path_ = where->substr(0, where->find('\n'));
}

// The server leaves its socket behind.
window::~window() {
  tmux({"kill-server"});
  if (!socket_path_.empty()) unlink(socket_path_.c_str());
}

void window::keys(std::vector<std::string> names) {
  names.insert(names.begin(), "send-keys");
  tmux(names);
}

void window::type(const std::string& text) {
  // With -l the text goes as characters, so that a word such as Enter is typed and not pressed.
  tmux({"send-keys", "-l", text});
  keys({"Enter"});
}

void window::paste(const std::string& text) {
  tmux({"set-buffer", "--", text});
  tmux({"paste-buffer", "-d"});
}

void window::resize(int cols, int rows) {
  tmux({"resize-window", "-x", std::to_string(cols), "-y",
        std::to_string(rows)});
}

std::string window::shown() {
  return tmux({"capture-pane", "-p"}).value_or("");
}

std::string window::screen() {
  return tmux({"capture-pane", "-p", "-S", "-"}).value_or("");
}

std::string window::coloured() {
  return tmux({"capture-pane", "-e", "-p", "-S", "-"}).value_or("");
}

// Lines that scrolled off count too, so text from an earlier step is still found: to await a
// second prompt, pass times 2. The screen is looked at once even when seconds is 0.
bool window::wait_for(const std::string& text, int times, int seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  do {
    if (count(screen(), text) >= times) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

// Wine names the process by emp.exe's Windows path; it is in the process
// group of the window's shell, which tells it from emp.exe in other
// windows.
std::optional<pid_t> window::program() {
  auto shell = tmux({"display-message", "-p", "#{pane_pid}"});
  if (!shell) return std::nullopt;
  pid_t group = std::atoi(shell->c_str());
  const char* exe = std::getenv("EMP_EXE");
  std::string want = windows_path(exe ? exe : "");
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = read_file(e.path() / "cmdline");
    std::string stat = read_file(e.path() / "stat");
    // The process name in parentheses may itself hold spaces or a parenthesis, so the fields are
    // taken from after the last one: state, parent, process group.
    auto paren = stat.rfind(')');
    // Arguments in cmdline are separated by NUL bytes, so c_str() compares the first alone.
    if (cmdline.c_str() != want || paren == std::string::npos) continue;
    std::istringstream fields(stat.substr(paren + 1));
    std::string state;
    pid_t parent = 0, its_group = 0;
    if (fields >> state >> parent >> its_group && its_group == group)
      return std::atoi(name.c_str());
  }
  return std::nullopt;
}

// tmux's standard output, none when it fails.
std::optional<std::string> window::tmux(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-L", socket_, "-f", "/dev/null"};
  all.insert(all.end(), args.begin(), args.end());
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  // A server that is gone says so on standard error at every poll.
  pid_t pid = launch({.program = "tmux",
                      .search_path = true,
                      .args = all,
                      .env = env_,
                      .out = out[1],
                      .err_file = "/dev/null"});
  if (pid < 0) {
    close(out[0]);
    close(out[1]);
    return std::nullopt;
  }
  // While this copy of the write end is open, read never returns 0 and the loop below would not
  // end.
  close(out[1]);
  std::string got;
  char buf[65536];
  // Read to the end before waitpid: a capture larger than the pipe holds would block tmux while
  // this process waited for it to exit.
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return got;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::ostream& operator<<(std::ostream& os, const colours& c) {
  return os << "SGR " << c.fg << ";" << c.bg;
}

std::optional<colours> colours_at(const std::string& shot,
                                  const std::string& text) {
  auto at = shot.find(text);
  if (at == std::string::npos) return std::nullopt;
  // Starts from the terminal's own colours and applies the codes before text in order: ESC[97;101m
  // sets both, and a later ESC[39m leaves 39 and 101.
  colours c;
  for (std::size_t i = 0; i + 1 < at; ++i) {
    if (shot[i] != '\x1b' || shot[i + 1] != '[') continue;
    std::size_t end = shot.find_first_not_of("0123456789;", i + 2);
    if (end >= at) break;
    if (shot[end] == 'm') {
      std::vector<int> ps;
      std::stringstream in(shot.substr(i + 2, end - i - 2));
      for (std::string p; std::getline(in, p, ';');)
        ps.push_back(p.empty() ? 0 : std::atoi(p.c_str()));
      // ESC[m has no parameters and means the same as ESC[0m, a reset.
      if (ps.empty()) ps.push_back(0);
      // Parameters apply left to right, so 0;97 resets and then sets. In 48;5;31 the 31 is a
      // colour index, and would pass for a foreground if the loop went on.
      for (int v : ps) {
        // 38 and 48 take a 256-colour or RGB colour after them: not
        // one of the sixteen the console has.
        if (v == 38 || v == 48) break;
        if (v == 0) c = colours{};
        if ((v >= 30 && v <= 39) || (v >= 90 && v <= 97)) c.fg = v;
        if ((v >= 40 && v <= 49) || (v >= 100 && v <= 107)) c.bg = v;
      }
    }
    i = end;
  }
  return c;
}

}  // namespace emp_test

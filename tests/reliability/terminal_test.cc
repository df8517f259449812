// The terminal as programs and systems leave it: non-blocking descriptors,
// a locale that is named but not installed, a GB18030 terminal, job
// control at a colour terminal, and keys longer than the console keeps.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "run_emp.h"
#include "session.h"

namespace {

using namespace emp_test;
using namespace std::chrono_literals;

using namespace emp_test::staff;
const std::string unconvertible =
    gbk("输入含有无法用GBK表示的字符，请重新输入\n");

TEST(nonblocking, standard_input_waits_for_what_is_typed_later) {
  scratch dir;
  dir.put(bytes({zhang, li}));
  session s(dir.path(), setup{.nonblocking_in = true});
  ASSERT_TRUE(s.wait_for(choice_prompt));
  std::this_thread::sleep_for(300ms);
  s.send("6\n");
  ASSERT_TRUE(s.wait_for(choice_prompt)) << utf8(s.out());
  std::this_thread::sleep_for(300ms);
  s.send("8");
  EXPECT_EQ(s.finish(), 0);
  // The dialogue is the one a blocking pipe gets.
  outcome plain = run_emp({.input = "6\n8", .file = bytes({zhang, li})});
  EXPECT_EQ(s.out(), plain.out);
  EXPECT_EQ(dir.file(), bytes({zhang, li}));
}

TEST(nonblocking, standard_output_read_slowly_gets_all_of_a_big_browse) {
  std::string file;
  for (int i = 0; i < 150000; ++i) file += bytes({zhang, li});
  scratch dir;
  dir.put(file);
  session s(dir.path(), setup{.nonblocking_out = true});
  s.send("6\n8");
  // Nobody reads for a while: the pipe fills and writes would block.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(s.finish(300), 0);
  outcome plain =
      run_emp({.input = "6\n8", .file = file, .timeout_seconds = 300});
  ASSERT_EQ(plain.status, 0);
  EXPECT_EQ(s.out().size(), plain.out.size());
  EXPECT_TRUE(s.out() == plain.out);
}

// A locale that is set but not installed still names its character set;
// xx_XX is installed nowhere. Each run enters an employee whose name is
// typed in that character set, then browses.
TEST(uninstalled_locale, gives_its_character_set_from_its_name) {
  EMP_NOT_ON_WINDOWS(not_on_windows::locale);
  struct {
    std::vector<std::string> env;
    bool utf8;  // the terminal is UTF-8; else GBK passes unchanged
  } cases[] = {
      {{"LC_ALL=xx_XX.UTF-8"}, true},
      {{"LC_ALL=xx_XX.utf8"}, true},
      {{"LANG=xx_XX.UTF-8"}, true},
      {{"LANG=xx_XX.UTF-8@euro"}, true},
      {{"LC_ALL=", "LANG=xx_XX.UTF-8"}, true},
      {{"LC_CTYPE=xx_XX.UTF-8", "LANG=xx_XX.GBK"}, true},
      {{"LANG=C.UTF-8", "LC_MESSAGES=xx_XX.GBK"}, true},
      {{"LC_ALL=xx_XX.GBK", "LANG=xx_XX.UTF-8"}, false},
      {{"LANG=xx_XX"}, false},
      {{"LANG=xx_XX.UTF-8", "LC_ALL=POSIX"}, false},
  };
  auto input = [](const std::string& name) {
    return "1 1 7 " + name + " 1 2 3 4 5 6 8";
  };
  outcome c = run_emp({.input = input(gbk("张三"))});
  ASSERT_EQ(c.status, 0);
  for (const auto& k : cases) {
    std::string env;
    for (const auto& e : k.env) env += e + " ";
    SCOPED_TRACE(env);
    outcome o = run_emp({.input = input(k.utf8 ? "张三" : gbk("张三")),
                         .locale = "",
                         .env = k.env});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, k.utf8 ? utf8(c.out) : c.out);
    EXPECT_EQ(o.file, bytes(rec{"7", "张三", 1, 2, 3, 4, 5}));
  }
}

// 😀 in GB18030 is 94 39 FC 36, which GBK lacks: a GB18030 terminal
// refuses it as a UTF-8 one does, while GBK bytes pass both ways unchanged.
// The C locale and a GBK terminal pass typed bytes as they are.
TEST(gb18030_terminal, refuses_what_gbk_lacks) {
  EMP_NOT_ON_WINDOWS(not_on_windows::locale);
  // A character of GB18030's own: no GBK, so refused in every locale where
  // the typed bytes are GBK's.
  const std::string smile = "\x94\x39\xFC\x36";
  for (const char* locale :
       {"xx_XX.GB18030", "xx_XX.gb18030", "xx_XX.GBK", "C"}) {
    SCOPED_TRACE(locale);
    outcome o = run_emp({.input = "1 1\n7 " + smile + " 1 2 3 4 5\n7 " +
                                  gbk("张三") + " 1 2 3 4 5 8",
                         .locale = locale});
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.out.find(unconvertible), std::string::npos);
    EXPECT_EQ(o.file, bytes(rec{"7", "张三", 1, 2, 3, 4, 5}));
  }
}

// The console keeps 4096 bytes of a token: a key of 3,000 Chinese
// characters typed in UTF-8 (9,000 bytes) is echoed as its first 1,365
// whole characters (4,095 bytes).
TEST(long_key, is_echoed_in_whole_characters) {
  EMP_NOT_ON_WINDOWS(not_on_windows::locale);
  std::string key, kept;
  for (int i = 0; i < 3000; ++i) key += "张";
  for (int i = 0; i < 1365; ++i) kept += "张";
  outcome o = run_emp({.input = "4 " + key + " 8",
                       .file = bytes({zhang, li}),
                       .locale = "C.UTF-8"});
  EXPECT_EQ(o.status, 0);
  EXPECT_NE(o.out.find("\t没有" + kept + "职工号的职工\n"), std::string::npos)
      << utf8(o.out.substr(0, 300));
}

// emp at a colour terminal of its own, a pseudo-terminal, in a process
// group of its own as a shell starts a job; its standard input is a pipe
// that stays open, so it waits at the menu.
class pty_emp {
 public:
  // With own_session, a session of its own, as a terminal window starts a
  // program with no shell above it: then nothing can stop it.
  explicit pty_emp(const std::string& dir, bool own_session = false) {
    int slave;
    if (openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0)
      throw std::runtime_error("openpty");
    termios t;
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = launch({.env = {"LC_ALL=C", "TERM=xterm", "PATH=/usr/bin:/bin"},
                   .in = in[0],
                   .out = slave,
                   .err = slave,
                   .dir = dir,
                   .before_exec = [own_session] {
                     if (own_session)
                       setsid();
                     else
                       setpgid(0, 0);
                     rlimit none{0, 0};
                     setrlimit(RLIMIT_CORE, &none);
                     return true;
                   }});
    if (pid_ < 0) throw std::runtime_error("fork");
    close(slave);
    close(in[0]);
    in_ = in[1];
  }
  ~pty_emp() {
    if (!ended_) {
      ::kill(pid_, SIGKILL);
      ::kill(pid_, SIGCONT);
      waitpid(pid_, nullptr, 0);
    }
    close(in_);
    close(master_);
  }

  // Reads output until text shows up at or after from.
  bool wait_for(std::string_view text, std::size_t from, int seconds = 10) {
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (out_.find(text, from) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline || !read_some(100))
        return out_.find(text, from) != std::string::npos;
    }
    return true;
  }
  // Waits for the process to stop or end; its status as waitpid gives it.
  int wait_state() {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    int st = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid_, &st, WNOHANG | WUNTRACED) == pid_) {
        if (!WIFSTOPPED(st)) ended_ = true;
        return st;
      }
      read_some(10);
    }
    return -1;
  }
  // Reads what is left once the process has ended.
  void drain() {
    while (read_some(1000)) {
    }
  }
  void kill(int sig) { ::kill(pid_, sig); }
  void send(std::string_view input) {
    ASSERT_EQ(write(in_, input.data(), input.size()),
              static_cast<ssize_t>(input.size()));
  }
  const std::string& out() const { return out_; }

 private:
  bool read_some(int timeout_ms) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return !ended_;
    char buf[4096];
    ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return false;
    out_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1, in_ = -1;
  bool ended_ = false;
  std::string out_;
};

constexpr std::string_view colour = "\x1b[97;101m";
constexpr std::string_view reset = "\x1b[0m";

// Ctrl-Z gives the shell its own colours back before the program stops,
// and fg paints the program's again without clearing what is on the
// screen; Ctrl-\ restores them as it ends the program.
TEST(job_control, restores_the_colours_on_stop_and_quit) {
  EMP_NOT_ON_WINDOWS(not_on_windows::signals);
  EMP_NEEDS_A_PTY();
  scratch dir;
  dir.put(bytes(zhang));
  pty_emp p(dir.path());
  ASSERT_TRUE(p.wait_for(choice_prompt, 0));
  ASSERT_NE(p.out().find(colour), std::string::npos);
  std::size_t at = p.out().size();

  p.kill(SIGTSTP);
  int st = p.wait_state();
  ASSERT_TRUE(WIFSTOPPED(st)) << st;
  EXPECT_EQ(WSTOPSIG(st), SIGTSTP);
  EXPECT_TRUE(p.wait_for(reset, at, 3));
  at = p.out().size();

  p.kill(SIGCONT);
  EXPECT_TRUE(p.wait_for(colour, at, 5));
  EXPECT_EQ(p.out().find("\x1b[2J", at), std::string::npos);

  p.kill(SIGQUIT);
  st = p.wait_state();
  ASSERT_TRUE(WIFSIGNALED(st)) << st;
  EXPECT_EQ(WTERMSIG(st), SIGQUIT);
  p.drain();
  EXPECT_TRUE(p.out().ends_with(reset));
}

// Where nothing can stop the program (a terminal window with no shell with
// job control above it), Ctrl-Z gives it its colours back at once, and it
// goes on.
TEST(job_control, a_stop_that_cannot_happen_keeps_the_colours) {
  EMP_NOT_ON_WINDOWS(not_on_windows::signals);
  EMP_NEEDS_A_PTY();
  scratch dir;
  dir.put(bytes(zhang));
  pty_emp p(dir.path(), true);
  ASSERT_TRUE(p.wait_for(choice_prompt, 0));
  std::size_t at = p.out().size();
  p.kill(SIGTSTP);
  ASSERT_TRUE(p.wait_for(reset, at, 3));
  EXPECT_TRUE(p.wait_for(colour, p.out().find(reset, at), 3));
  p.send("8\n");
  int st = p.wait_state();
  ASSERT_TRUE(WIFEXITED(st)) << st;
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

// Ctrl-Z while the program holds the file's lock (here the shared one of
// the statistics' scan of a big file): it stops only once the lock is let
// go, so that another copy's modify is not held up while it stands.
TEST(job_control, a_stop_waits_until_the_lock_is_let_go) {
  EMP_NOT_ON_WINDOWS(not_on_windows::signals);
  EMP_NEEDS_A_PTY();
  scratch dir;
  dir.put(workers(0, 1000000));
  pty_emp p(dir.path());
  ASSERT_TRUE(p.wait_for(choice_prompt, 0));
  int watch = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(
      inotify_add_watch(watch, (dir.path() + "/emp.txt").c_str(), IN_ACCESS),
      0);
  p.send("5\n");
  // The scan has begun: stop the program in the middle of it.
  pollfd ready{watch, POLLIN, 0};
  ASSERT_EQ(poll(&ready, 1, 20000), 1);
  p.kill(SIGTSTP);
  close(watch);
  int st = p.wait_state();
  ASSERT_TRUE(WIFSTOPPED(st)) << st;

  session other(dir.path());
  other.send(gbk("4 0 0 w0 1 2 3 4 5 8\n"));
  EXPECT_EQ(other.finish(10), 0) << "held up by the stopped copy";
  rec changed = worker(0);
  changed.basic = 1, changed.post = 2, changed.allowance = 3;
  changed.medical = 4, changed.fund = 5;
  EXPECT_TRUE(dir.file()->substr(0, 44) == bytes(changed));

  p.kill(SIGCONT);
  p.send("8\n");
  st = p.wait_state();
  ASSERT_TRUE(WIFEXITED(st)) << st;
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

}  // namespace

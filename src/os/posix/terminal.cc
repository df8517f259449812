#include "os/terminal.h"

#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "os/posix/input.h"

namespace emp::term {

const bool is_windows = false;

namespace {

// The signals a user sends to end the program, then the others that would
// end it (see ending_signals). The handler of each of them, and of the stop
// and continue signals, runs with all of them held, so that no handler
// interrupts another.
constexpr int fatal_signals[] = {
    SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1,
    SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
#ifdef SIGPWR  // Linux's
    SIGPWR,
#endif
};

// Calls f for each real-time signal, where the system has them.
template <typename F>
void each_realtime(F f) {
#ifdef SIGRTMIN
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) f(sig);
#else
  static_cast<void>(f);
#endif
}

}  // namespace

sigset_t ending_signals() {
  sigset_t s;
  sigemptyset(&s);
  for (int sig : fatal_signals) sigaddset(&s, sig);
  each_realtime([&](int sig) { sigaddset(&s, sig); });
  return s;
}

namespace {

// Waits until fd is ready for events: a descriptor left non-blocking (as
// some programs leave a terminal) says EAGAIN instead of waiting itself.
void wait_ready(int fd, short events) {
  pollfd p{fd, events, 0};
  while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
}

bool would_block() { return errno == EAGAIN || errno == EWOULDBLOCK; }

// The colours as ANSI codes.
constexpr char colour[] = "\x1b[97;101m";
constexpr char clear[] = "\x1b[2J\x1b[H";
constexpr char own_colours[] = "\x1b[0m";

ways_out the_ways;

// How many interrupts_deferred are alive, and the first signal that came
// meanwhile.
volatile sig_atomic_t deferring = 0;
volatile sig_atomic_t pending = 0;
// Set when the program goes on after a stop, for the line editor's redraw.
volatile sig_atomic_t resumed = 0;
// Set when the window changes its size, for the same.
volatile sig_atomic_t window_changed = 0;

void handle(int sig, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sa.sa_mask = ending_signals();
  sigaddset(&sa.sa_mask, SIGTSTP);
  sigaddset(&sa.sa_mask, SIGCONT);
  sigaction(sig, &sa, nullptr);
}

void on_fatal(int sig) {
  if (deferring > 0) {
    if (pending == 0) pending = sig;
    return;
  }
  the_ways.ending();
  remove_unfinished_file();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// Ctrl-Z: the shell gets the terminal's own colours back, then the
// process stops as it would by default; once continued, the handler is put
// back and the colours too (on_continue does it as well). A process that
// cannot stop (no shell with job control above it) goes on at once, and
// gets its colours back the same way.
void on_stop(int sig) {
  int saved = errno;
  the_ways.stopping();
  // The shell gets the terminal in the modes it gave, not the editor's.
  termios editing_modes;
  bool editing =
      the_editing_tty.active && ::tcgetattr(STDIN_FILENO, &editing_modes) == 0;
  if (editing) ::tcsetattr(STDIN_FILENO, TCSADRAIN, &the_editing_tty.shell);
  std::signal(sig, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  std::raise(sig);
  handle(sig, on_stop);
  if (editing) ::tcsetattr(STDIN_FILENO, TCSADRAIN, &editing_modes);
  the_ways.continuing();
  resumed = 1;
  errno = saved;
}

void on_continue(int) {
  the_ways.continuing();
  resumed = 1;
}

void on_resize(int) { window_changed = 1; }

// The locale in effect for characters, as the C library picks it: LC_ALL,
// else LC_CTYPE, else LANG; an empty one counts as unset.
std::string ctype_name() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(name);
    if (v && *v) return v;
  }
  return "";
}

// Waits for input on fd with the signal mask outside, and says false when
// a signal ended the wait. Without ppoll, pselect, which waits the same way
// but only for a descriptor below FD_SETSIZE; the input is far below it.
bool wait_input(int fd, const sigset_t& outside) {
#ifdef EMP_HAVE_PPOLL
  pollfd p{fd, POLLIN, 0};
  return !(::ppoll(&p, 1, nullptr, &outside) < 0 && errno == EINTR);
#else
  // A descriptor past it is read without the wait: a signal then waits
  // for the input.
  if (fd >= FD_SETSIZE) return true;
  fd_set in;
  FD_ZERO(&in);
  FD_SET(fd, &in);
  return !(::pselect(fd + 1, &in, nullptr, nullptr, nullptr, &outside) < 0 &&
           errno == EINTR);
#endif
}

}  // namespace

editing_tty the_editing_tty;

std::int64_t read_waiting(int fd, char* buf, std::size_t n,
                          bool until_resumed) {
  interrupts_deferred keep;
  // The signals that end the program come in only inside ppoll, so that
  // one is never lost between the look at pending and the wait.
  sigset_t fatal = ending_signals(), outside;
  ::sigprocmask(SIG_BLOCK, &fatal, &outside);
  std::int64_t r = -1;
  for (;;) {
    if (pending != 0) {
      r = read_interrupted;
      break;
    }
    if (until_resumed && resumed != 0) {
      resumed = 0;
      r = woken;
      break;
    }
    if (until_resumed && window_changed != 0) {
      window_changed = 0;
      r = resized;
      break;
    }
    if (!wait_input(fd, outside)) continue;
    ssize_t got = ::read(fd, buf, n);
    if (got >= 0) {
      r = got;
      break;
    }
    if (errno != EINTR && !would_block()) break;
  }
  // A signal that came with the input (ppoll then gives the input and
  // keeps the signal for later) is taken here, and wins.
  ::sigprocmask(SIG_SETMASK, &outside, nullptr);
  return pending != 0 ? read_interrupted : r;
}

std::int64_t read_some(int fd, char* buf, std::size_t n) {
  return read_waiting(fd, buf, n, false);
}

interrupts_deferred::interrupts_deferred() { deferring = deferring + 1; }
interrupts_deferred::~interrupts_deferred() { deferring = deferring - 1; }

bool interrupt_pending() { return pending != 0; }

void end_by_interrupt() {
  int sig = pending != 0 ? static_cast<int>(pending) : SIGINT;
  std::signal(sig, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  std::raise(sig);
  std::_Exit(128 + sig);
}

std::optional<window_size> window() {
  winsize ws{};
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO) ||
      ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 ||
      ws.ws_col == 0)
    return std::nullopt;
  return window_size{ws.ws_row, ws.ws_col};
}

std::int64_t read_key() {
  termios shell;
  if (::tcgetattr(STDIN_FILENO, &shell) != 0) return -1;
  termios key = shell;
  key.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  key.c_cc[VMIN] = 1;
  key.c_cc[VTIME] = 0;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &key);
  the_editing_tty.shell = shell;
  the_editing_tty.active = 1;
  unsigned char c = 0;
  std::int64_t r = read_some(STDIN_FILENO, reinterpret_cast<char*>(&c), 1);
  if (r > 0) {
    // The rest of a key that sends several bytes (an arrow, a Chinese
    // character) is no answer to anything.
    key.c_cc[VMIN] = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &key);
    char rest[64];
    while (::read(STDIN_FILENO, rest, sizeof rest) > 0) {
    }
  }
  the_editing_tty.active = 0;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &shell);
  if (r <= 0) return r == read_interrupted ? read_interrupted : -1;
  if (c == '\r') return '\n';
  return c < 0x80 ? c : 0x80;
}

bool at_terminal() { return isatty(STDOUT_FILENO) == 1; }

bool output_may_wait() {
  struct stat st {};
  if (fstat(STDOUT_FILENO, &st) != 0) return true;
  // A character device that is no terminal is one such as /dev/null.
  return !(S_ISREG(st.st_mode) ||
           (S_ISCHR(st.st_mode) && isatty(STDOUT_FILENO) != 1));
}

void output_is_gbk() {}

std::size_t processes_on_console() { return 0; }

// Only async-signal-safe calls, so that write_raw can use it too.
bool write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && would_block()) {
      wait_ready(fd, POLLOUT);
      continue;
    }
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

void write_raw(const char* s, std::size_t n) {
  int saved = errno;
  write_all(STDOUT_FILENO, s, n);
  errno = saved;
}

locale_name character_locale() {
  // Only the character set is taken from the environment: numbers print
  // the same in every locale ("2000.0", never "2000,0"), and loading the
  // other categories took a fifth of the start-up.
  bool set = std::setlocale(LC_CTYPE, "") != nullptr;
  // A locale that is named but not installed (common on small systems)
  // still says by its name what the terminal's character set is.
  if (!set) return {ctype_name(), std::nullopt};
  const char* ctype = std::setlocale(LC_CTYPE, nullptr);
  return {ctype ? ctype : "C", nl_langinfo(CODESET)};
}

std::vector<std::string> arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
}

bool takes_colour() {
  if (!isatty(STDOUT_FILENO)) return false;
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

void paint(bool clear_screen) {
  write_raw(colour, sizeof colour - 1);
  if (clear_screen) write_raw(clear, sizeof clear - 1);
}

void unpaint() { write_raw(own_colours, sizeof own_colours - 1); }

void prepare(const ways_out& w) {
  the_ways = w;
  for (int sig : fatal_signals) handle(sig, on_fatal);
  each_realtime([](int sig) { handle(sig, on_fatal); });
  handle(SIGTSTP, on_stop);
  handle(SIGCONT, on_continue);
  // A change of the window's size is no reason for a call to fail with
  // EINTR; the wait for input (ppoll, pselect) still ends, as it always does.
  struct sigaction winch {};
  winch.sa_handler = on_resize;
  winch.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &winch, nullptr);
  // A closed output pipe must not kill the program in the middle of a write,
  // nor a file-size limit (ulimit -f): both make the write fail instead,
  // which cuts a batch back and says so.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace emp::term

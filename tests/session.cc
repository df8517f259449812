/*
 * Keeps a program running behind pipes so that a test can type a part, wait for a text in the
 * output, and then type more or kill it. send, wait_for and finish all read through read_some,
 * which appends to out_ and closes out_fd_ at the end of output; seen_ marks how far waiting has
 * matched. reap sets reaped_ once the exit is collected, and no signal goes to the pid after that.
 * two_copies holds one session at a prompt while another runs in the same directory.
 */
#include "session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "run_emp.h"

namespace fs = std::filesystem;

namespace emp_test {
namespace {

using clock = std::chrono::steady_clock;

int ms_left(clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - clock::now());
  // Never below 0, which poll would take as no time limit.
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

scratch::scratch(const std::string& parent) {
  std::string tmpl = parent + "/emp-session-XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
  path_ = tmpl;
}

scratch::~scratch() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void scratch::put(const std::string& content) const {
  std::string data = path_ + "/emp.txt";
  write_file(data, content);
  timespec past[2];
  clock_gettime(CLOCK_REALTIME, &past[0]);
  past[0].tv_sec -= 3600;
  past[1] = past[0];
  utimensat(AT_FDCWD, data.c_str(), past, 0);
}

std::optional<std::string> scratch::file() const {
  fs::path data = fs::path(path_) / "emp.txt";
  if (!fs::is_regular_file(data)) return std::nullopt;
  return read_file(data);
}

std::vector<std::string> scratch::others() const {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(path_))
    if (e.path().filename() != "emp.txt")
      names.push_back(e.path().filename().string());
  return names;
}

session::session(const std::string& dir, const setup& how) {
  const bool quiet = how.quiet;
  int in_pipe[2], out_pipe[2] = {-1, -1};
  if (pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (!quiet && pipe2(out_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  ::signal(SIGPIPE, SIG_IGN);
  pid_ = launch({
      .program = how.native ? EMP_BUILT_BINARY : "",
      .args = how.args,
      .in = in_pipe[0],
      .out = quiet ? -1 : out_pipe[1],
      .out_file = quiet ? "/dev/null" : "",
      .dir = dir,
      .before_exec =
          [&how] {
            // The flag sits on the pipe end itself, shared through dup2, and not on the test's
            // opposite end, which keeps blocking.
            if (how.nonblocking_in)
              fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
            if (how.nonblocking_out)
              fcntl(1, F_SETFL, fcntl(1, F_GETFL) | O_NONBLOCK);
            return true;
          },
  });
  if (pid_ < 0) throw std::runtime_error("fork");
  close(in_pipe[0]);
  in_ = in_pipe[1];
  if (!quiet) {
    close(out_pipe[1]);
    out_fd_ = out_pipe[0];
  }
}

session::~session() {
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    reap(true);
  }
  if (in_ >= 0) close(in_);
  if (out_fd_ >= 0) close(out_fd_);
}

bool session::read_some(int timeout_ms) {
  if (out_fd_ < 0) return false;
  pollfd p{out_fd_, POLLIN, 0};
  int n = poll(&p, 1, timeout_ms);
  // True means the output is still open, not that something came.
  if (n <= 0) return true;
  char buf[65536];
  ssize_t got = read(out_fd_, buf, sizeof buf);
  if (got <= 0) {
    close(out_fd_);
    out_fd_ = -1;
    return false;
  }
  out_.append(buf, static_cast<std::size_t>(got));
  return true;
}

void session::send(std::string_view input) {
  std::size_t sent = 0;
  while (sent < input.size() && in_ >= 0) {
    pollfd fds[2] = {{in_, POLLOUT, 0}, {out_fd_, POLLIN, 0}};
    int n = poll(fds, out_fd_ >= 0 ? 2 : 1, 1000);
    if (n < 0 && errno != EINTR) throw std::runtime_error("poll");
    if (n <= 0) continue;
    if (out_fd_ >= 0 && fds[1].revents) read_some(0);
    if (fds[0].revents) {
      ssize_t w = write(in_, input.data() + sent, input.size() - sent);
      // The program is gone or closed its input: the rest is dropped silently, and finish tells
      // how it ended.
      if (w < 0 && errno != EINTR && errno != EAGAIN) return;  // it ended
      if (w > 0) sent += static_cast<std::size_t>(w);
    }
  }
}

bool session::wait_for(std::string_view text, int timeout_seconds) {
  auto deadline = clock::now() + std::chrono::seconds(timeout_seconds);
  for (;;) {
    // Searches from seen_ anew each time, so a text split between two reads is found: Na and then
    // me: together match Name:.
    auto at = out_.find(text, seen_);
    if (at != std::string::npos) {
      // Moves past the match, so a prompt of 2 bytes found at 10 sets seen_ to 12 and the next
      // wait needs a new one.
      seen_ = at + text.size();
      return true;
    }
    if (clock::now() >= deadline) return false;
    if (!read_some(std::min(ms_left(deadline), 100))) {
      return out_.find(text, seen_) != std::string::npos;
    }
  }
}

void session::kill(int sig) {
  // Once reaped, the pid may belong to another process.
  if (!reaped_) ::kill(pid_, sig);
}

bool session::reap(bool block) {
  int st = 0;
  pid_t r;
  do r = waitpid(pid_, &st, block ? 0 : WNOHANG);
  while (r < 0 && errno == EINTR);
  // Without block, waitpid gives 0 while the process runs, so false then means not yet ended.
  if (r != pid_) return false;
  reaped_ = true;
  if (WIFEXITED(st)) status_ = WEXITSTATUS(st);
  if (WIFSIGNALED(st)) signal_ = WTERMSIG(st);
  return true;
}

void session::close_input() {
  if (in_ >= 0) {
    close(in_);
    in_ = -1;
  }
}

int session::finish(int timeout_seconds) {
  close_input();
  auto deadline = clock::now() + std::chrono::seconds(timeout_seconds);
  // Output is drained before the exit is awaited: a program blocked on a full pipe would not exit.
  // Both loops share one deadline.
  while (out_fd_ >= 0 && clock::now() < deadline)
    read_some(std::min(ms_left(deadline), 100));
  while (!reaped_ && !reap(false) && clock::now() < deadline) usleep(1000);
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    reap(true);
  }
  return status_;
}

// The comma expression writes emp.txt before the first copy starts, and relies on dir being
// declared ahead of first.
two_copies::two_copies(const std::string& file, const std::string& start,
                       const std::string& at)
    : first((dir.put(file), dir.path())) {
  first.send(gbk(start));
  EXPECT_TRUE(first.wait_for(at)) << utf8(first.out());
}

void two_copies::other(const std::string& input) {
  session second(dir.path());
  second.send(gbk(input));
  EXPECT_EQ(second.finish(), 0) << utf8(second.out());
}

std::string two_copies::answer(const std::string& rest) {
  first.send(gbk(rest));
  EXPECT_EQ(first.finish(), 0);
  return first.out();
}

}  // namespace emp_test

/*
 * Starts the program under test as a child process in a fresh directory, feeds its input through a
 * pipe while collecting its output, and reports how it ended and which files it left. Which
 * program that is, and whether it runs under wine, is settled once and shapes the environment that
 * child_env builds. launch prepares arguments and environment before the fork, leaving the child
 * only its streams, directory and before_exec. run_emp goes through it in a fixed order: prepare,
 * start, poll until both outputs end, reap, read the files back, inspect, remove.
 */
#include "run_emp.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

namespace emp_test {

const std::string& program() {
  // Made absolute: the started program's directory is a fresh one.
  static const std::string path = [] {
    // An empty EMP_BINARY counts as unset. A relative one is resolved at the first call: build/emp
    // seen from /src becomes /src/build/emp.
    const char* env = std::getenv("EMP_BINARY");
    return env && *env ? fs::absolute(env).string()
                       : std::string(EMP_BUILT_BINARY);
  }();
  return path;
}

bool under_wine() {
  static const bool wine =
      std::getenv("EMP_BINARY") && fs::path(program()).filename() == "wine-emp";
  return wine;
}

bool have_strace() {
  return std::system("command -v strace >/dev/null 2>&1") == 0;
}

bool have_a_pty() {
  int fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  // A set value wins even if it is no number: atoi makes 12 of 12x and 0 of abc.
  return v && *v ? std::atoi(v) : fallback;
}

child_env::child_env(std::vector<std::string> vars) : vars_(std::move(vars)) {
  auto given = [&](const std::string& name) {
    for (const auto& v : vars_)
      if (v.starts_with(name + "=")) return true;
    return false;
  };
  // An entry the caller gave wins over the test's own, which lets run_emp name another user's
  // WINEPREFIX.
  if (under_wine())
    for (const char* name : {"WINEPREFIX", "WINEDEBUG", "EMP_EXE"})
      if (const char* v = std::getenv(name); v && !given(name))
        vars_.push_back(std::string(name) + "=" + v);
  // Taken only after the last push_back: growing vars_ may move its strings, and a short string
  // keeps its characters inside itself, so earlier pointers would dangle.
  for (auto& v : vars_) ptrs_.push_back(v.data());
  ptrs_.push_back(nullptr);
}

pid_t launch(const child& c) {
  const std::string prog = c.program.empty() ? program() : c.program;
  std::vector<char*> argv = {const_cast<char*>(prog.c_str())};
  for (const auto& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  child_env env(c.env);
  pid_t pid = fork();
  if (pid != 0) return pid;
  // In the child: nothing that allocates until the exec.
  auto stream = [](int fd, const std::string& file, int flags, int to) {
    if (!file.empty()) fd = open(file.c_str(), flags | O_CLOEXEC, 0644);
    // Below 0 without a file name means the test's own stream stays, which is a success; with a
    // name it means that open failed. The dup2 copy does not inherit O_CLOEXEC, so it survives the
    // exec.
    if (fd < 0) return file.empty();
    return dup2(fd, to) == to;
  };
  const int made = O_WRONLY | O_CREAT | O_TRUNC;
  if (!stream(c.in, c.in_file, O_RDONLY, 0) ||
      !stream(c.out, c.out_file, made, 1) ||
      !stream(c.err, c.err_file, made, 2) ||
      (!c.dir.empty() && chdir(c.dir.c_str()) != 0))
    _exit(127);
  // Runs after the files are opened and the directory entered, so both happen with the test's
  // rights even when before_exec changes the user.
  if (c.before_exec && !c.before_exec()) _exit(126);
  if (c.search_path)
    execvpe(prog.c_str(), argv.data(), env.envp());
  else
    execve(prog.c_str(), argv.data(), env.envp());
  // _exit, not exit: the child must not flush the test's buffered output or run its exit handlers.
  _exit(127);
}

namespace {

// wine runs only in a prefix that its user owns: for a program run as
// another user, a prefix of that user's beside $WINEPREFIX, made by the
// first such run. A lock keeps tests in parallel from making it twice.
std::string wine_prefix_of(int uid, int gid) {
  const char* mine = std::getenv("WINEPREFIX");
  if (!mine || !*mine) throw std::runtime_error("WINEPREFIX is not set");
  const std::string prefix = std::string(mine) + "-uid" + std::to_string(uid);
  int lock =
      open((prefix + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  if (lock < 0 || flock(lock, LOCK_EX) != 0) throw std::runtime_error("lock");
  // Looked at only under the lock, so a test that waited finds the marker and skips the work. The
  // marker is written after wineboot succeeds, so a failed attempt is repeated.
  if (!fs::exists(prefix + ".made")) {
    fs::create_directories(prefix);
    if (chown(prefix.c_str(), uid, gid) != 0) throw std::runtime_error("chown");
    // No stream of the test's: wine's helpers would keep them open.
    pid_t pid = launch({
        .program = "/usr/lib/wine/wine64",
        .args = {"wineboot"},
        .env = {"WINEPREFIX=" + prefix, "HOME=" + prefix, "WINEDEBUG=-all",
                "PATH=/usr/bin:/bin"},
        .in_file = "/dev/null",
        .out_file = "/dev/null",
        .err_file = "/dev/null",
        .before_exec =
            [=] {
              // Groups go first: after setuid to an ordinary user the process may no longer change
              // them.
              return setgroups(0, nullptr) == 0 && setgid(gid) == 0 &&
                     setuid(uid) == 0;
            },
    });
    int st = 0;
    waitpid(pid, &st, 0);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0)
      throw std::runtime_error("wineboot as user " + std::to_string(uid));
    write_file(prefix + ".made", "");
  }
  close(lock);
  return prefix;
}

}  // namespace

outcome run_emp(const run& r) {
  char tmpl[] = "/tmp/emp-test-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
  fs::path dir = tmpl;
  fs::path data = dir / "emp.txt";
  if (r.file_is_dir) fs::create_directory(data);
  if (r.file) {
    write_file(data, *r.file);
  }
  if (r.prepare) r.prepare(dir.string());

  int in_pipe[2], out_pipe[2], err_pipe[2];
  // O_CLOEXEC keeps the program from holding the write end of its own input, which would hide the
  // end of input from it.
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) ||
      pipe2(err_pipe, O_CLOEXEC))
    throw std::runtime_error("pipe");
  std::vector<std::string> vars{"PATH=/usr/bin:/bin"};
  if (!r.locale.empty()) vars.push_back("LC_ALL=" + r.locale);
  vars.insert(vars.end(), r.env.begin(), r.env.end());
  if (under_wine() && r.uid >= 0 && !r.native) {
    std::string prefix = wine_prefix_of(r.uid, r.gid);
    vars.push_back("WINEPREFIX=" + prefix);
    vars.push_back("HOME=" + prefix);
  }
  pid_t pid = launch({
      .program = r.native ? EMP_BUILT_BINARY : "",
      .args = r.args,
      .env = vars,
      .in = in_pipe[0],
      .out = out_pipe[1],
      .err = err_pipe[1],
      .dir = dir.string(),
      .before_exec =
          [&r] {
            if (r.fsize_limit >= 0) {
              // As ulimit -f leaves it: SIGXFSZ at its default, which ends a
              // program that does not see to it.
              signal(SIGXFSZ, SIG_DFL);
              rlimit lim{static_cast<rlim_t>(r.fsize_limit),
                         static_cast<rlim_t>(r.fsize_limit)};
              setrlimit(RLIMIT_FSIZE, &lim);
            }
            if (r.as_limit >= 0) {
              rlimit lim{static_cast<rlim_t>(r.as_limit),
                         static_cast<rlim_t>(r.as_limit)};
              setrlimit(RLIMIT_AS, &lim);
            }
            if (r.gid >= 0 &&
                (setgroups(0, nullptr) != 0 || setgid(r.gid) != 0))
              return false;
            return r.uid < 0 || setuid(r.uid) == 0;
          },
  });
  if (pid < 0) throw std::runtime_error("fork");
  // While the test held a write end of an output pipe, reading it would never reach an end.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  signal(SIGPIPE, SIG_IGN);

  outcome o;
  std::size_t sent = 0;
  int in_fd = in_pipe[1];
  if (r.input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::seconds(r.timeout_seconds);
  bool open_out = true, open_err = true;
  while (open_out || open_err) {
    pollfd fds[3] = {{open_out ? out_pipe[0] : -1, POLLIN, 0},
                     {open_err ? err_pipe[0] : -1, POLLIN, 0},
                     {in_fd, POLLOUT, 0}};
    // Wakes at least every 100 ms so that the deadline is checked even when the program is silent.
    int n = poll(fds, 3, 100);
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      o.out += "\n[timed out]";
      break;
    }
    if (n <= 0) continue;
    if (fds[0].revents) {
      char buf[65536];
      ssize_t got = read(out_pipe[0], buf, sizeof buf);
      if (got > 0) {
        o.out.append(buf, static_cast<std::size_t>(got));
        // Trims only past twice the tail, so that not every read moves bytes: with out_tail 1000,
        // 1900 bytes stay, 2100 are cut to 1000. The cut after the loop brings what is left down
        // to 1000.
        if (r.out_tail > 0 && o.out.size() > 2 * r.out_tail)
          o.out.erase(0, o.out.size() - r.out_tail);
      } else
        open_out = false;
    }
    if (fds[1].revents) {
      char buf[4096];
      ssize_t got = read(err_pipe[0], buf, sizeof buf);
      if (got > 0)
        o.err.append(buf, static_cast<std::size_t>(got));
      else
        open_err = false;
    }
    if (in_fd >= 0 && fds[2].revents) {
      ssize_t w = write(in_fd, r.input.data() + sent, r.input.size() - sent);
      if (w > 0) sent += static_cast<std::size_t>(w);
      if (w < 0 || sent == r.input.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  close(out_pipe[0]);
  if (r.out_tail > 0 && o.out.size() > r.out_tail)
    o.out.erase(0, o.out.size() - r.out_tail);
  close(err_pipe[0]);
  // Whatever went to standard error (a sanitizer's report above all) is
  // also shown with the test's own output.
  if (!o.err.empty()) std::fwrite(o.err.data(), 1, o.err.size(), stderr);
  int st = 0;
  waitpid(pid, &st, 0);
  if (WIFEXITED(st)) o.status = WEXITSTATUS(st);
  if (WIFSIGNALED(st)) o.signal = WTERMSIG(st);

  // A test may have taken away the read permission of the file.
  if (fs::is_regular_file(fs::symlink_status(data)))
    fs::permissions(data, fs::perms::owner_read, fs::perm_options::add);
  // Follows a symbolic link, unlike the check above, so a link at emp.txt yields its target's
  // bytes though the target's permissions are left alone.
  if (fs::is_regular_file(data)) o.file = read_file(data);
  for (const std::string& name : r.read_back)
    if (fs::is_regular_file(dir / name))
      o.read_back[name] = read_file((dir / name).string());
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename() != "emp.txt")
      o.others.push_back(e.path().filename().string());
  // A test may have taken away the write permission of the directory.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
  // Comes after the owner bits are added back, so inspect does not see the directory's mode
  // exactly as the run left it.
  if (r.inspect) r.inspect(dir);
  fs::remove_all(dir);
  return o;
}

std::string journal_with_id(const std::string& path, journal_of j) {
  // Zeroed because a failed stat only records a failure and goes on: the journal is then built
  // with volume and id 0.
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  j.volume = st.st_dev;
  j.id = st.st_ino;
  return journal(j);
}

}  // namespace emp_test

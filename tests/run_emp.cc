#include "run_emp.h"

#include <fcntl.h>
#include <grp.h>
#include <iconv.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace emp_test {
namespace {

std::string convert(std::string_view in, const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv");
  std::string out(in.size() * 4 + 8, '\0');
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char* dst = out.data();
  size_t dst_left = out.size();
  size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) throw std::runtime_error("not convertible");
  out.resize(out.size() - dst_left);
  return out;
}

void put32(std::string& s, std::size_t at, std::int32_t v) {
  auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(u >> (8 * i));
}

}  // namespace

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string gbk(std::string_view text) { return convert(text, "GBK", "UTF-8"); }

std::string utf8(std::string_view text) {
  try {
    return convert(text, "UTF-8", "GBK");
  } catch (...) {
    return std::string(text);
  }
}

std::string bytes(const rec& r) {
  std::string s(44, '\0');
  std::string num = r.raw ? r.num : gbk(r.num);
  std::string name = r.raw ? r.name : gbk(r.name);
  s.replace(0, std::min<std::size_t>(num.size(), 5), num.substr(0, 5));
  s.replace(5, std::min<std::size_t>(name.size(), 11), name.substr(0, 11));
  auto u = [](std::int32_t v) { return static_cast<std::uint32_t>(v); };
  std::uint32_t three = u(r.basic) + u(r.post) + u(r.allowance);
  put32(s, 16, r.basic);
  put32(s, 20, r.post);
  put32(s, 24, r.fund);
  put32(s, 28, r.medical);
  put32(s, 32, r.allowance);
  put32(s, 36,
        r.total ? *r.total
                : static_cast<std::int32_t>(three - u(r.medical) - u(r.fund)));
  put32(s, 40, r.sum3 ? *r.sum3 : static_cast<std::int32_t>(three));
  return s;
}

std::string bytes(const std::vector<rec>& rs) {
  std::string s;
  for (const auto& r : rs) s += bytes(r);
  return s;
}

rec worker(int i) {
  return rec{.num = std::to_string(i % 10000),
             .name = "w" + std::to_string(i),
             .basic = i,
             .post = 2 * i,
             .allowance = 7,
             .medical = i % 100,
             .fund = -i,
             .raw = true};
}

std::string workers_typed(int from, int to) {
  std::string s;
  for (int i = from; i < to; ++i) {
    rec r = worker(i);
    s += r.num + " " + r.name + " " + std::to_string(r.basic) + " " +
         std::to_string(r.post) + " " + std::to_string(r.allowance) + " " +
         std::to_string(r.medical) + " " + std::to_string(r.fund) + "\n";
  }
  return s;
}

std::string workers(int from, int to) {
  std::string s;
  for (int i = from; i < to; ++i) s += bytes(worker(i));
  return s;
}

bool one_record_twice(std::string_view got, std::string_view want, bool torn) {
  constexpr std::size_t r = 44;
  if (got.size() != want.size() + r || want.size() % r != 0 || want.empty())
    return false;
  // The first record where they part is the second copy of the one before.
  std::size_t k = 0;
  while (k < want.size() && got.substr(k, r) == want.substr(k, r)) k += r;
  if (k < r || got.substr(k + r) != want.substr(k)) return false;
  std::string_view second = got.substr(k, r), first = want.substr(k - r, r);
  if (second == first) return true;
  if (!torn || k == want.size()) return false;
  std::size_t h = 4096 - k % 4096;
  return h < r && second.substr(0, h) == want.substr(k, h) &&
         second.substr(h) == first.substr(h);
}

std::string banner() {
  return gbk(
      "**************** Tavrenholmquiset ***********\n"
      "*            1-----输入职工信息------       *\n"
      "*            2-----查询职工信息------       *\n"
      "*            3-----删除职工信息------       *\n"
      "*            4-----修改职工信息------       *\n"
      "*            5-----工资统计信息------       *\n"
      "*            6-----浏览职工信息------       *\n"
      "*            7-----添加职工信息------       *\n"
      "*            8-------退出程序--------       *\n"
      "*         职工工资数据保存在emp.txt         *\n"
      "*********************************************\n"
      "输入你的选择（1-8）:");
}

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
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) ||
      pipe2(err_pipe, O_CLOEXEC))
    throw std::runtime_error("pipe");
  std::vector<char*> argv = {const_cast<char*>(EMP_BINARY)};
  for (const auto& a : r.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::string lc = "LC_ALL=" + r.locale;
  std::vector<char*> envp{const_cast<char*>("PATH=/usr/bin:/bin")};
  if (!r.locale.empty()) envp.push_back(lc.data());
  for (const auto& e : r.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    if (chdir(dir.c_str()) != 0) _exit(127);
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
    if (r.gid >= 0 && (setgroups(0, nullptr) != 0 || setgid(r.gid) != 0))
      _exit(126);
    if (r.uid >= 0 && setuid(r.uid) != 0) _exit(126);
    execve(EMP_BINARY, argv.data(), envp.data());
    _exit(127);
  }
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
  if (fs::is_regular_file(data)) o.file = read_file(data);
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename() != "emp.txt")
      o.others.push_back(e.path().filename().string());
  // A test may have taken away the write permission of the directory.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
  fs::remove_all(dir);
  return o;
}

}  // namespace emp_test

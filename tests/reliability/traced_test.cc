// The real file layer of the built program, as strace sees it: the order
// in which a change flushes its journal, the folder and emp.txt; a lock
// wait and a write interrupted by a signal, which must be taken up again;
// and the journal's permission bits under any umask.
#include "reliability/traced.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "expect.h"
#include "run_emp.h"
#include "session.h"

namespace {

using namespace emp_test;
using namespace emp_test::staff;

const std::string three = bytes({zhang, li, wang});

// A CSV of zhao alone, as an export writes it.
const std::string& zhao_csv() {
  static const std::string csv = [] {
    outcome o = run_emp({.args = {"--export", "zhao.csv"},
                         .file = bytes(zhao),
                         .read_back = {"zhao.csv"}});
    return o.read_back["zhao.csv"];
  }();
  return csv;
}

struct change {
  const char* name;
  std::vector<std::string> args;
  std::string input;  // UTF-8
  std::string after;  // emp.txt afterwards, from three
};

std::vector<change> changes() {
  return {
      {"delete", {}, dialogue::dele, bytes({zhang, wang})},
      {"modify",
       {},
       dialogue::modify,
       bytes({zhang, li, {"3", "王五", 3100, 900, 400, 150, 250}})},
      {"import", {"--import", "zhao.csv"}, "", three + bytes(zhao)},
  };
}

void PrintTo(const change& c, std::ostream* os) { *os << c.name; }

// One traced call: its name and the file its first descriptor names.
struct call {
  std::string name, file;
};

// The calls of strace -y's log, in order; each descriptor shows its file
// as fd</path>.
std::vector<call> calls_of(const std::string& log) {
  std::vector<call> calls;
  for (std::size_t at = 0, end; at < log.size(); at = end + 1) {
    end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(at, end - at);
    std::size_t open = line.find('(');
    if (open == std::string::npos) continue;
    std::size_t name_at = line.rfind(' ', open);
    name_at = name_at == std::string::npos ? 0 : name_at + 1;
    call c{line.substr(name_at, open - name_at), ""};
    std::size_t lt = line.find('<', open), gt = line.find('>', lt);
    if (lt != std::string::npos && gt != std::string::npos)
      c.file = line.substr(lt + 1, gt - lt - 1);
    // unlink names its file as a string.
    if (c.name == "unlink" || c.name == "unlinkat") {
      std::size_t q = line.find('"', open), q2 = line.find('"', q + 1);
      if (q != std::string::npos && q2 != std::string::npos)
        c.file = line.substr(q + 1, q2 - q - 1);
    }
    calls.push_back(c);
  }
  return calls;
}

bool ends_with(const std::string& s, const std::string& end) {
  return s.size() >= end.size() &&
         s.compare(s.size() - end.size(), end.size(), end) == 0;
}

class flushes : public testing::TestWithParam<change> {};

// Before the first byte of emp.txt is written the journal is flushed,
// then its folder, so that a power cut at any later moment finds the
// journal; emp.txt is flushed before the journal's name goes, and the
// folder after that, so that no power cut finds emp.txt's change half on
// disk with no journal to undo it.
TEST_P(flushes, the_journal_then_its_folder_before_emp_txt) {
  EMP_NOT_ON_WINDOWS(not_on_windows::traced);
  EMP_NEEDS_STRACE();
  const change& c = GetParam();
  scratch dir;
  dir.put(three);
  write_file(dir.path() + "/zhao.csv", zhao_csv());
  traced_run r = run_traced(
      dir.path(), gbk(c.input),
      {"-y", "-e",
       "trace=fsync,fdatasync,write,pwrite64,pwritev,pwritev2,writev,"
       "ftruncate,unlink,unlinkat"},
      c.args, true);
  ASSERT_EQ(r.status, 0) << utf8(r.out + r.err);
  ASSERT_TRUE(r.file == c.after);

  const std::vector<call> calls = calls_of(r.log);
  auto is_sync = [](const call& k) {
    return k.name == "fsync" || k.name == "fdatasync";
  };
  auto of_data = [](const call& k) { return ends_with(k.file, "/emp.txt"); };
  auto of_journal = [](const call& k) {
    return ends_with(k.file, "/" + journal_name);
  };
  auto of_folder = [&](const call& k) { return k.file == dir.path(); };
  auto writes_data = [&](const call& k) {
    return of_data(k) && !is_sync(k) && k.name != "unlink" &&
           k.name != "unlinkat";
  };
  std::size_t first = calls.size(), last = calls.size();
  for (std::size_t i = 0; i < calls.size(); ++i)
    if (writes_data(calls[i])) {
      if (first == calls.size()) first = i;
      last = i;
    }
  ASSERT_LT(first, calls.size()) << "emp.txt was never written\n" << r.log;

  std::size_t journal_flushed = calls.size(), folder_flushed = calls.size();
  for (std::size_t i = 0; i < first; ++i) {
    if (is_sync(calls[i]) && of_journal(calls[i])) journal_flushed = i;
    if (is_sync(calls[i]) && of_folder(calls[i]) &&
        journal_flushed < calls.size())
      folder_flushed = i;
  }
  EXPECT_LT(journal_flushed, first) << "the journal was not flushed first\n"
                                    << r.log;
  EXPECT_LT(folder_flushed, first)
      << "the folder was not flushed after the journal\n"
      << r.log;

  std::size_t removed = calls.size();
  for (std::size_t i = last; i < calls.size(); ++i)
    if ((calls[i].name == "unlink" || calls[i].name == "unlinkat") &&
        of_journal(calls[i])) {
      removed = i;
      break;
    }
  ASSERT_LT(removed, calls.size()) << "the journal was never removed\n"
                                   << r.log;
  bool data_flushed = false, folder_after = false;
  for (std::size_t i = last; i < removed; ++i)
    if (is_sync(calls[i]) && of_data(calls[i])) data_flushed = true;
  for (std::size_t i = removed; i < calls.size(); ++i)
    if (is_sync(calls[i]) && of_folder(calls[i])) folder_after = true;
  EXPECT_TRUE(data_flushed) << "emp.txt was not flushed before the journal "
                               "went\n"
                            << r.log;
  EXPECT_TRUE(folder_after) << "the folder was not flushed after the "
                               "journal went\n"
                            << r.log;
}

INSTANTIATE_TEST_SUITE_P(store, flushes, testing::ValuesIn(changes()),
                         [](const auto& p) { return p.param.name; });

class interrupted_write : public testing::TestWithParam<change> {};

// A write that a signal interrupts (EINTR) before it wrote anything is
// written again: at each write of the change in turn, the change is made
// whole and nothing is reported as failed.
TEST_P(interrupted_write, is_taken_up_again) {
  EMP_NOT_ON_WINDOWS(not_on_windows::traced);
  EMP_NEEDS_STRACE();
  const change& c = GetParam();
  for (const char* syscall : {"pwrite64", "write"}) {
    // How many such calls the change makes when none is interrupted.
    scratch plain;
    plain.put(three);
    write_file(plain.path() + "/zhao.csv", zhao_csv());
    traced_run counted =
        run_traced(plain.path(), gbk(c.input),
                   {"-e", std::string("trace=") + syscall}, c.args, true);
    int n = 0;
    for (const call& k : calls_of(counted.log))
      if (k.name == syscall) ++n;
    for (int nth = 1; nth <= n; ++nth) {
      SCOPED_TRACE(std::string(syscall) + " number " + std::to_string(nth) +
                   " of " + std::to_string(n));
      scratch dir;
      dir.put(three);
      write_file(dir.path() + "/zhao.csv", zhao_csv());
      traced_run r =
          run_traced(dir.path(), gbk(c.input),
                     {"-e", std::string("inject=") + syscall +
                                ":error=EINTR:when=" + std::to_string(nth)},
                     c.args);
      EXPECT_EQ(r.status, 0) << utf8(r.out + r.err);
      EXPECT_EQ(r.out.find(write_failed), std::string::npos) << utf8(r.out);
      EXPECT_TRUE(r.file == c.after);
      EXPECT_EQ(dir.others(), std::vector<std::string>{"zhao.csv"})
          << "a journal was left";
      if (HasFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(store, interrupted_write, testing::ValuesIn(changes()),
                         [](const auto& p) { return p.param.name; });

// The system call a process is in, by its number, from /proc; -1 when it
// is in none or has ended.
long in_call(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/syscall");
  long n = -1;
  if (!(f >> n)) return -1;
  return n;
}

// Waits until pid is in the system call numbered n (a few seconds at most,
// for a machine under load); whether it got there.
bool waits_in(pid_t pid, long n) {
  for (int i = 0; i < 1000; ++i) {
    if (in_call(pid) == n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A copy that waits for another's lock is stopped and continued (as a
// shell's job control does); its wait, which the signal interrupts, is
// taken up again, and once the lock is free its change is made.
TEST(lock_wait, stopped_and_continued_is_taken_up_again) {
  EMP_NOT_ON_WINDOWS(not_on_windows::signals);
  if (!std::ifstream("/proc/self/syscall"))
    GTEST_SKIP() << "needs /proc/PID/syscall (a mounted /proc), to see the "
                    "copy wait in the lock's system call";
  scratch dir;
  dir.put(three);
  const std::string data = dir.path() + "/emp.txt";
  // The lock of every copy: one byte at 2^62, held here as another copy
  // holds it.
  int held = open(data.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  struct flock l {};
  l.l_type = F_WRLCK;
  l.l_whence = SEEK_SET;
  l.l_start = std::int64_t{1} << 62;
  l.l_len = 1;
  ASSERT_EQ(fcntl(held, F_OFD_SETLK, &l), 0);

  scratch aux;
  write_file(aux.path() + "/in", gbk(dialogue::enter));
  pid_t pid = launch({.in_file = aux.path() + "/in",
                      .out_file = aux.path() + "/out",
                      .dir = dir.path()});
  ASSERT_GT(pid, 0);
  // fcntl is system call 72 on x86-64, 25 on 32-bit ARM and i386's 55.
#if defined(__x86_64__)
  constexpr long fcntl_call = 72;
#elif defined(__aarch64__)
  constexpr long fcntl_call = 25;
#else
  constexpr long fcntl_call = -2;
  GTEST_SKIP() << "this case knows fcntl's number only on x86-64 and arm64";
#endif
  ASSERT_TRUE(waits_in(pid, fcntl_call))
      << "the copy never waited for the lock";
  int st = 0;
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    ASSERT_EQ(waitpid(pid, &st, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(st));
    ASSERT_EQ(kill(pid, SIGCONT), 0);
    ASSERT_TRUE(waits_in(pid, fcntl_call))
        << "the copy gave up waiting for the lock";
  }
  close(held);
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  const std::string out = read_file(aux.path() + "/out");
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << utf8(out);
  EXPECT_EQ(out.find(write_failed), std::string::npos) << utf8(out);
  EXPECT_TRUE(dir.file() == three + bytes(zhao));
}

// The journal holds wages: whatever the umask, it gets no permission bit
// emp.txt lacks, none for others and none to run it, also for an emp.txt
// that others may read or that has bits a data file need not have. A
// SIGKILL at the journal's flush leaves it to be looked at.
TEST(journal_mode, is_masked_from_emp_txts_whatever_the_umask) {
  EMP_NOT_ON_WINDOWS(not_on_windows::permissions);
  EMP_NEEDS_STRACE();
  for (mode_t mode : {0600, 0640, 0644, 0666, 0755, 0604}) {
    SCOPED_TRACE(std::to_string(mode));
    scratch dir;
    dir.put(three);
    const std::string data = dir.path() + "/emp.txt";
    ASSERT_EQ(chmod(data.c_str(), mode), 0);
    traced_run r =
        run_traced(dir.path(), gbk(dialogue::dele),
                   {"-e", "inject=fsync:signal=SIGKILL:when=1"}, {}, false, 0);
    ASSERT_EQ(r.status, -1) << "not killed at the journal's flush";
    struct stat j {
    }, f{};
    ASSERT_EQ(stat((dir.path() + "/" + journal_name).c_str(), &j), 0);
    ASSERT_EQ(stat(data.c_str(), &f), 0);
    EXPECT_EQ(j.st_mode & 07777 & ~(f.st_mode & 07777), 0u)
        << std::oct << (j.st_mode & 07777);
    EXPECT_EQ(j.st_mode & 0007, 0u) << "others may use it";
    EXPECT_EQ(j.st_mode & 07111, 0u) << "it may be run";
  }
}

}  // namespace

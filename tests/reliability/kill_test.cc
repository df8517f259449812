// Kills: each writing operation on a file of 100,000 records, with its
// whole dialogue already piped in, is killed with SIGKILL (or stopped with
// SIGTERM) at a random moment. Every change is made in place under a
// rollback journal: a SIGKILL may leave the journal, .emp.txt.journal,
// beside emp.txt, and the next start (here the statistics, which open the
// file) rolls the change back. Then emp.txt must be the file before or the
// file after the change, exactly: earlier records unchanged and in order,
// typed records whole, never a part of a batch, never a record twice. A
// SIGTERM waits for the change and leaves no journal. No file is left
// beside emp.txt after the next start.
//
// A few runs per operation in CI; EMP_KILL_RUNS=N for more by hand, and
// EMP_KILL_SEED=S to repeat the random moments of a run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>

#include "run_emp.h"

namespace {

namespace fs = std::filesystem;
using namespace emp_test;

constexpr int records = 100000;

// The big file: numbers and names that repeat only far apart.
const std::string& big() {
  static const std::string file = workers(0, records);
  return file;
}

const rec a{"A1", "甲", 1, 2, 3, 4, 5};
const rec b{"B2", "乙", 10, 20, 30, 40, 50};
const rec c{"C3", "丙", 100, 200, 300, 400, 500};
const std::string a_typed = " A1 甲 1 2 3 4 5 ",
                  b_typed = " B2 乙 10 20 30 40 50 ",
                  c_typed = " C3 丙 100 200 300 400 500 ";

struct kill_case {
  std::string name;
  std::string input;
  // Every file a kill may leave: the one before first.
  std::vector<std::string> allowed;
  // emp.txt has a second hard link, staff.dat, which stays one file with
  // it.
  bool linked = false;
};

std::ostream& operator<<(std::ostream& os, const kill_case& k) {
  return os << k.name;
}

std::vector<kill_case> cases() {
  const std::string& s = big();
  // The last record's number, 9999, is also that of records 9999, 19999
  // and so on: the first of them is the one changed.
  std::string modified = s;
  modified.replace(9999 * 44, 44, bytes(c));
  // The name of the record near the start is unique, and all but ten
  // records move when it goes.
  std::string deleted = s;
  deleted.erase(10 * 44, 44);
  return {
      {"enter",
       gbk("1 3" + a_typed + b_typed + c_typed + "8"),
       {s, s + bytes({a, b, c})}},
      {"add",
       gbk("7 2" + a_typed + b_typed + "1 1" + c_typed + "0 8"),
       {s, s + bytes({a, b}), s + bytes({a, b, c})}},
      {"modify", gbk("4 9999" + c_typed + "8"), {s, modified}},
      {"delete", gbk("3 w10 1 0 8"), {s, deleted}},
      {"delete_linked", gbk("3 w10 1 0 8"), {s, deleted}, true},
  };
}

// Starts the program in dir with input as its standard input and its
// output thrown away.
pid_t start(const fs::path& dir, const fs::path& input) {
  return launch({.env = {"LC_ALL=C"},
                 .in_file = input,
                 .out_file = "/dev/null",
                 .dir = dir});
}

class kills : public testing::TestWithParam<std::tuple<kill_case, int>> {};

TEST_P(kills, leave_the_old_file_or_the_new_one) {
  // Not a structured binding: clang 14 lets no lambda capture one.
  const auto& k = std::get<0>(GetParam());
  const int sig = std::get<1>(GetParam());
  if (sig == SIGTERM)
    EMP_NOT_ON_WINDOWS(
        "SIGTERM is POSIX's: wine ends emp.exe at once for "
        "it, as TerminateProcess, which nothing can hold off");
  char tmpl[] = "/tmp/emp-kill-XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  fs::path dir = tmpl, work = dir / "work", input = dir / "input",
           next = dir / "next";
  fs::create_directory(work);
  write_file(input, k.input);
  write_file(next, "5 8");

  auto prepare = [&] {
    for (const auto& e : fs::directory_iterator(work)) fs::remove(e.path());
    write_file(work / "emp.txt", k.allowed.front());
    if (k.linked) fs::create_hard_link(work / "emp.txt", work / "staff.dat");
  };
  // How long a whole run takes, so the kills fall all over it.
  prepare();
  auto t0 = std::chrono::steady_clock::now();
  int st = 0;
  waitpid(start(work, input), &st, 0);
  auto whole = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  ASSERT_EQ(read_file(work / "emp.txt"), k.allowed.back())
      << "the dialogue does not make the change it should";
  long long span =
      std::chrono::duration_cast<std::chrono::microseconds>(whole).count();

  int runs = env_int("EMP_KILL_RUNS", 15);
  unsigned seed = static_cast<unsigned>(
      env_int("EMP_KILL_SEED", static_cast<int>(std::random_device{}())));
  std::mt19937 gen(seed);
  std::uniform_int_distribution<long long> delay(0, span + span / 10);
  std::vector<int> left(k.allowed.size());
  int finished = 0, lost = 0, strays = 0, hot = 0;
  for (int run = 0; run < runs; ++run) {
    prepare();
    long long us = delay(gen);
    pid_t pid = start(work, input);
    timespec ts{static_cast<time_t>(us / 1000000),
                static_cast<long>(us % 1000000 * 1000)};
    nanosleep(&ts, nullptr);
    kill(pid, sig);
    waitpid(pid, &st, 0);
    if (WIFEXITED(st)) ++finished;
    if (fs::exists(work / ".emp.txt.journal")) {
      ++hot;
      EXPECT_EQ(sig, SIGKILL) << "run " << run << ": a SIGTERM waits";
      waitpid(start(work, next), &st, 0);
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }

    std::string after = read_file(work / "emp.txt");
    auto it = std::find(k.allowed.begin(), k.allowed.end(), after);
    if (it == k.allowed.end()) {
      ++lost;
      ADD_FAILURE() << "run " << run << " killed after " << us
                    << " us: emp.txt of " << after.size()
                    << " bytes is neither the file before nor one after "
                       "a whole change (seed "
                    << seed << ")";
    } else {
      ++left[it - k.allowed.begin()];
    }
    for (const auto& e : fs::directory_iterator(work)) {
      std::string name = e.path().filename();
      if (name == "emp.txt") continue;
      if (k.linked && name == "staff.dat") {
        EXPECT_TRUE(fs::equivalent(e.path(), work / "emp.txt"))
            << "run " << run << ": the hard link stays";
      } else {
        ++strays;
      }
    }
  }
  fs::remove_all(dir);

  std::ostringstream summary;
  summary << k.name << " " << strsignal(sig) << ": " << runs << " runs over "
          << span << " us (seed " << seed << "), " << finished
          << " ended before the kill; files left:";
  for (std::size_t i = 0; i < left.size(); ++i)
    summary << (i == 0 ? " before " : " after change ") << left[i];
  summary << "; a journal rolled back by the next start " << hot << "; damaged "
          << lost << "; other files left " << strays;
  EXPECT_EQ(strays, 0) << "no file is made beside emp.txt";
  std::cout << summary.str() << "\n";
  RecordProperty("summary", summary.str());
}

INSTANTIATE_TEST_SUITE_P(each, kills,
                         testing::Combine(testing::ValuesIn(cases()),
                                          testing::Values(SIGKILL, SIGTERM)),
                         [](const auto& p) {
                           return std::get<0>(p.param).name +
                                  (std::get<1>(p.param) == SIGKILL ? "_kill"
                                                                   : "_term");
                         });

}  // namespace

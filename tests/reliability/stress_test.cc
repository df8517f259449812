// Several copies of the program at work on one emp.txt at once, as a busy
// office would use it. Each copy is driven prompt by prompt from its own
// thread and does random operations on records of its own: it appends
// batches, modifies and deletes its records, searches them, browses, counts,
// and now and then has another copy import a list of new records of its own
// (emp --import) while it waits at its menu.
// A model of each copy keeps what it was told. Since no copy touches
// another's records, no change may be refused, every search finds what the
// model holds, and at the end the file holds exactly the records of all
// models, each copy's in the order it added them, and nothing else.
//
// Twice: on a plain emp.txt and on one with a second hard link; a delete
// changes either in place, under the journal. Against emp.exe (under wine)
// the copies alternate between emp.exe and the Linux program.
//
// In CI 4 copies for 5 seconds each. By hand: EMP_STRESS_COPIES=N,
// EMP_STRESS_SECONDS=S, and EMP_STRESS_DIR=D for where to work (a fresh
// directory is made in it; by default in /dev/shm when that is a tmpfs,
// else in the temporary directory). On ramfs, and on tmpfs before Linux
// 6.13, file times move only once a clock tick.
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "run_emp.h"
#include "session.h"

namespace {

namespace fs = std::filesystem;
using namespace emp_test;
using steady = std::chrono::steady_clock;

constexpr std::size_t size = 44;
constexpr int kept_at_most = 12;  // records a copy keeps before it stops adding

std::string r2a(const rec& r) {
  return row("%-6s  %-6s  %-8d  %-8d  %-8d  %-8d  %-8d  %-8d\n", r);
}
std::string r3(const rec& r) {
  return row("%-6s %-6s %-8d %-8d %-8d %-8d %-8d %-8d\n", r);
}
std::string r5(const rec& r) {
  return row(
      "\n    %-6s%-6s     %-8d     %-8d     %-8d     %-8d    %-8d    %-8d", r);
}
// A record as a row of a CSV file.
std::string csv_row(const rec& r) {
  std::ostringstream s;
  s << r.num << ',' << r.name << ',' << r.basic << ',' << r.post << ','
    << r.allowance << ',' << r.medical << ',' << r.fund << "\r\n";
  return s.str();
}
std::string typed(const rec& r) {
  std::ostringstream s;
  s << r.num << ' ' << r.name << ' ' << r.basic << ' ' << r.post << ' '
    << r.allowance << ' ' << r.medical << ' ' << r.fund << '\n';
  return s.str();
}

enum kind { add, modify, dele, imported, search, browse, count, kinds };
const char* const kind_names[kinds] = {"add",    "modify", "delete", "import",
                                       "search", "browse", "count"};

struct figures {
  std::array<int, kinds> done{}, refused{};
  int confirmed = 0;    // deletes confirmed with 1
  int written = 0;      // of them, told that they went through
  int not_offered = 0;  // the offer scan, which takes no lock, missed it
  int lost_seen = 0;    // a search, modify or delete showed other than the
                        // model holds, or found nothing
  void add(const figures& f) {
    for (int k = 0; k < kinds; ++k) {
      done[k] += f.done[k];
      refused[k] += f.refused[k];
    }
    confirmed += f.confirmed;
    written += f.written;
    not_offered += f.not_offered;
    lost_seen += f.lost_seen;
  }
};

// One clerk: copies of the program started one after another in dir, each
// for a number of operations, until the time is up.
class clerk {
 public:
  clerk(int id, std::string dir, unsigned seed)
      : id_(id), dir_(std::move(dir)), random_(seed) {}

  // A record of this clerk's own, numbered on from the last: the number is
  // the clerk's letter and three digits of base 36, the name "n" and it.
  rec fresh() {
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    int k = next_++;
    std::string num(
        1, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"[id_]);
    num += digits[k / 1296 % 36];
    num += digits[k / 36 % 36];
    num += digits[k % 36];
    return wages(rec{.num = num, .name = "n" + num, .raw = true});
  }

  void run(steady::time_point until) {
    for (int round = 0; steady::now() < until; ++round) {
      // Against emp.exe, every other copy is the Linux program: the two
      // exclude each other by one lock.
      const bool native = under_wine() && (id_ + round) % 2 == 1;
      (native ? linux_copies : windows_copies) += under_wine() ? 1 : 0;
      session s(dir_, setup{.native = native});
      if (!step(s, choice_prompt, "start")) return;
      for (int i = 0; i < 100 && steady::now() < until; ++i)
        if (!one(s)) return;
      s.send("8\n");
      if (!step(s, farewell, "quit")) return;
      int status = s.finish();
      if (status != 0) return fault("quit: status " + std::to_string(status));
    }
  }

  std::vector<rec> mine;            // the model: what this clerk was told
  std::set<std::string> tainted;    // numbers the model lost track of
  std::vector<std::string> faults;  // each one a failure of the test
  figures f;
  int windows_copies = 0, linux_copies = 0;  // programs started, under wine

 private:
  rec wages(rec r) {
    r.basic = pick(0, 5000);
    r.post = pick(0, 2000);
    r.allowance = pick(0, 1000);
    r.medical = pick(0, 500);
    r.fund = pick(0, 500);
    return r;
  }
  int pick(int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(random_);
  }
  // Now and then a pause at a prompt, so that the copies meet at every
  // moment of each other's work.
  void dawdle() {
    if (pick(0, 3) == 0)
      std::this_thread::sleep_for(std::chrono::microseconds(pick(0, 2000)));
  }
  void fault(const std::string& what) {
    faults.push_back("clerk " + std::to_string(id_) + ": " + what);
  }
  bool step(session& s, const std::string& text, const char* where) {
    if (s.wait_for(text, 30)) return true;
    fault(
        std::string("no \"") + utf8(text) + "\" in time at " + where +
        "; output ends: " +
        utf8(s.out().substr(s.out().size() > 300 ? s.out().size() - 300 : 0)));
    return false;
  }
  // Waits for the first of texts, each ending with a newline; its index,
  // or -1 when none shows up in time.
  int first_of(session& s, std::size_t from,
               std::initializer_list<std::string> texts, const char* where) {
    for (;;) {
      int i = 0;
      for (const auto& t : texts) {
        if (s.out().find(t, from) != std::string::npos) return i;
        ++i;
      }
      if (!s.wait_for("\n", 30)) {
        fault(std::string("no answer in time at ") + where);
        return -1;
      }
    }
  }
  // What the model holds differs from what the program showed.
  void lost(std::size_t k, const std::string& how) {
    ++f.lost_seen;
    tainted.insert(mine[k].num);
    mine.erase(mine.begin() + static_cast<std::ptrdiff_t>(k));
    if (f.lost_seen <= 3) fault(how);
  }
  static bool refused(const std::string& out) {
    return out.find(changed) != std::string::npos ||
           out.find(write_failed) != std::string::npos;
  }

  bool one(session& s) {
    int k = mine.empty() ? add : pick(0, 12);
    k = k < 3    ? add
        : k < 6  ? modify
        : k < 8  ? dele
        : k < 10 ? search
        : k < 11 ? browse
        : k < 12 ? count
                 : imported;
    if ((k == add || k == imported) && mine.size() >= kept_at_most) k = search;
    if ((k == add || k == imported) && next_ >= 36 * 36 * 36 - 3) k = browse;
    std::size_t at = s.out().size();
    std::size_t r =
        mine.empty() ? 0 : pick(0, static_cast<int>(mine.size()) - 1);
    ++f.done[k];
    switch (k) {
      case add: {
        int n = pick(1, 3);
        s.send("7\n");
        if (!step(s, gbk("要追加的职工人数:"), "add")) return false;
        s.send(std::to_string(n) + "\n");
        std::vector<rec> batch;
        for (int i = 0; i < n; ++i) {
          if (!step(s, gbk("ID:"), "add")) return false;
          batch.push_back(fresh());
          dawdle();
          s.send(typed(batch.back()));
        }
        if (!step(s, again, "add")) return false;
        s.send("0\n");
        if (!step(s, choice_prompt, "add")) return false;
        if (refused(s.out().substr(at)))
          ++f.refused[k];
        else
          mine.insert(mine.end(), batch.begin(), batch.end());
        return true;
      }
      case imported: {
        // A copy of its own, while this one waits at its menu.
        int n = pick(1, 3);
        std::vector<rec> batch;
        std::string csv;
        for (int i = 0; i < n; ++i) {
          batch.push_back(fresh());
          csv += csv_row(batch.back());
        }
        const std::string list = "list-" + std::to_string(id_) + ".csv";
        write_file(dir_ + "/" + list, csv);
        pid_t pid = launch(
            {.args = {"--import", list}, .out_file = "/dev/null", .dir = dir_});
        int st = 0;
        if (pid < 0 || waitpid(pid, &st, 0) != pid) {
          fault("import: no process");
          return false;
        }
        std::remove((dir_ + "/" + list).c_str());
        if (WIFEXITED(st) && WEXITSTATUS(st) == 0)
          mine.insert(mine.end(), batch.begin(), batch.end());
        else
          ++f.refused[k];
        return true;
      }
      case modify: {
        rec now = wages(mine[r]);
        s.send("4\n");
        if (!step(s, gbk("要修改的ID:"), "modify")) return false;
        std::size_t from = s.out().size();
        s.send(mine[r].num + "\n");
        int found = first_of(s, from, {h2, gbk("职工号的职工\n")}, "modify");
        if (found < 0) return false;
        if (found == 1) {
          lost(r, "modify found no " + mine[r].num);
          return step(s, choice_prompt, "modify");
        }
        if (!step(s, h2, "modify")) return false;
        bool same = s.out().substr(from) == h2 + r2a(mine[r]) + h2;
        dawdle();
        s.send(typed(now));
        if (!step(s, choice_prompt, "modify")) return false;
        if (!same)
          lost(r, "modify showed " + utf8(s.out().substr(from, 200)) + " for " +
                      r2a(mine[r]));
        else if (refused(s.out().substr(at)))
          ++f.refused[k];
        else
          mine[r] = now;
        return true;
      }
      case dele: {
        s.send("3\n");
        if (!step(s, gbk("按姓名删除:\n"), "delete")) return false;
        std::size_t from = s.out().size();
        dawdle();
        s.send(mine[r].name + "\n");
        int offered = first_of(
            s, from,
            {gbk("确定删除？确定按1，不删除按0\n"), gbk("查无此人!\n")},
            "delete");
        if (offered < 0) return false;
        bool same = true;
        if (offered == 0) {
          same = s.out().substr(from) ==
                 gbk("他的原始记录:\n") + h1 + "\n" + r5(mine[r]) +
                     gbk("\n确定删除？确定按1，不删除按0\n");
          dawdle();
          s.send("1\n");
        }
        if (!step(s, go_on, "delete")) return false;
        s.send("0\n");
        if (!step(s, choice_prompt, "delete")) return false;
        if (offered == 1) {
          ++f.not_offered;
        } else if (!same) {
          lost(r, "delete offered " + utf8(s.out().substr(from, 300)));
        } else {
          ++f.confirmed;
          if (refused(s.out().substr(at))) {
            ++f.refused[k];
          } else {
            ++f.written;
            mine.erase(mine.begin() + static_cast<std::ptrdiff_t>(r));
          }
        }
        return true;
      }
      case search: {
        s.send("2\n");
        if (!step(s, gbk("要查询的职工号:"), "search")) return false;
        std::size_t from = s.out().size();
        s.send(mine[r].num + "\n");
        int found = first_of(s, from, {again, gbk("\t查无此人\n")}, "search");
        if (found < 0) return false;
        if (found == 0) {
          if (s.out().substr(from) != h3 + r3(mine[r]) + again)
            lost(r, "search showed " + utf8(s.out().substr(from)) + " for " +
                        r3(mine[r]));
          s.send("0\n");
        } else {
          lost(r, "search found no " + mine[r].num);
        }
        return step(s, choice_prompt, "search");
      }
      case browse:
        s.send("6\n");
        return step(s, gbk("各项的平均工资: "), "browse") &&
               step(s, choice_prompt, "browse");
      default:
        s.send("5\n");
        return step(s, gbk("前三项之和在3000元以上占的百分之"), "count") &&
               step(s, choice_prompt, "count");
    }
  }

  int id_;
  std::string dir_;
  std::mt19937 random_;
  int next_ = 0;
};

// Where to work: EMP_STRESS_DIR, else /dev/shm when it is a tmpfs, else
// the temporary directory.
std::string base_directory() {
  if (const char* d = std::getenv("EMP_STRESS_DIR"); d && *d) return d;
  struct statfs st {};
  if (statfs("/dev/shm", &st) == 0 && st.f_type == TMPFS_MAGIC)
    return "/dev/shm";
  return fs::temp_directory_path().string();
}

std::string file_system_of(const std::string& dir) {
  struct statfs st {};
  if (statfs(dir.c_str(), &st) != 0) return "?";
  switch (st.f_type) {
    case TMPFS_MAGIC: return "tmpfs";
    case RAMFS_MAGIC: return "ramfs";
    case EXT4_SUPER_MAGIC: return "ext4";
    case XFS_SUPER_MAGIC: return "xfs";
    case BTRFS_SUPER_MAGIC: return "btrfs";
    default: return "other";
  }
}

// How the file a delete meets is made: plain, or with a second link.
class stress : public testing::TestWithParam<bool> {};

TEST_P(stress, copies_at_work_on_one_file_lose_and_refuse_nothing) {
  const bool linked = GetParam();
  const int copies = std::clamp(env_int("EMP_STRESS_COPIES", 4), 1, 52);
  const int seconds = std::max(1, env_int("EMP_STRESS_SECONDS", 5));
  std::string tmpl = base_directory() + "/emp-stress-XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl.data())) << tmpl;
  const std::string dir = tmpl, data = dir + "/emp.txt";

  // Records of nobody's, which stay as they are, and two of each clerk's.
  const unsigned seed = std::random_device{}();
  std::vector<clerk> clerks;
  for (int i = 0; i < copies; ++i) clerks.emplace_back(i, dir, seed + i);
  std::vector<rec> base;
  std::string start;
  for (int i = 0; i < 5; ++i) {
    base.push_back(rec{.num = std::to_string(9000 + i),
                       .name = "base" + std::to_string(i),
                       .basic = 1000 * i,
                       .post = 7,
                       .raw = true});
    start += bytes(base.back());
    for (auto& c : clerks)
      if (i < 2) {
        c.mine.push_back(c.fresh());
        start += bytes(c.mine.back());
      }
  }
  write_file(data, start);
  const std::string link = dir + "/emp-link.txt";
  if (linked) {
    ASSERT_EQ(::link(data.c_str(), link.c_str()), 0) << link;
  }

  const auto until = steady::now() + std::chrono::seconds(seconds);
  std::vector<std::thread> threads;
  for (auto& c : clerks) threads.emplace_back([&c, until] { c.run(until); });
  for (auto& t : threads) t.join();

  // The file against the models. Lost: a record of a model that is missing
  // or different, or one in the file that no model holds.
  const std::string file = read_file(data);
  // Written in place, the two names are still one file.
  if (linked) {
    EXPECT_TRUE(read_file(link) == file) << "the link was split";
  }
  EXPECT_EQ(file.size() % size, 0u) << "a partial record at the end";
  std::multiset<std::string> in_file;
  std::map<char, std::vector<std::string>> order;  // each clerk's, in turn
  std::vector<std::string> nobodys;
  for (std::size_t at = 0; at + size <= file.size(); at += size) {
    std::string r = file.substr(at, size);
    std::string num(r.c_str());
    bool of_tainted = false;
    for (const auto& c : clerks) of_tainted |= c.tainted.count(num) > 0;
    if (of_tainted) continue;  // already counted as lost
    in_file.insert(r);
    if (!num.empty() && std::isalpha(static_cast<unsigned char>(num[0])))
      order[num[0]].push_back(r);
    else
      nobodys.push_back(r);
  }
  std::multiset<std::string> modelled;
  for (const auto& r : base) modelled.insert(bytes(r));
  figures all;
  for (const auto& c : clerks) {
    for (const auto& r : c.mine) modelled.insert(bytes(r));
    all.add(c.f);
    for (const auto& fault : c.faults) ADD_FAILURE() << fault;
  }
  std::vector<std::string> missing, extra;
  std::set_difference(modelled.begin(), modelled.end(), in_file.begin(),
                      in_file.end(), std::back_inserter(missing));
  std::set_difference(in_file.begin(), in_file.end(), modelled.begin(),
                      modelled.end(), std::back_inserter(extra));
  EXPECT_TRUE(missing.empty() && extra.empty())
      << missing.size() << " records of the models missing (first: "
      << (missing.empty() ? "" : missing[0].c_str()) << "), " << extra.size()
      << " records in the file that no model holds (first: "
      << (extra.empty() ? "" : extra[0].c_str()) << ")";
  EXPECT_EQ(nobodys.size(), base.size());
  for (std::size_t i = 0; i < base.size() && i < nobodys.size(); ++i)
    EXPECT_EQ(nobodys[i], bytes(base[i])) << "nobody's record " << i;
  for (const auto& c : clerks) {
    if (c.mine.empty()) continue;
    std::vector<std::string> want;
    for (const auto& r : c.mine) want.push_back(bytes(r));
    EXPECT_TRUE(order[c.mine[0].num[0]] == want)
        << "clerk " << c.mine[0].num[0] << ": records not in the order added";
  }
  std::vector<std::string> others;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path() != data && !(linked && e.path() == link))
      others.push_back(e.path().filename().string());
  EXPECT_TRUE(others.empty()) << "left in the directory: " << others[0];
  const std::string where = dir + " (" + file_system_of(dir) + ")";
  fs::remove_all(dir);

  int done = 0, refused = 0;
  std::ostringstream s;
  int windows_copies = 0, linux_copies = 0;
  for (const auto& c : clerks) {
    windows_copies += c.windows_copies;
    linux_copies += c.linux_copies;
  }
  s << "stress: " << copies << " copies for " << seconds << " s in " << where
    << (linked ? ", emp.txt linked" : "") << ":";
  if (under_wine())
    s << " programs started: emp.exe " << windows_copies << ", Linux emp "
      << linux_copies << ";";
  for (int k = 0; k < kinds; ++k) {
    done += all.done[k];
    refused += all.refused[k];
    s << " " << kind_names[k] << " " << all.done[k];
    if (k <= imported) s << " (refused " << all.refused[k] << ")";
    s << ",";
  }
  const int lost =
      all.lost_seen + static_cast<int>(missing.size() + extra.size());
  char share[32];
  std::snprintf(share, sizeof share, "%.1f%%",
                all.confirmed ? 100.0 * all.written / all.confirmed : 100.0);
  s << " operations " << done << ", refused " << refused << ", lost " << lost
    << " (seen during the run " << all.lost_seen << ", records missing "
    << missing.size() << " and extra " << extra.size()
    << " at the end); confirmed deletes " << all.confirmed << ", written "
    << all.written << " (" << share << "), not offered " << all.not_offered
    << "; " << file.size() / size << " records at the end";
  std::cout << s.str() << "\n";
  RecordProperty("figures", s.str());

  EXPECT_EQ(refused, 0) << "no copy changes another's records";
  EXPECT_EQ(all.lost_seen, 0);
  for (const auto& c : clerks)
    EXPECT_GT(c.f.done[add] + c.f.done[modify] + c.f.done[dele], 0)
        << "a clerk that changed nothing";
}

INSTANTIATE_TEST_SUITE_P(each, stress, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) {
                           return p.param ? "linked" : "plain";
                         });

}  // namespace

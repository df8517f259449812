// Deleting one employee by name, after confirmation, pass after pass
// (choice 3).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <deque>
#include <iostream>
#include <map>
#include <random>
#include <thread>

#include "run_emp.h"
#include "session.h"

namespace {

using namespace emp_test;
using namespace emp_test::abcd;

// Which of a, b, c and d a record is, by its wages (its name may be
// another).
char letter_of(const rec& r) {
  for (auto [letter, of] : {std::pair{'a', a}, {'b', b}, {'c', c}, {'d', d}})
    if (r.basic == of.basic && r.post == of.post &&
        r.allowance == of.allowance && r.medical == of.medical &&
        r.fund == of.fund)
      return letter;
  return '?';
}

// The line of averages under a listing of these records, worked out by
// hand for each set of a, b, c and d a listing below shows, in any order:
// basic, post and medical to one decimal, allowance and fund cut toward
// zero.
std::string averages(const std::vector<rec>& rs) {
  static const std::map<std::string, std::string> by_hand = {
      {"a", "2000.0 800.0 300 100.0 200"},
      {"b", "3000.0 900.0 400 120.0 251"},
      {"c", "2500.0 700.0 355 90.0 150"},
      {"ab", "2500.0 850.0 350 110.0 225"},
      {"ac", "2250.0 750.0 327 95.0 175"},
      {"ad", "1900.0 700.0 250 85.0 145"},
      {"bc", "2750.0 800.0 377 105.0 200"},
      {"abc", "2500.0 800.0 351 103.3 200"},
      {"abd", "2266.7 766.7 300 96.7 180"},
      {"acd", "2100.0 700.0 285 86.7 146"},
      {"bcd", "2433.3 733.3 318 93.3 163"},
      {"bbc", "2833.3 833.3 385 110.0 217"},
      {"abbc", "2625.0 825.0 363 107.5 213"},
      {"abcd", "2325.0 750.0 313 95.0 172"},
  };
  std::string key;
  for (const rec& r : rs) key += letter_of(r);
  std::sort(key.begin(), key.end());
  auto it = by_hand.find(key);
  EXPECT_NE(it, by_hand.end()) << "no averages worked out for " << key;
  return gbk("各项的平均工资: ") + (it == by_hand.end() ? "?" : it->second) +
         "\n";
}

// What browsing prints for these records.
std::string listing(const std::vector<rec>& rs) {
  std::string s = h1 + "\n";
  if (rs.empty()) return s + gbk("没有职工记录\n");
  for (const rec& r : rs) s += listed(r);
  return s + averages(rs);
}

// A record offered for deletion, and the question after it.
std::string offer(const rec& r) {
  return gbk("他的原始记录:\n") + h1 + "\n" +
         row("\n    %-6s%-6s     %-8d     %-8d     %-8d     %-8d    %-8d    "
             "%-8d",
             r) +
         gbk("\n确定删除？确定按1，不删除按0\n");
}

// One pass: the file before, the records offered, whether one went, what
// the rewrite said, and the file after.
struct pass {
  std::vector<rec> before;
  std::vector<rec> offered;
  bool deleted;
  std::string said;
  std::vector<rec> after;
};
std::string dialogue(const pass& p) {
  std::string s =
      gbk("原来的职工信息:\n") + listing(p.before) + gbk("\n按姓名删除:\n");
  for (const rec& r : p.offered) s += offer(r);
  if (!p.deleted) s += gbk("\n查无此人!\n");
  return s + gbk("\n删除后的所有职工信息:\n") + p.said + listing(p.after) +
         go_on;
}

TEST(delete, the_middle_of_three) {
  outcome o = run_emp({.input = gbk("3 李四 1 0 8"), .file = bytes({a, b, c})});
  EXPECT_EQ(o.out, banner() + dialogue({{a, b, c}, {b}, true, "", {a, c}}) +
                       banner() + farewell);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.file, bytes({a, c}));
  EXPECT_EQ(o.file->size(), 88u);
  EXPECT_TRUE(o.others.empty()) << o.others[0];
}

// Files beside emp.txt whose names look like the program's own, an hour
// old, are the user's: no pass removes them, whether it deleted or not.
TEST(delete, files_beside_emp_txt_are_never_removed) {
  const std::vector<std::string> names{".emp.txt.202412", ".emp.txt.a1B2c3",
                                       ".emp.txt.backup"};
  auto leave = [&](const std::string& dir) {
    for (const auto& name : names) {
      std::string path = dir + "/" + name;
      int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(write(fd, "x", 1), 1);
      close(fd);
      timespec old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
      utimensat(AT_FDCWD, path.c_str(), old, 0);
    }
  };
  for (const char* input : {"3 李四 1 0 8", "3 赵六 0 8"}) {
    outcome o =
        run_emp({.input = gbk(input), .file = bytes({a, b}), .prepare = leave});
    EXPECT_EQ(o.status, 0) << input;
    std::sort(o.others.begin(), o.others.end());
    EXPECT_EQ(o.others, names) << input;
  }
}

TEST(delete, matches_are_offered_in_file_order_until_one_is_confirmed) {
  rec first = a, second = c, third = d;
  first.name = second.name = third.name = "赵六";
  const std::vector<rec> file{first, b, second, third};
  struct {
    std::string answers;
    std::vector<rec> offered;
    bool deleted;
    std::vector<rec> after;
  } cases[] = {
      {"1", {first}, true, {b, second, third}},
      {"0 1", {first, second}, true, {first, b, third}},
      {"0 0 1", {first, second, third}, true, {first, b, second}},
      // Only 1 confirms; any other number is a refusal.
      {"0 2 -1", {first, second, third}, false, file},
  };
  for (const auto& t : cases) {
    outcome o = run_emp(
        {.input = gbk("3 赵六 " + t.answers + " 0 8"), .file = bytes(file)});
    EXPECT_EQ(o.out, banner() +
                         dialogue({file, t.offered, t.deleted, "", t.after}) +
                         banner() + farewell)
        << t.answers;
    EXPECT_EQ(o.file, bytes(t.after)) << t.answers;
  }
}

TEST(delete, the_second_of_two_with_the_same_name) {
  rec twin = c;
  twin.name = b.name;
  outcome o =
      run_emp({.input = gbk("3 李四 0 1 0 8"), .file = bytes({a, b, twin})});
  EXPECT_EQ(o.out, banner() +
                       dialogue({{a, b, twin}, {b, twin}, true, "", {a, b}}) +
                       banner() + farewell);
  EXPECT_EQ(o.file, bytes({a, b}));
}

TEST(delete, a_name_not_in_the_file) {
  // The name is compared whole: no prefix, no number, no case folding.
  rec latin = c;
  latin.name = "Wang";
  for (const char* key : {"赵六", "李", "李四四", "2", "wang", "Wan"}) {
    outcome o = run_emp({.input = gbk(std::string("3 ") + key + " 0 8"),
                         .file = bytes({a, b, latin})});
    EXPECT_EQ(o.out,
              banner() +
                  dialogue({{a, b, latin}, {}, false, "", {a, b, latin}}) +
                  banner() + farewell)
        << key;
    EXPECT_EQ(o.file, bytes({a, b, latin})) << key;
  }
}

TEST(delete, the_only_record_leaves_an_empty_file) {
  outcome o = run_emp({.input = gbk("3 张三 1 0 8"), .file = bytes({a})});
  EXPECT_EQ(o.out, banner() + dialogue({{a}, {a}, true, "", {}}) + banner() +
                       farewell);
  EXPECT_EQ(o.file, "");
  EXPECT_TRUE(o.others.empty());
}

TEST(delete, an_empty_file) {
  outcome o = run_emp({.input = gbk("3 张三 0 8"), .file = ""});
  EXPECT_EQ(o.out,
            banner() + dialogue({{}, {}, false, "", {}}) + banner() + farewell);
  EXPECT_EQ(o.file, "");
}

TEST(delete, pass_after_pass) {
  outcome o = run_emp({.input = gbk("3 张三 1 1 王五 1 1 李四 1 0 8"),
                       .file = bytes({a, b, c})});
  EXPECT_EQ(o.out, banner() + dialogue({{a, b, c}, {a}, true, "", {b, c}}) +
                       dialogue({{b, c}, {c}, true, "", {b}}) +
                       dialogue({{b}, {b}, true, "", {}}) + banner() +
                       farewell);
  EXPECT_EQ(o.file, "");
  EXPECT_TRUE(o.others.empty());
}

// A token that is no number is asked again, the rest of its line gone.
TEST(delete, a_bad_answer_is_asked_again) {
  outcome o = run_emp({.input = gbk("3 赵六 x 1\n0 8"), .file = bytes({a})});
  std::string pass = dialogue({{a}, {}, false, "", {a}});
  ASSERT_TRUE(pass.ends_with(go_on));
  EXPECT_EQ(o.out, banner() + pass + bad_number + go_on + banner() + farewell);
  // At the confirmation: yes and 1.0 are asked again, then 1 deletes.
  const std::string sure = gbk("\n确定删除？确定按1，不删除按0\n");
  std::string asked = dialogue({{a}, {a}, true, "", {}});
  std::size_t at = asked.find(sure);
  ASSERT_NE(at, std::string::npos);
  asked.insert(at + sure.size(), bad_number + sure + bad_number + sure);
  outcome confirmed = run_emp(
      {.input = gbk("3 " + a.name + " yes 1\n1.0\n1 0 8"), .file = bytes({a})});
  EXPECT_EQ(confirmed.out, banner() + asked + banner() + farewell);
  EXPECT_EQ(confirmed.file, "");
}

TEST(delete, a_torn_tail_is_dropped_by_the_rewrite) {
  // 50 bytes hold one record; 92 hold two.
  struct {
    std::string file;
    std::vector<rec> records;
  } cases[] = {
      {bytes(a) + "torn!!", {a}},
      {bytes({a, b}) + "torn", {a, b}},
  };
  for (const auto& t : cases) {
    outcome o = run_emp({.input = gbk("3 赵六 0 8"), .file = t.file});
    EXPECT_EQ(o.out, banner() +
                         dialogue({t.records, {}, false, "", t.records}) +
                         banner() + farewell)
        << t.file.size();
    EXPECT_EQ(o.file, bytes(t.records)) << t.file.size();
  }
}

TEST(delete, end_of_input_leaves_the_file_as_the_last_pass_left_it) {
  struct {
    std::string input;
    std::string out;  // after the banner
    std::vector<rec> file;
  } cases[] = {
      {"3",
       gbk("原来的职工信息:\n") + listing({a, b}) + gbk("\n按姓名删除:\n"),
       {a, b}},
      {"3 李四",
       gbk("原来的职工信息:\n") + listing({a, b}) + gbk("\n按姓名删除:\n") +
           offer(b),
       {a, b}},
      {"3 李四 1", dialogue({{a, b}, {b}, true, "", {a}}), {a}},
  };
  for (const auto& t : cases) {
    outcome o = run_emp({.input = gbk(t.input), .file = bytes({a, b})});
    EXPECT_EQ(o.out, banner() + t.out + "\n") << t.input;
    EXPECT_EQ(o.status, 0) << t.input;
    EXPECT_EQ(o.file, bytes(t.file)) << t.input;
    EXPECT_TRUE(o.others.empty()) << t.input;
  }
}

TEST(delete, a_failed_rewrite_is_said_and_the_listing_shows_the_old_file) {
  EMP_NOT_ON_WINDOWS(emp_test::not_on_windows::file_size_limit);
  // The new file of 88 bytes may not grow past 50.
  outcome o = run_emp({.input = gbk("3 李四 1 0 8"),
                       .file = bytes({a, b, c}),
                       .fsize_limit = 50});
  EXPECT_EQ(o.out,
            banner() +
                dialogue({{a, b, c}, {b}, true, write_failed, {a, b, c}}) +
                banner() + farewell);
  EXPECT_EQ(o.file, bytes({a, b, c}));
  EXPECT_TRUE(o.others.empty()) << o.others[0];
}

// Makes a directory immutable for as long as it lives, where the file
// system and the privileges allow it: nothing can be made in it then, while
// the files in it can still be read and written.
class frozen {
 public:
  explicit frozen(const std::string& dir)
      : fd_(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (ioctl(fd_, FS_IOC_GETFLAGS, &flags_) != 0) return;
    int on = flags_ | FS_IMMUTABLE_FL;
    frozen_ = ioctl(fd_, FS_IOC_SETFLAGS, &on) == 0;
  }
  ~frozen() {
    if (frozen_) ioctl(fd_, FS_IOC_SETFLAGS, &flags_);
    close(fd_);
  }
  bool ok() const { return frozen_; }

 private:
  int fd_;
  int flags_ = 0;
  bool frozen_ = false;
};

// In a directory in which nothing can be made or removed no new file can
// replace emp.txt: the delete writes it in place.
TEST(delete, an_immutable_directory_does_not_stop_a_delete) {
  scratch dir;
  dir.put(bytes({a, b}));
  frozen ice(dir.path());
  if (!ice.ok()) GTEST_SKIP() << "cannot make a directory immutable here";
  session s(dir.path());
  s.send(gbk("3 李四 1 0 8"));
  EXPECT_EQ(s.finish(), 0);
  EXPECT_EQ(s.out(), banner() + dialogue({{a, b}, {b}, true, "", {a}}) +
                         banner() + farewell);
  EXPECT_EQ(dir.file(), bytes({a}));
}

// The file keeps its permission bits.
TEST(delete, the_rewritten_file_keeps_its_permissions) {
  EMP_NOT_ON_WINDOWS(emp_test::not_on_windows::permissions);
  scratch dir;
  dir.put(bytes({a, b}));
  std::string data = dir.path() + "/emp.txt";
  ASSERT_EQ(chmod(data.c_str(), 0640), 0);
  session s(dir.path());
  s.send(gbk("3 李四 1 0 8"));
  EXPECT_EQ(s.finish(), 0);
  struct stat st;
  ASSERT_EQ(stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(dir.file(), bytes({a}));
}

TEST(delete, the_text_is_shown_in_the_terminals_character_set) {
  EMP_NOT_ON_WINDOWS(emp_test::not_on_windows::locale);
  outcome o = run_emp(
      {.input = "3 李四 1 0 8", .file = bytes({a, b}), .locale = "C.UTF-8"});
  EXPECT_EQ(o.out, utf8(banner() + dialogue({{a, b}, {b}, true, "", {a}}) +
                        banner() + farewell));
  EXPECT_EQ(o.file, bytes({a}));
}

const std::string confirm = gbk("确定删除？确定按1，不删除按0\n");

// Another copy changes other records, before the search or while this one
// waits for the confirmation: the confirmed record goes from the file as
// it now is, the other's change stays, and the listing after shows both.
TEST(delete, a_change_of_other_records_meanwhile_is_kept) {
  const std::string key = gbk("按姓名删除:\n");
  struct {
    std::string other;  // the other copy's input
    std::vector<rec> after;
  } cases[] = {
      {"7 1 4 孙七 1800 600 200 70 90 0 8", {a, c, d}},  // appends
      {"3 王五 1 0 8", {a}},                             // deletes after it
      {"3 张三 1 0 8", {c}},                             // deletes before it
      {"4 3 4 孙七 1800 600 200 70 90 8", {a, d}},       // modifies another
  };
  for (const auto& t : cases) {
    for (bool at_confirm : {false, true}) {
      two_copies m(bytes({a, b, c}), at_confirm ? "3\n李四\n" : "3\n",
                   at_confirm ? confirm : key);
      m.other(t.other);
      std::string out = m.answer(at_confirm ? "1 0 8\n" : "李四 1 0 8\n");
      EXPECT_EQ(out, banner() + dialogue({{a, b, c}, {b}, true, "", t.after}) +
                         banner() + farewell)
          << t.other << (at_confirm ? " at the confirmation" : " at the key");
      EXPECT_EQ(m.dir.file(), bytes(t.after)) << t.other;
      EXPECT_TRUE(m.dir.others().empty()) << t.other;
    }
  }
}

// The confirmed record itself was modified or deleted by the other copy
// while this one waited for the confirmation: nothing is written.
TEST(delete, a_confirmed_record_changed_or_gone_meanwhile_is_refused) {
  struct {
    std::string other;
    std::vector<rec> after;
  } cases[] = {
      {"4 2 4 孙七 1800 600 200 70 90 8", {a, d, c}},  // modifies it
      {"3 李四 1 0 8", {a, c}},                        // deletes it
  };
  for (const auto& t : cases) {
    two_copies m(bytes({a, b, c}), "3\n李四\n", confirm);
    m.other(t.other);
    EXPECT_EQ(m.answer("1 0 8\n"),
              banner() + dialogue({{a, b, c}, {b}, true, changed, t.after}) +
                  banner() + farewell)
        << t.other;
    EXPECT_EQ(m.dir.file(), bytes(t.after)) << t.other;
  }
  // The first of two identical records, changed meanwhile: refused, though
  // the twin after it looks as it did.
  two_copies m(bytes({b, b, c}), "3\n李四\n", confirm);
  m.other("4 2 4 孙七 1800 600 200 70 90 8");
  EXPECT_EQ(m.answer("1 0 8\n"),
            banner() + dialogue({{b, b, c}, {b}, true, changed, {d, b, c}}) +
                banner() + farewell);
  EXPECT_EQ(m.dir.file(), bytes({d, b, c}));
}

// A pass that deleted nothing has nothing to write, whatever the other
// copy did meanwhile: no refusal line.
TEST(delete, a_pass_that_deleted_nothing_says_nothing_of_a_change) {
  {
    two_copies m(bytes({a, b, c}), "3\n", gbk("按姓名删除:\n"));
    m.other("7 1 4 孙七 1800 600 200 70 90 0 8");
    EXPECT_EQ(m.answer("赵六 0 8\n"),
              banner() + dialogue({{a, b, c}, {}, false, "", {a, b, c, d}}) +
                  banner() + farewell);
    EXPECT_EQ(m.dir.file(), bytes({a, b, c, d}));
  }
  {
    two_copies m(bytes({a, b, c}), "3\n李四\n", confirm);
    m.other("3 王五 1 0 8");
    EXPECT_EQ(m.answer("0 0 8\n"),
              banner() + dialogue({{a, b, c}, {b}, false, "", {a, b}}) +
                  banner() + farewell);
    EXPECT_EQ(m.dir.file(), bytes({a, b}));
  }
}

// Of two identical records, the confirmed one goes, also when another
// copy deleted a record before both while this one waited: the one at the
// same rank among the copies, not the first that looks the same.
TEST(delete, the_confirmed_one_of_identical_records_goes) {
  struct {
    bool second;  // the first copy is declined, the second confirmed
    std::vector<rec> after;
  } cases[] = {
      {false, {c, b}},
      {true, {b, c}},
  };
  for (const auto& t : cases) {
    two_copies m(bytes({a, b, c, b}), t.second ? "3\n李四\n0\n" : "3\n李四\n",
                 confirm);
    if (t.second) {
      EXPECT_TRUE(m.first.wait_for(confirm)) << utf8(m.first.out());
    }
    m.other("3 张三 1 0 8");
    std::vector<rec> offered(t.second ? 2 : 1, b);
    EXPECT_EQ(m.answer("1 0 8\n"),
              banner() + dialogue({{a, b, c, b}, offered, true, "", t.after}) +
                  banner() + farewell)
        << t.second;
    EXPECT_EQ(m.dir.file(), bytes(t.after)) << t.second;
  }
}

// Watches a directory: names made or renamed into it, and writes to files
// in it.
class watch {
 public:
  explicit watch(const std::string& dir)
      : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    inotify_add_watch(fd_, dir.c_str(), IN_CREATE | IN_MOVED_TO | IN_MODIFY);
  }
  ~watch() { close(fd_); }
  // Waits for an event of mask on name (any name when empty); the events
  // before it are used up. A write to an unnamed file in the directory
  // comes under a name of the kernel's, "#" and its inode number.
  bool wait(std::uint32_t mask, std::string_view name, int timeout_ms = 20000) {
    for (;;) {
      while (!seen_.empty()) {
        auto [m, n] = seen_.front();
        seen_.pop_front();
        if ((m & mask) && (name.empty() || n == name)) return true;
      }
      if (!read_events(timeout_ms)) return false;
    }
  }

 private:
  bool read_events(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    alignas(inotify_event) char buf[4096];
    ssize_t got = read(fd_, buf, sizeof buf);
    for (ssize_t at = 0; at < got;) {
      auto* e = reinterpret_cast<inotify_event*>(buf + at);
      if (e->len > 0) seen_.emplace_back(e->mask, e->name);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
    return got > 0;
  }
  int fd_;
  std::deque<std::pair<std::uint32_t, std::string>> seen_;
};

// A plain emp.txt, and one with a second hard link (staff.dat): a delete
// takes the same way for both, in place under the journal.
struct way {
  const char* name;
  bool linked;
};

class killed_delete : public testing::TestWithParam<way> {};

ino_t inode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// Deleting the first of many records, killed at random moments (SIGKILL
// and SIGTERM). Every record after it moves, in place: a SIGKILL may leave
// the journal beside emp.txt, which the next start (the statistics, which
// open the file) rolls back; then emp.txt is the old file or the new one,
// exactly. A SIGTERM waits for the move and leaves no journal. emp.txt
// stays the same file, its hard link with it, and after the next start no
// other name is left in the directory.
TEST_P(killed_delete, a_kill_at_any_moment_leaves_the_old_file_or_the_new) {
  using clock = std::chrono::steady_clock;
  const bool linked = GetParam().linked;
  const int n = 100000;
  std::string new_file;
  new_file.reserve(std::size_t(n) * 44);
  for (int i = 1; i < n; ++i)
    new_file += bytes(rec{.num = std::to_string(i % 10000),
                          .name = "n" + std::to_string(i),
                          .basic = i,
                          .raw = true});
  const std::string old_file =
      bytes(rec{.num = "0", .name = "n0", .raw = true}) + new_file;
  const std::string input = "3 n0 1 0 8\n";
  const std::vector<std::string> links =
      linked ? std::vector<std::string>{"staff.dat"}
             : std::vector<std::string>{};
  auto prepare = [&](const scratch& dir) {
    dir.put(old_file);
    if (linked) {
      ASSERT_EQ(link((dir.path() + "/emp.txt").c_str(),
                     (dir.path() + "/staff.dat").c_str()),
                0);
    }
  };
  // The names beside emp.txt but the links.
  auto strays = [&](const scratch& dir) {
    std::vector<std::string> names = dir.others();
    std::erase_if(names, [&](const std::string& name) {
      return std::find(links.begin(), links.end(), name) != links.end();
    });
    return names;
  };

  // Whole runs: when the first write comes (the journal's), and how long
  // the run goes on after it. The middle of three, since a flush to disk
  // now and then takes far longer.
  std::vector<clock::duration> starts, rests;
  for (int i = 0; i < 3; ++i) {
    scratch dir;
    prepare(dir);
    const ino_t was = inode_of(dir.path() + "/emp.txt");
    watch w(dir.path());
    auto begun = clock::now();
    session s(dir.path(), true);
    s.send(input);
    ASSERT_TRUE(w.wait(IN_MODIFY, ""));
    auto started = clock::now();
    EXPECT_EQ(s.finish(), 0);
    starts.push_back(started - begun);
    rests.push_back(clock::now() - started);
    ASSERT_TRUE(dir.file() == new_file);
    ASSERT_EQ(inode_of(dir.path() + "/emp.txt"), was) << "the same file";
    ASSERT_TRUE(strays(dir).empty()) << strays(dir)[0];
  }
  std::sort(starts.begin(), starts.end());
  std::sort(rests.begin(), rests.end());
  const clock::duration to_start = starts[1], to_end = rests[1];

  std::mt19937_64 random(std::random_device{}());
  auto within = [&](clock::duration span) {
    std::uniform_int_distribution<clock::rep> pick(0, span.count());
    return clock::duration(pick(random));
  };
  // Runs go on for some seconds, and at least eight.
  const auto budget = clock::now() + std::chrono::seconds(3);
  int olds = 0, news = 0, rolled_back = 0;
  for (int run = 0; run < 60 && (run < 8 || clock::now() < budget); ++run) {
    scratch dir;
    prepare(dir);
    const ino_t was = inode_of(dir.path() + "/emp.txt");
    watch w(dir.path());
    session s(dir.path(), true);
    s.send(input);
    // Most kills fall in the writes or just after them, some before.
    if (run % 4 == 0) {
      std::this_thread::sleep_for(within(to_start));
    } else {
      ASSERT_TRUE(w.wait(IN_MODIFY, ""));
      std::this_thread::sleep_for(within(to_end * 3 / 2));
    }
    int sig = run % 3 == 2 ? SIGTERM : SIGKILL;
    s.kill(sig);
    s.finish();
    // Under wine the signal ends the loader, and emp.exe, a process of its
    // own, a moment later: judge the folder once it has settled.
    for (int i = 0; under_wine() && i < 30; ++i) {
      auto before = std::make_pair(strays(dir), dir.file());
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (std::make_pair(strays(dir), dir.file()) == before) break;
    }
    if (!strays(dir).empty()) {
      // Wine ends emp.exe at once on a SIGTERM, as on a SIGKILL.
      if (!under_wine()) {
        EXPECT_EQ(sig, SIGKILL) << "run " << run << ": " << strays(dir)[0];
      }
      EXPECT_EQ(strays(dir), std::vector<std::string>{".emp.txt.journal"});
      ++rolled_back;
      session next(dir.path(), true);
      next.send("5 8");
      EXPECT_EQ(next.finish(), 0);
    }
    auto now = dir.file();
    ASSERT_TRUE(now);
    ASSERT_TRUE(now == old_file || now == new_file)
        << "run " << run << ": " << now->size() << " bytes";
    EXPECT_TRUE(strays(dir).empty()) << "run " << run << ": " << strays(dir)[0];
    EXPECT_EQ(inode_of(dir.path() + "/emp.txt"), was) << "run " << run;
    if (linked) {
      EXPECT_EQ(inode_of(dir.path() + "/staff.dat"), was)
          << "run " << run << ": the link stays";
    }
    if (now == new_file)
      ++news;
    else
      ++olds;
  }
  auto ms = [](clock::duration span) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
  };
  std::cout << GetParam().name << ": first write after " << ms(to_start)
            << " ms, then " << ms(to_end) << " ms to the end; kills: old file "
            << olds << " (a journal rolled back by the next start "
            << rolled_back << "), new file " << news << "\n";
}

INSTANTIATE_TEST_SUITE_P(each, killed_delete,
                         testing::Values(way{"plain", false},
                                         way{"linked", true}),
                         [](const auto& p) { return p.param.name; });

// A file far larger than the address space the program may use: the pass
// streams, so the delete still works (before, it held every record).
TEST(delete, a_file_larger_than_the_memory_it_may_use) {
  EMP_NOT_ON_WINDOWS(emp_test::not_on_windows::memory_limit);
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space, so "
                  "an address-space limit stops the program at its start";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space, so "
                  "an address-space limit stops the program at its start";
#endif
#endif
  const long long limit = 64ll << 20;
  const std::size_t copies = std::size_t(3 * limit / 44);
  std::string rest;
  rest.reserve(copies * 44);
  for (std::size_t i = 0; i < copies; ++i) rest += bytes(c);
  outcome o = run_emp({.input = gbk("3 李四 1 0 8"),
                       .file = bytes({a, b}) + rest,
                       .as_limit = limit,
                       .out_tail = 4096,
                       .timeout_seconds = 120});
  EXPECT_EQ(o.signal, 0);
  EXPECT_EQ(o.status, 0);
  std::string end = go_on + banner() + farewell;
  EXPECT_TRUE(o.out.ends_with(end)) << utf8(o.out);
  ASSERT_TRUE(o.file);
  EXPECT_EQ(o.file->size(), rest.size() + 44);
  EXPECT_TRUE(o.file->starts_with(bytes(a)) &&
              o.file->compare(44, std::string::npos, rest) == 0);
}

// An interrupt (Ctrl-C, SIGTERM) while a delete moves the records of a
// linked emp.txt in place waits until the move is done: the file is then
// the new one, never one with a record twice. The program ends by the
// signal all the same.
TEST(delete, an_interrupt_waits_for_a_move_in_place) {
  EMP_NOT_ON_WINDOWS(emp_test::not_on_windows::signals);
  const std::string old_file = workers(0, 1000000);
  const std::string new_file = old_file.substr(44);
  for (int sig : {SIGINT, SIGTERM}) {
    scratch dir;
    dir.put(old_file);
    const std::string data = dir.path() + "/emp.txt";
    ASSERT_EQ(link(data.c_str(), (dir.path() + "/staff.dat").c_str()), 0);
    watch w(dir.path());
    session s(dir.path(), true);
    s.send("3 w0 1 0 8\n");
    // The first write of the move: interrupt it there.
    ASSERT_TRUE(w.wait(IN_MODIFY, "emp.txt"));
    s.kill(sig);
    s.finish();
    EXPECT_EQ(s.signal(), sig);
    auto now = dir.file();
    ASSERT_TRUE(now);
    EXPECT_TRUE(*now == new_file)
        << sig << ": " << now->size() << " bytes, "
        << (one_record_twice(*now, new_file, true) ? "one record twice"
                                                   : "not the new file");
  }
}

}  // namespace

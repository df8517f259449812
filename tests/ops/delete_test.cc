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
#include <random>
#include <thread>

#include "run_emp.h"
#include "session.h"

namespace {

using namespace emp_test;

const std::string farewell = gbk("*******欢迎下次使用！*******");
const std::string h1 = gbk(
    "ID    姓名    基本工资   职务工资   津贴      医疗保险     公积金      "
    "总工资");
const std::string write_failed = gbk("文件读写错误!\n");
const std::string changed = gbk("emp.txt已被其他程序改动，这次改动没有写入\n");

std::int32_t wrap(std::int64_t v) { return static_cast<std::int32_t>(v); }

std::string row(const char* fmt, const rec& r) {
  std::string num = gbk(r.num), name = gbk(r.name);
  auto total = r.total.value_or(
      wrap(std::int64_t{r.basic} + r.post + r.allowance - r.medical - r.fund));
  char buf[256];
  std::snprintf(buf, sizeof buf, fmt, num.c_str(), name.c_str(), r.basic,
                r.post, r.allowance, r.medical, r.fund, total);
  return buf;
}

// What browsing prints for these records.
std::string listing(const std::vector<rec>& rs) {
  std::string s = h1 + "\n";
  if (rs.empty()) return s + gbk("没有职工记录\n");
  float basic = 0, post = 0, medical = 0;
  std::int32_t allowance = 0, fund = 0;
  for (const rec& r : rs) {
    s += row("%-6s%-6s   %-8d   %-8d   %-8d   %-8d    %-8d     %-8d\n", r);
    s += gbk("前3项工资之和 ") +
         std::to_string(r.basic + r.post + r.allowance) + "\n";
    basic += static_cast<float>(r.basic);
    post += static_cast<float>(r.post);
    medical += static_cast<float>(r.medical);
    allowance += r.allowance;
    fund += r.fund;
  }
  auto n = static_cast<std::int32_t>(rs.size());
  auto fn = static_cast<float>(n);
  char avg[256];
  std::snprintf(avg, sizeof avg, "%.1f %.1f %d %.1f %d\n", basic / fn,
                post / fn, allowance / n, medical / fn, fund / n);
  return s + gbk("各项的平均工资: ") + avg;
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
         gbk("\n继续删除按1，不再删除按0\n");
}

const rec a{"1", "张三", 2000, 800, 300, 100, 200};
const rec b{"2", "李四", 3000, 900, 400, 120, 251};
const rec c{"3", "王五", 2500, 700, 355, 90, 150};
const rec d{"4", "孙七", 1800, 600, 200, 70, 90};

TEST(deletion, the_middle_of_three) {
  outcome o = run_emp({.input = gbk("3 李四 1 0 8"), .file = bytes({a, b, c})});
  EXPECT_EQ(o.out, banner() + dialogue({{a, b, c}, {b}, true, "", {a, c}}) +
                       banner() + farewell);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.file, bytes({a, c}));
  EXPECT_EQ(o.file->size(), 88u);
  EXPECT_TRUE(o.others.empty()) << o.others[0];
}

TEST(deletion, new_files_left_by_a_killed_save_are_removed) {
  // What a save killed before its rename leaves, an hour old; and two files
  // that are not the program's own.
  auto leave = [](const std::string& dir) {
    for (const char* name : {".emp.txt.a1B2c3", ".emp.txt.bak", "notes.txt"}) {
      std::string path = dir + "/" + name;
      int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(write(fd, "x", 1), 1);
      close(fd);
      timespec old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
      utimensat(AT_FDCWD, path.c_str(), old, 0);
    }
  };
  outcome o = run_emp(
      {.input = gbk("3 李四 1 0 8"), .file = bytes({a, b}), .prepare = leave});
  EXPECT_EQ(o.file, bytes({a}));
  std::sort(o.others.begin(), o.others.end());
  EXPECT_EQ(o.others, (std::vector<std::string>{".emp.txt.bak", "notes.txt"}));
}

TEST(deletion, matches_are_offered_in_file_order_until_one_is_confirmed) {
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
      // Only 1 confirms; any other number or token is a refusal.
      {"0 2 yes", {first, second, third}, false, file},
      {"-1 1.0 0", {first, second, third}, false, file},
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

TEST(deletion, the_second_of_two_with_the_same_name) {
  rec twin = c;
  twin.name = b.name;
  outcome o =
      run_emp({.input = gbk("3 李四 0 1 0 8"), .file = bytes({a, b, twin})});
  EXPECT_EQ(o.out, banner() +
                       dialogue({{a, b, twin}, {b, twin}, true, "", {a, b}}) +
                       banner() + farewell);
  EXPECT_EQ(o.file, bytes({a, b}));
}

TEST(deletion, a_name_not_in_the_file) {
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

TEST(deletion, the_only_record_leaves_an_empty_file) {
  outcome o = run_emp({.input = gbk("3 张三 1 0 8"), .file = bytes({a})});
  EXPECT_EQ(o.out, banner() + dialogue({{a}, {a}, true, "", {}}) + banner() +
                       farewell);
  EXPECT_EQ(o.file, "");
  EXPECT_TRUE(o.others.empty());
}

TEST(deletion, an_empty_file) {
  outcome o = run_emp({.input = gbk("3 张三 0 8"), .file = ""});
  EXPECT_EQ(o.out,
            banner() + dialogue({{}, {}, false, "", {}}) + banner() + farewell);
  EXPECT_EQ(o.file, "");
}

TEST(deletion, pass_after_pass) {
  outcome o = run_emp({.input = gbk("3 张三 1 1 王五 1 1 李四 1 0 8"),
                       .file = bytes({a, b, c})});
  EXPECT_EQ(o.out, banner() + dialogue({{a, b, c}, {a}, true, "", {b, c}}) +
                       dialogue({{b, c}, {c}, true, "", {b}}) +
                       dialogue({{b}, {b}, true, "", {}}) + banner() +
                       farewell);
  EXPECT_EQ(o.file, "");
  EXPECT_TRUE(o.others.empty());
}

TEST(deletion, a_bad_answer_to_go_on_is_no) {
  outcome o = run_emp({.input = gbk("3 赵六 x 8"), .file = bytes({a})});
  EXPECT_EQ(o.out, banner() + dialogue({{a}, {}, false, "", {a}}) + banner() +
                       farewell);
}

TEST(deletion, a_torn_tail_is_dropped_by_the_rewrite) {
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

TEST(deletion, no_file_ends_with_status_zero) {
  outcome o = run_emp({.input = "3 x 1"});
  EXPECT_EQ(o.out, banner() + gbk("不能打开文件\n"));
  EXPECT_EQ(o.status, 0);
  EXPECT_FALSE(o.file);
  outcome dir = run_emp({.input = "3 x 1", .file_is_dir = true});
  EXPECT_EQ(dir.out, banner() + gbk("不能打开文件\n"));
  EXPECT_EQ(dir.status, 0);
}

TEST(deletion, end_of_input_leaves_the_file_as_the_last_pass_left_it) {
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

TEST(deletion, a_failed_rewrite_is_said_and_the_listing_shows_the_old_file) {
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

TEST(deletion, no_new_file_can_be_made_ends_with_status_zero) {
  scratch dir;
  dir.put(bytes({a, b}));
  frozen ice(dir.path());
  if (!ice.ok()) GTEST_SKIP() << "cannot make a directory immutable here";
  session s(dir.path());
  s.send(gbk("3 李四 1 0 8"));
  EXPECT_EQ(s.finish(), 0);
  EXPECT_EQ(s.out(), banner() + gbk("原来的职工信息:\n") + listing({a, b}) +
                         gbk("\n按姓名删除:\n") + offer(b) +
                         gbk("\n删除后的所有职工信息:\n错误！\n"));
  EXPECT_EQ(dir.file(), bytes({a, b}));
}

// A new file takes the permissions of the one it replaces.
TEST(deletion, the_rewritten_file_keeps_its_permissions) {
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

TEST(deletion, the_text_is_shown_in_the_terminals_character_set) {
  outcome o = run_emp(
      {.input = "3 李四 1 0 8", .file = bytes({a, b}), .locale = "C.UTF-8"});
  EXPECT_EQ(o.out, utf8(banner() + dialogue({{a, b}, {b}, true, "", {a}}) +
                        banner() + farewell));
  EXPECT_EQ(o.file, bytes({a}));
}

// Another copy of the program changes the file between this one's load and
// its rewrite: this one waits at the name when the other runs. Nothing of
// the other's work is lost, and this one says that it wrote nothing.
TEST(deletion, a_change_meanwhile_is_kept) {
  struct {
    std::string other;  // the other copy's input
    std::vector<rec> file;
  } cases[] = {
      {"7 1 4 孙七 1800 600 200 70 90 0 8", {a, b, c, d}},  // appends
      {"3 王五 1 0 8", {a, b}},                             // deletes
      {"4 3 4 孙七 1800 600 200 70 90 8", {a, b, d}},       // modifies
  };
  for (const auto& t : cases) {
    scratch dir;
    dir.put(bytes({a, b, c}));
    session first(dir.path());
    first.send("3\n");
    ASSERT_TRUE(first.wait_for(gbk("按姓名删除:\n"))) << t.other;
    session second(dir.path());
    second.send(gbk(t.other));
    EXPECT_EQ(second.finish(), 0) << t.other;
    first.send(gbk("李四 1 0 8\n"));
    EXPECT_EQ(first.finish(), 0);
    EXPECT_EQ(first.out(),
              banner() + dialogue({{a, b, c}, {b}, true, changed, t.file}) +
                  banner() + farewell)
        << t.other;
    EXPECT_EQ(dir.file(), bytes(t.file)) << t.other;
    EXPECT_TRUE(dir.others().empty()) << t.other;
  }
}

// Watches a directory for new names and names renamed into it.
class watch {
 public:
  explicit watch(const std::string& dir)
      : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    inotify_add_watch(fd_, dir.c_str(), IN_CREATE | IN_MOVED_TO);
  }
  ~watch() { close(fd_); }
  // Waits for an event of mask on a name that starts with prefix; the
  // events before it are used up.
  bool wait(std::uint32_t mask, std::string_view prefix) {
    for (;;) {
      while (!seen_.empty()) {
        auto [m, name] = seen_.front();
        seen_.pop_front();
        if ((m & mask) && name.starts_with(prefix)) return true;
      }
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20000) <= 0) return false;
      alignas(inotify_event) char buf[4096];
      ssize_t got = read(fd_, buf, sizeof buf);
      for (ssize_t at = 0; at < got;) {
        auto* e = reinterpret_cast<inotify_event*>(buf + at);
        if (e->len > 0) seen_.emplace_back(e->mask, e->name);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
  }

 private:
  int fd_;
  std::deque<std::pair<std::uint32_t, std::string>> seen_;
};

// Deleting the last of many records, killed at random moments: emp.txt is
// always the old file or the new one, whole. A kill that cannot be caught
// may leave the new file beside it under its temporary name; a SIGTERM
// leaves nothing.
TEST(deletion, a_kill_at_any_moment_leaves_the_old_file_or_the_new) {
  using clock = std::chrono::steady_clock;
  const std::size_t n = 100000;
  // Runs go on for some seconds, and at least eight.
  const auto budget = clock::now() + std::chrono::seconds(3);
  std::string new_file;
  new_file.reserve(n * 44);
  for (std::size_t i = 1; i < n; ++i) new_file += bytes(a);
  const std::string old_file = new_file + bytes(b);
  const std::string input = gbk("3 李四 1 0 8\n");
  auto temporary = [](const std::string& name) {
    const std::string stem = ".emp.txt.";
    return name.size() == stem.size() + 6 && name.starts_with(stem) &&
           std::all_of(name.begin() + 9, name.end(),
                       [](char ch) { return std::isalnum(ch) != 0; });
  };

  // Runs up to the rename: the new file, when the rewrite starts (its new
  // file appears) and how long it takes to the rename. The middle of three
  // runs, since a flush to disk now and then takes far longer.
  std::vector<clock::duration> starts, renames;
  for (int i = 0; i < 3; ++i) {
    scratch dir;
    dir.put(old_file);
    watch w(dir.path());
    auto begun = clock::now();
    session s(dir.path(), true);
    s.send(input);
    ASSERT_TRUE(w.wait(IN_CREATE, ".emp.txt."));
    auto started = clock::now();
    ASSERT_TRUE(w.wait(IN_MOVED_TO, "emp.txt"));
    starts.push_back(started - begun);
    renames.push_back(clock::now() - started);
    s.kill(SIGKILL);
    s.finish();
    ASSERT_TRUE(dir.file() == new_file);
    ASSERT_TRUE(dir.others().empty());
  }
  std::sort(starts.begin(), starts.end());
  std::sort(renames.begin(), renames.end());
  const clock::duration to_start = starts[1], to_rename = renames[1];

  std::mt19937_64 random(std::random_device{}());
  auto within = [&](clock::duration d) {
    std::uniform_int_distribution<clock::rep> pick(0, d.count());
    return clock::duration(pick(random));
  };
  int old_whole = 0, old_beside = 0, renewed = 0;
  for (int run = 0; run < 60 && (run < 8 || clock::now() < budget); ++run) {
    scratch dir;
    dir.put(old_file);
    watch w(dir.path());
    session s(dir.path(), true);
    s.send(input);
    // Most kills fall in the rewrite or just after it, some before it.
    if (run % 4 == 0) {
      std::this_thread::sleep_for(within(to_start));
    } else {
      ASSERT_TRUE(w.wait(IN_CREATE, ".emp.txt."));
      std::this_thread::sleep_for(within(to_rename * 3 / 2));
    }
    int sig = run % 3 == 2 ? SIGTERM : SIGKILL;
    s.kill(sig);
    s.finish();
    auto now = dir.file();
    ASSERT_TRUE(now == old_file || now == new_file)
        << "run " << run << ": " << (now ? now->size() : 0) << " bytes";
    auto others = dir.others();
    for (const auto& name : others) EXPECT_TRUE(temporary(name)) << name;
    if (sig == SIGTERM) {
      EXPECT_TRUE(others.empty()) << "run " << run << ": " << others[0];
    }
    if (now == new_file)
      ++renewed;
    else if (others.empty())
      ++old_whole;
    else
      ++old_beside;
  }
  auto ms = [](clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  };
  std::cout << "rewrite from " << ms(to_start) << " ms, " << ms(to_rename)
            << " ms to the rename; kills: old file " << old_whole
            << ", old file with the new one left beside it " << old_beside
            << ", new file " << renewed << "\n";
}

}  // namespace

// emp.txt as it is shared in real setups: another copy at work on it within
// one tick of a coarse clock, a file of another user's in a group's
// directory, a symbolic link and a hard link. A delete replaces a plain
// file by a new one with its owner, group and mode, and writes any other
// in place, the file that the name leads to: what another copy wrote
// meanwhile stays, and the file keeps its owner, group, mode and links.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "run_emp.h"
#include "session.h"

namespace {

namespace fs = std::filesystem;
using namespace emp_test;

const std::string after_delete = gbk("\n删除后的所有职工信息:\n");

using namespace emp_test::abcd;
const rec a2{"1", "张三", 2100, 810, 310, 110, 210};
const rec b2{"2", "李四", 3200, 920, 420, 140, 270};

// A whole dialogue of another copy, which must end normally and say
// nothing of a failure.
void other_copy(const std::string& dir, const std::string& input) {
  session s(dir);
  s.send(gbk(input));
  EXPECT_EQ(s.finish(), 0) << input;
  EXPECT_EQ(s.out().find(changed), std::string::npos) << utf8(s.out());
  EXPECT_EQ(s.out().find(write_failed), std::string::npos) << utf8(s.out());
}

timespec mtime_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mtim;
}

// The rows of a browse of these bytes: what a listing of the file as it
// now is shows.
std::string browsed(const std::string& file) {
  outcome o = run_emp({.input = "6 8", .file = file});
  std::string out = o.out.substr(banner().size());
  return out.substr(0, out.size() - banner().size() - farewell.size());
}

// A copy modifies records while another copy's delete waits at the name.
// The file time does not move between the load and the last modify (as on
// ramfs, and on tmpfs, ext4 and xfs before Linux 6.13, within one clock
// tick): the test sets the time back, so that size, inode and time of
// emp.txt are all as the delete found them.
TEST(shared_use, a_delete_keeps_a_modify_made_within_one_clock_tick) {
  scratch dir;
  const std::string data = dir.path() + "/emp.txt";
  dir.put(bytes({a, b, c}));
  other_copy(dir.path(), "4 1 1 张三 2100 810 310 110 210 8");
  session first(dir.path());
  first.send("3\n");
  ASSERT_TRUE(first.wait_for(gbk("按姓名删除:\n"))) << utf8(first.out());
  const timespec loaded = mtime_of(data);
  other_copy(dir.path(), "4 2 2 李四 3200 920 420 140 270 8");
  ASSERT_EQ(dir.file(), bytes({a2, b2, c}));
  const timespec times[2] = {{0, UTIME_OMIT}, loaded};
  ASSERT_EQ(utimensat(AT_FDCWD, data.c_str(), times, 0), 0);

  first.send(gbk("王五 1 0 8\n"));
  EXPECT_EQ(first.finish(), 0);
  EXPECT_EQ(dir.file(), bytes({a2, b2})) << "both modifies kept, 王五 gone";
  const std::string& out = first.out();
  EXPECT_EQ(out.find(changed), std::string::npos) << utf8(out);
  EXPECT_EQ(out.find(write_failed), std::string::npos) << utf8(out);
  // The listing after the delete shows the file as it now is.
  auto from = out.find(after_delete), to = out.find(go_on);
  ASSERT_NE(from, std::string::npos) << utf8(out);
  ASSERT_NE(to, std::string::npos) << utf8(out);
  from += after_delete.size();
  EXPECT_EQ(utf8(out.substr(from, to - from)), utf8(browsed(bytes({a2, b2}))));
  EXPECT_TRUE(dir.others().empty()) << dir.others()[0];
}

// The program run as uid and gid (no other groups) in dir, with input.
struct ran {
  std::string out;
  int status = -1;
};
ran run_as(const std::string& dir, const std::string& input, int uid, int gid) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return {};
  pid_t pid = launch({.env = {"LC_ALL=C"},
                      .in = in[0],
                      .out = out[1],
                      .dir = dir,
                      .before_exec = [=] {
                        return setgroups(0, nullptr) == 0 && setgid(gid) == 0 &&
                               setuid(uid) == 0;
                      }});
  close(in[0]);
  close(out[1]);
  // The input is small enough for the pipe.
  EXPECT_EQ(write(in[1], input.data(), input.size()),
            static_cast<ssize_t>(input.size()));
  close(in[1]);
  ran r;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    pollfd p{out[0], POLLIN, 0};
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      r.out += "[timed out]";
      break;
    }
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[65536];
    ssize_t got = read(out[0], buf, sizeof buf);
    if (got <= 0) break;
    r.out.append(buf, static_cast<std::size_t>(got));
  }
  close(out[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
  return r;
}

// Alice (2001) and Bob (2002) share group 50 and a directory; emp.txt is
// Alice's, and the group may write it. Bob deletes a record; then Alice
// adds one.
TEST(shared_use, a_delete_by_a_group_member_keeps_owner_group_and_mode) {
  EMP_NOT_ON_WINDOWS(not_on_windows::permissions);
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root, to give emp.txt to user 2001 and run the "
                    "program as users 2001 and 2002";
  scratch dir;
  const std::string data = dir.path() + "/emp.txt";
  dir.put(bytes({a, b, c}));
  ASSERT_EQ(chown(dir.path().c_str(), 0, 50), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0770), 0);
  ASSERT_EQ(chown(data.c_str(), 2001, 50), 0);
  ASSERT_EQ(chmod(data.c_str(), 0660), 0);

  ran bob = run_as(dir.path(), gbk("3 李四 1 0 8"), 2002, 50);
  EXPECT_EQ(bob.status, 0) << utf8(bob.out);
  EXPECT_EQ(bob.out.find(write_failed), std::string::npos) << utf8(bob.out);
  EXPECT_EQ(bob.out.find(gbk("错误！")), std::string::npos) << utf8(bob.out);
  struct stat st {};
  ASSERT_EQ(stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 2001u) << "owner";
  EXPECT_EQ(st.st_gid, 50u) << "group";
  EXPECT_EQ(st.st_mode & 07777, 0660u) << "mode";
  EXPECT_EQ(dir.file(), bytes({a, c}));

  ran alice = run_as(dir.path(), gbk(dialogue::add), 2001, 50);
  EXPECT_EQ(alice.status, 0) << utf8(alice.out);
  EXPECT_EQ(alice.out.find(gbk("不能打开emp文件")), std::string::npos)
      << utf8(alice.out);
  EXPECT_EQ(dir.file(), bytes({a, c, staff::zhao}));
  EXPECT_TRUE(dir.others().empty()) << dir.others()[0];
}

// emp.txt as a link: the delete writes the file the link leads to, and
// the links stay as they were. Every directory holds only what it held.
struct linked_case {
  std::string name;
  // Makes emp.txt in work and returns the path of the file it leads to.
  std::function<std::string(const std::string& root, const std::string& work)>
      make;
};

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(shared_use, a_delete_through_a_link_writes_the_linked_file) {
  const std::string before = bytes({a, b, c}), after = bytes({a, c});
  const linked_case cases[] = {
      {"symlink_in_the_same_directory",
       [&](const std::string&, const std::string& work) {
         write_file(work + "/staff.dat", before);
         EXPECT_EQ(symlink("staff.dat", (work + "/emp.txt").c_str()), 0);
         return work + "/staff.dat";
       }},
      {"symlink_to_a_sibling_directory",
       [&](const std::string& root, const std::string& work) {
         fs::create_directory(root + "/common");
         write_file(root + "/common/emp.txt", before);
         EXPECT_EQ(symlink("../common/emp.txt", (work + "/emp.txt").c_str()),
                   0);
         return root + "/common/emp.txt";
       }},
      {"hard_link_of_another_name",
       [&](const std::string&, const std::string& work) {
         write_file(work + "/staff.dat", before);
         EXPECT_EQ(
             link((work + "/staff.dat").c_str(), (work + "/emp.txt").c_str()),
             0);
         return work + "/staff.dat";
       }},
  };
  for (const auto& t : cases) {
    if (under_wine() && t.name.starts_with("symlink")) {
      std::cout << t.name
                << " skipped: wine shows emp.exe a Unix symbolic "
                   "link as the file itself, no reparse point\n";
      continue;
    }
    scratch root;
    const std::string work = root.path() + "/work";
    fs::create_directory(work);
    const std::string target = t.make(root.path(), work);
    const std::string data = work + "/emp.txt";
    struct stat was {};
    ASSERT_EQ(lstat(data.c_str(), &was), 0) << t.name;
    const auto work_names = names_in(work);
    const auto root_names = names_in(root.path());

    session s(work);
    s.send(gbk("3 李四 1 0 8"));
    EXPECT_EQ(s.finish(), 0) << t.name;
    EXPECT_EQ(s.out().find(write_failed), std::string::npos)
        << t.name << utf8(s.out());
    EXPECT_EQ(read_file(target), after) << t.name;
    EXPECT_EQ(read_file(data), after) << t.name;
    struct stat now {};
    ASSERT_EQ(lstat(data.c_str(), &now), 0) << t.name;
    EXPECT_EQ(S_ISLNK(now.st_mode), S_ISLNK(was.st_mode))
        << t.name << ": emp.txt is still what it was";
    EXPECT_EQ(now.st_ino, was.st_ino) << t.name << ": the same file";
    EXPECT_EQ(now.st_nlink, was.st_nlink) << t.name << ": links";
    struct stat linked {};
    ASSERT_EQ(stat(target.c_str(), &linked), 0) << t.name;
    EXPECT_EQ(linked.st_nlink, S_ISLNK(was.st_mode) ? 1u : 2u) << t.name;
    EXPECT_EQ(names_in(work), work_names) << t.name;
    EXPECT_EQ(names_in(root.path()), root_names) << t.name;
    if (fs::exists(root.path() + "/common")) {
      EXPECT_EQ(names_in(root.path() + "/common"),
                std::vector<std::string>{"emp.txt"})
          << t.name;
    }
  }
}

}  // namespace

namespace {

struct stat stat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st;
}

// A delete changes the file in place: emp.txt stays the very file it was,
// with its owner, group, mode and inode flags (chattr +S), and nothing is
// left beside it.
TEST(shared_use, a_delete_keeps_the_file_itself) {
  std::string before;
  for (int i = 0; i < 3000; ++i) before += bytes(c);
  before = bytes({a, b}) + before;
  const std::string after = bytes(a) + before.substr(88);
  scratch dir;
  dir.put(before);
  const std::string data = dir.path() + "/emp.txt";
  ASSERT_EQ(chmod(data.c_str(), 0604), 0);
  const bool flags =
      !under_wine() &&
      std::system(("chattr +S '" + data + "' 2>/dev/null").c_str()) == 0;
  const struct stat was = stat_of(data);

  session s(dir.path());
  s.send(gbk("3 李四 1 0 8"));
  EXPECT_EQ(s.finish(), 0);
  EXPECT_EQ(s.out().find(write_failed), std::string::npos) << utf8(s.out());

  EXPECT_TRUE(dir.file() == after);
  const struct stat now = stat_of(data);
  EXPECT_EQ(now.st_ino, was.st_ino) << "the same file";
  EXPECT_EQ(now.st_uid, was.st_uid);
  EXPECT_EQ(now.st_gid, was.st_gid);
  // POSIX permission bits, which a Windows file does not have.
  if (!under_wine()) {
    EXPECT_EQ(now.st_mode & 07777, 0604u);
  }
  EXPECT_EQ(now.st_nlink, 1u);
  if (flags) {
    EXPECT_EQ(
        std::system(("lsattr '" + data + "' | grep -q '^[^ ]*S'").c_str()), 0)
        << "chattr +S is kept";
  } else {
    std::cout << "no inode flags on this file system: chattr +S not tried\n";
  }
  EXPECT_TRUE(dir.others().empty()) << dir.others()[0];
}

// What a new file could not carry over keeps the delete in place: the
// same file, with its extended attributes, or its owner where the user
// deleting cannot give a file to another user. (Links: see
// a_delete_through_a_link_writes_the_linked_file.)
TEST(shared_use, what_a_new_file_cannot_carry_keeps_the_file_in_place) {
  EMP_NOT_ON_WINDOWS(
      "POSIX extended attributes, and owners for the program "
      "run as other user ids");
  const std::string before = bytes({a, b, c}), after = bytes({a, c});
  {
    scratch dir;
    dir.put(before);
    const std::string data = dir.path() + "/emp.txt";
    if (setxattr(data.c_str(), "user.note", "kept", 4, 0) != 0) {
      std::cout << "no user attributes here: that case is skipped\n";
    } else {
      const ino_t was = stat_of(data).st_ino;
      other_copy(dir.path(), "3 李四 1 0 8");
      EXPECT_TRUE(dir.file() == after);
      EXPECT_EQ(stat_of(data).st_ino, was) << "extended attributes";
      char value[16] = {};
      EXPECT_EQ(getxattr(data.c_str(), "user.note", value, sizeof value), 4);
      EXPECT_STREQ(value, "kept");
      EXPECT_TRUE(dir.others().empty()) << dir.others()[0];
    }
  }
  if (geteuid() != 0) {
    std::cout << "not root: the case of another user's file is skipped\n";
    return;
  }
  // Alice's file (2001:50, 0660), deleted from by Bob (2002:50).
  scratch dir;
  dir.put(before);
  const std::string data = dir.path() + "/emp.txt";
  ASSERT_EQ(chown(dir.path().c_str(), 0, 50), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0770), 0);
  ASSERT_EQ(chown(data.c_str(), 2001, 50), 0);
  ASSERT_EQ(chmod(data.c_str(), 0660), 0);
  const ino_t was = stat_of(data).st_ino;
  ran bob = run_as(dir.path(), gbk("3 李四 1 0 8"), 2002, 50);
  EXPECT_EQ(bob.status, 0) << utf8(bob.out);
  EXPECT_EQ(bob.out.find(write_failed), std::string::npos) << utf8(bob.out);
  EXPECT_TRUE(dir.file() == after);
  EXPECT_EQ(stat_of(data).st_ino, was) << "another user's file";
  EXPECT_TRUE(dir.others().empty()) << dir.others()[0];
}

// Root may give the new file the owner and group of the old one: another
// user's file keeps owner, group and mode, replaced or written in place.
TEST(shared_use, a_delete_by_root_keeps_another_users_owner_group_and_mode) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run as root";
  scratch dir;
  dir.put(bytes({a, b, c}));
  const std::string data = dir.path() + "/emp.txt";
  ASSERT_EQ(chown(data.c_str(), 2001, 50), 0);
  ASSERT_EQ(chmod(data.c_str(), 0640), 0);
  other_copy(dir.path(), "3 李四 1 0 8");
  EXPECT_TRUE(dir.file() == bytes({a, c}));
  const struct stat now = stat_of(data);
  EXPECT_EQ(now.st_uid, 2001u) << "owner";
  EXPECT_EQ(now.st_gid, 50u) << "group";
  EXPECT_EQ(now.st_mode & 07777, 0640u) << "mode";
  EXPECT_TRUE(dir.others().empty()) << dir.others()[0];
}

// A listing prints as it reads and holds no lock while it prints, for it
// reads a snapshot taken under a shared lock: made while another copy
// deletes in place again and again (emp.txt has a second link), it shows
// every row whole, never one torn between two records by a move half done.
// (That every record comes exactly once is the next test's.)
TEST(shared_use, a_listing_beside_deletes_in_place_shows_only_whole_rows) {
  constexpr int n = 1000, cycles = 2000, listings = 600;
  scratch dir;
  dir.put(workers(0, n));
  const std::string data = dir.path() + "/emp.txt";
  ASSERT_EQ(link(data.c_str(), (dir.path() + "/staff.dat").c_str()), 0);
  // The writer takes out the first record and appends one, cycle after
  // cycle, so that every delete moves the whole file.
  std::string cycle_input;
  for (int k = 0; k < cycles; ++k)
    cycle_input += "3 w" + std::to_string(k) + " 1 0 7 1 " +
                   workers_typed(n + k, n + k + 1) + "0\n";
  session writer(dir.path(), true);
  writer.send(cycle_input + "8\n");
  std::string reads;
  for (int i = 0; i < listings; ++i) reads += "6\n";
  session reader(dir.path());
  reader.send(reads + "8\n");
  // A bound for a hang only: emp.exe under wine on a busy machine needs
  // about a minute for the 2,000 cycles.
  EXPECT_EQ(reader.finish(240), 0);
  EXPECT_EQ(writer.finish(240), 0);

  std::set<std::string> rows;
  for (int i = 0; i < n + cycles; ++i) {
    std::string line = row(listing_row, worker(i));
    line.pop_back();
    rows.insert(line);
  }
  std::size_t seen = 0, torn = 0;
  const std::string& out = reader.out();
  for (std::size_t at = 0; at < out.size();) {
    std::size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    std::string_view line(out.data() + at, end - at);
    if (!line.empty() && line[0] >= '0' && line[0] <= '9') {
      ++seen;
      if (!rows.count(std::string(line))) {
        if (torn == 0) ADD_FAILURE() << "a torn row: " << line;
        ++torn;
      }
    }
    at = end + 1;
  }
  EXPECT_EQ(torn, 0u) << "of " << seen << " rows";
  EXPECT_GE(seen, std::size_t{listings} * (n - 1));
}

}  // namespace

namespace {

// How a reader beside the deletes runs: its output taken from a pipe 16 KB
// at a time with a pause between, as a slow reader takes it; or under
// strace, which makes each of its system calls slow, so that its scan,
// however short, spans other copies' moves, its output into a pipe or
// into a file (which never makes it wait).
enum class pace { slow_pipe, traced, traced_into_file };

// Runs the program in dir with args on input at pace; what it printed,
// and its exit status.
std::pair<std::string, int> run_through_pipe(
    const std::string& dir, const std::string& input,
    const std::vector<std::string>& args, pace how) {
  scratch aux;
  write_file(aux.path() + "/in", input);
  int p[2];
  if (pipe(p) != 0) return {"", -1};
  const bool slow = how == pace::slow_pipe;
  const bool into_file = how == pace::traced_into_file;
  std::vector<std::string> traced = {"-f",        "-qq", "-o",
                                     "/dev/null", "--",  program()};
  traced.insert(traced.end(), args.begin(), args.end());
  pid_t pid = launch(
      {.program = slow ? "" : "strace",
       .search_path = !slow,
       .args = slow ? args : traced,
       // LeakSanitizer cannot work under a tracer.
       .env = {"LC_ALL=C", "PATH=/usr/bin:/bin", "ASAN_OPTIONS=detect_leaks=0"},
       .out = into_file ? -1 : p[1],
       .in_file = aux.path() + "/in",
       .out_file = into_file ? aux.path() + "/out" : "",
       .dir = dir});
  close(p[1]);
  std::string out;
  char buf[16384];
  for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) {
    out.append(buf, static_cast<std::size_t>(n));
    if (slow) usleep(300);
  }
  close(p[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  if (into_file) out = read_file(aux.path() + "/out");
  return {out, WIFEXITED(st) ? WEXITSTATUS(st) : -1};
}

// How many times each name comes in a listing's rows (a row starts with
// its number, a digit, then its name) or in a CSV's (number, name, ...).
std::map<std::string, int> names_in(const std::string& out, bool csv) {
  std::map<std::string, int> names;
  for (std::size_t at = 0; at < out.size();) {
    std::size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(at, end - at);
    at = end + 1;
    if (line.empty() || line[0] < '0' || line[0] > '9') continue;
    std::string name;
    if (csv) {
      std::size_t comma = line.find(',');
      name = line.substr(comma + 1, line.find(',', comma + 1) - comma - 1);
    } else {
      std::istringstream words(line);
      words >> name >> name;
    }
    ++names[name];
  }
  return names;
}

}  // namespace

// Another copy deletes 60 victims at the front of the file, one by one,
// each delete moving every record after it, while listings, exports and
// checks run beside it, read by slow pipes. Each of them shows every
// record that was in the file all along exactly once (a victim at most
// once), whole, and a check finds no fault that is only the other copy's
// change. A listing that read each block under a lock of its own missed
// the record that a delete moved across its block boundary, and an export
// or a check without a lock met a move half done.
TEST(shared_use, a_listing_beside_deletes_shows_every_record_once) {
  // Fewer under wine, whose every start costs a tenth of a second.
  const int victims = under_wine() ? 40 : 300;
  constexpr int others = 30000;
  // In memory where the system has such a folder: without the flushes'
  // waits a delete spends its time moving records, which the readers
  // must then meet.
  scratch dir(fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp");
  std::vector<rec> staff;
  for (int i = 0; i < victims; ++i)
    staff.push_back({std::to_string(i), "v" + std::to_string(i), 1000 + i});
  for (int i = 0; i < others; ++i)
    staff.push_back({std::to_string(i % 10000), "k" + std::to_string(i), i});
  dir.put(bytes(staff));

  std::string deletes = "3 ";
  for (int i = 0; i < victims; ++i)
    deletes +=
        "v" + std::to_string(i) + (i + 1 < victims ? " 1 1 " : " 1 0 8\n");
  session deleter(dir.path(), true);
  deleter.send(gbk(deletes));

  std::atomic<int> listings{0};
  auto holds_each_once = [&](const std::string& out, bool csv,
                             const char* what) {
    int listing = ++listings;
    std::map<std::string, int> names = names_in(out, csv);
    int missed = 0, twice = 0;
    for (int i = 0; i < others; ++i) {
      auto it = names.find("k" + std::to_string(i));
      if (it == names.end())
        ++missed;
      else if (it->second > 1)
        ++twice;
    }
    for (int i = 0; i < victims; ++i) {
      auto it = names.find("v" + std::to_string(i));
      if (it != names.end() && it->second > 1) ++twice;
    }
    EXPECT_EQ(missed, 0) << what << " " << listing << " missed records";
    EXPECT_EQ(twice, 0) << what << " " << listing << " showed records twice";
    EXPECT_LE(names.size(), static_cast<std::size_t>(victims + others))
        << what << " showed a record no one wrote";
    return missed == 0 && twice == 0;
  };
  // Each kind of reader in a loop of its own beside the deletes, until
  // they are done (and once at least): a listing and an export read
  // slowly, which meet many deletes each; an export to a pipe, one to a
  // file and a check read at full speed, which meet many moves.
  std::atomic<bool> deleting{true};
  auto beside = [&deleting](std::function<bool()> once) {
    return std::thread([&deleting, once] {
      do
        if (!once()) return;
      while (deleting);
    });
  };
  std::vector<std::thread> readers;
  readers.push_back(beside([&] {
    auto [listed, st] =
        run_through_pipe(dir.path(), "6 8", {}, pace::slow_pipe);
    EXPECT_EQ(st, 0);
    return holds_each_once(listed, false, "browse") && st == 0;
  }));
  readers.push_back(beside([&] {
    auto [listed, st] =
        run_through_pipe(dir.path(), "6 8", {}, pace::traced_into_file);
    EXPECT_EQ(st, 0);
    return holds_each_once(listed, false, "browse into a file") && st == 0;
  }));
  for (pace how : {pace::slow_pipe, pace::traced, pace::traced, pace::traced})
    readers.push_back(beside([&, how] {
      auto [exported, st] =
          run_through_pipe(dir.path(), "", {"--export", "-"}, how);
      EXPECT_EQ(st, 0);
      return holds_each_once(exported, true, "export to a pipe") && st == 0;
    }));
  readers.push_back(beside([&] {
    auto [said, st] =
        run_through_pipe(dir.path(), "", {"--export", "x.csv"}, pace::traced);
    EXPECT_EQ(st, 0) << utf8(said);
    return holds_each_once(read_file(dir.path() + "/x.csv"), true,
                           "export to a file") &&
           st == 0;
  }));
  readers.push_back(beside([&] {
    auto [checked, st] =
        run_through_pipe(dir.path(), "", {"--check"}, pace::traced);
    EXPECT_EQ(st, 0) << utf8(checked);
    bool clean = checked.find(gbk("没有发现错误")) != std::string::npos;
    EXPECT_TRUE(clean) << utf8(checked);
    return clean && st == 0;
  }));
  EXPECT_EQ(deleter.finish(60), 0);
  deleting = false;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(dir.file(),
            bytes(std::vector<rec>(staff.begin() + victims, staff.end())));
}

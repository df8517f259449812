// A disk that is really full: the program runs in a directory that is a
// tmpfs of one or two pages, mounted in a mount namespace of its own, so a
// write that needs a new page fails with ENOSPC. Skipped where no such
// namespace can be made.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "run_emp.h"

namespace {

namespace fs = std::filesystem;
using namespace emp_test;

bool write_proc(const char* path, const std::string& text) {
  int fd = open(path, O_WRONLY);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
  close(fd);
  return ok;
}

// A mount namespace of this process's own, with nothing shared back.
bool own_mounts() {
  if (geteuid() == 0) {
    if (unshare(CLONE_NEWNS) != 0) return false;
  } else {
    uid_t uid = geteuid();
    gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 ||
        !write_proc("/proc/self/setgroups", "deny") ||
        !write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      return false;
  }
  return mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

struct full_outcome {
  bool mounted = false;
  std::string out;
  int status = -1;
  std::string file;
  std::vector<std::string> others;
};

// Where a batch too big for memory may wait: $TMPDIR, a folder beside the
// disk, of its own size when temp_size is set. (/tmp stays as it is: the
// program under test may live there.)
struct temp_room {
  std::size_t temp_size = 0;
};

// Runs the program with input over start in a tmpfs of size bytes. The
// tmpfs lives only as long as its namespace, so a helper process mounts
// it, runs the program and copies what is left out beside it.
full_outcome run_full(const std::string& input, const std::string& start,
                      std::size_t size, temp_room temp = {}) {
  char tmpl[] = "/var/tmp/emp-full-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
  fs::path base = tmpl, disk = base / "disk", spill = base / "spill";
  fs::create_directory(disk);
  fs::create_directory(spill);
  write_file(base / "input", input);

  auto small = [](const fs::path& at, std::size_t bytes) {
    return mount("tmpfs", at.c_str(), "tmpfs", 0,
                 ("size=" + std::to_string(bytes)).c_str()) == 0;
  };
  pid_t helper = fork();
  if (helper == 0) {
    if (!own_mounts() || !small(disk, size) ||
        (temp.temp_size && !small(spill, temp.temp_size)))
      _exit(125);
    write_file(disk / "emp.txt", start);
    pid_t pid = launch({.env = {"LC_ALL=C", "TMPDIR=" + spill.string()},
                        .in_file = base / "input",
                        .out_file = base / "out",
                        .dir = disk});
    int st = 0;
    waitpid(pid, &st, 0);
    write_file(base / "after", read_file(disk / "emp.txt"));
    std::string others;
    for (const auto& e : fs::directory_iterator(disk))
      if (e.path().filename() != "emp.txt")
        others += e.path().filename().string() + "\n";
    for (const auto& e : fs::directory_iterator(spill))
      others += "spill/" + e.path().filename().string() + "\n";
    write_file(base / "others", others);
    _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 126);
  }
  int st = 0;
  waitpid(helper, &st, 0);
  full_outcome o;
  o.mounted = !(WIFEXITED(st) && WEXITSTATUS(st) == 125);
  if (o.mounted) {
    o.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    o.out = read_file(base / "out");
    o.file = read_file(base / "after");
    std::istringstream names(read_file(base / "others"));
    for (std::string n; std::getline(names, n);) o.others.push_back(n);
  }
  fs::remove_all(base);
  return o;
}

using namespace emp_test::staff;
const rec wang2{"3", "王五", 3100, 900, 400, 150, 250};

// n records, the last of them number 3, name 王五.
std::string records(int n) {
  std::string s;
  for (int i = 0; i < n - 1; ++i)
    s += bytes(rec{std::to_string(i % 1000 + 10), "某", i, 1, 2, 3, 4});
  return s + bytes(rec{"3", "王五", 3000, 900, 400, 150, 250});
}

struct full_case {
  std::string name;
  std::string input;
  int count;  // records in the start file
  std::size_t disk;
  bool fails;  // the write fails; else it goes through
  // emp.txt after the change, from the start file, when it goes through.
  std::string (*changed)(const std::string& start) = nullptr;
};

std::ostream& operator<<(std::ostream& os, const full_case& c) {
  return os << c.name;
}

class full_disk : public testing::TestWithParam<full_case> {};

// 93 records fill all but 4 bytes of a 4096-byte page: a record appended
// needs a second. Writing in place needs none: a modify, and a delete,
// whose new file finds no room, so it moves the records after the deleted
// one forward in the file instead.
const full_case full_cases[] = {
    {"enter", dialogue::enter, 93, 4096, true},
    {"add", dialogue::add, 93, 4096, true},
    {"delete", "3 王五 1 0 8", 93, 4096, false,
     [](const std::string& s) { return s.substr(0, s.size() - 44); }},
    {"delete_first", "3 某 1 0 8", 93, 4096, false,
     [](const std::string& s) { return s.substr(44); }},
    {"modify", dialogue::modify, 93, 4096, false,
     [](const std::string& s) {
       return s.substr(0, s.size() - 44) + bytes(wang2);
     }},
};

TEST_P(full_disk, write_fails_whole_or_goes_through) {
  const full_case& c = GetParam();
  // A full disk is Windows' fault too, but not this way of making one.
  if (under_wine())
    GTEST_SKIP() << "wine: the wineserver opens files for emp.exe outside "
                    "the test's mount namespace and never sees its tmpfs";
  std::string start = records(c.count);
  full_outcome o = run_full(gbk(c.input), start, c.disk);
  if (!o.mounted)
    GTEST_SKIP() << "cannot mount a small tmpfs in a namespace of its own "
                    "(no user or mount namespaces here)";
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out.find(write_failed) != std::string::npos, c.fails)
      << utf8(o.out);
  EXPECT_EQ(o.file, c.fails ? start : c.changed(start));
  EXPECT_TRUE(o.others.empty()) << o.others[0];
}

INSTANTIATE_TEST_SUITE_P(each, full_disk, testing::ValuesIn(full_cases),
                         [](const auto& p) { return p.param.name; });

// Without the full disk the same dialogues make their change: the cases
// above fail because of the disk, not because of the dialogue.
TEST(full_disk_control, roomy_disk_takes_every_change) {
  // A full disk is Windows' fault too, but not this way of making one.
  if (under_wine())
    GTEST_SKIP() << "wine: the wineserver opens files for emp.exe outside "
                    "the test's mount namespace and never sees its tmpfs";
  for (const full_case& c : full_cases) {
    std::string start = records(c.count);
    full_outcome o = run_full(gbk(c.input), start, 1 << 20);
    if (!o.mounted) GTEST_SKIP() << "cannot mount a small tmpfs";
    EXPECT_EQ(o.out.find(gbk("文件读写错误!")), std::string::npos) << c.name;
    EXPECT_NE(o.file, start) << c.name;
  }
}

// A batch too big to wait in memory waits in a temporary folder: on
// emp.txt's own disk only when no other takes it, so a disk that holds
// the batch once takes it.
TEST(full_disk_batch, waits_where_it_costs_the_disk_nothing) {
  if (under_wine())
    GTEST_SKIP() << "wine: the wineserver opens files for emp.exe outside "
                    "the test's mount namespace and never sees its tmpfs";
  constexpr int n = 15000;  // 660,000 bytes
  const std::string input =
      "1\n" + std::to_string(n) + "\n" + workers_typed(0, n) + "8\n";
  struct {
    const char* what;
    std::size_t disk;
    temp_room temp;
  } cases[] = {
      // The disk holds the batch once, not twice.
      {"$TMPDIR on another disk", 1 << 20, {}},
      // $TMPDIR fills on the way: what it holds moves on to /tmp, not to
      // the disk, which still holds the batch only once.
      {"$TMPDIR full", 1 << 20, {64 << 10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    full_outcome o = run_full(input, "", c.disk, c.temp);
    if (!o.mounted) GTEST_SKIP() << "cannot mount a small tmpfs";
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out.find(gbk("文件读写错误!")), std::string::npos);
    EXPECT_TRUE(o.file == workers(0, n)) << o.file.size() << " bytes";
    EXPECT_TRUE(o.others.empty()) << o.others[0];
  }
}

}  // namespace

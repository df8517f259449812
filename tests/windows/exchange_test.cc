// One emp.txt for both builds: a file that emp.exe writes, the emp of
// this build reads byte for byte, and the other way round. Each case
// states the file from the record layout, and compares the two programs'
// listings of it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "expect.h"
#include "run_emp.h"
#include "session.h"

namespace {

using namespace emp_test;

// Skips the running case unless the program under test is emp.exe.
#define NEEDS_EMP_EXE()                                              \
  do {                                                               \
    if (!under_wine())                                               \
      GTEST_SKIP() << "emp.exe is not under test: set EMP_EXE, and " \
                      "EMP_BINARY to tests/windows/wine-emp";        \
  } while (0)

using namespace emp_test::staff;
const rec smith{"20", "Smith", 1000, 500, 300, 50, 80};
const rec ouyang{"300", "欧阳明华", 3000, 900, 400, 150, 250};
const rec long_ascii{"1234", "abcdefghij", 1500, 600, 200, 60, 90};
const rec ouyang2{"300", "欧阳明华", 3100, 950, 410, 160, 260};

// Enters three, adds one, modifies one and deletes one: what the file
// then holds is {zhang, ouyang2, long_ascii}.
std::string day_of_work() {
  return gbk("1 3 " + as_typed(zhang) + as_typed(smith) + as_typed(ouyang) +
             "7 1 " + as_typed(long_ascii) + "0 4 300 " + as_typed(ouyang2) +
             "3 Smith 1 0 8");
}
const std::vector<rec> after_work = {zhang, ouyang2, long_ascii};

// The listing (choice 6) of file, by emp.exe or by the emp of this build.
outcome browse(const std::string& file, bool native) {
  return run_emp({.input = "6 8", .file = file, .native = native});
}

// Both list file, which holds rs, alike.
void same_listing(const std::string& file, const std::vector<rec>& rs) {
  outcome exe = browse(file, false), linux_emp = browse(file, true);
  EXPECT_EQ(exe.status, 0);
  EXPECT_EQ(linux_emp.status, 0);
  EXPECT_EQ(utf8(linux_emp.out), utf8(exe.out));
  // Each shows every record: its name is in the listing.
  for (const rec& r : rs)
    EXPECT_NE(linux_emp.out.find(gbk(r.name)), std::string::npos) << r.name;
  EXPECT_EQ(exe.file, file) << "a listing changes nothing";
  EXPECT_EQ(linux_emp.file, file) << "a listing changes nothing";
}

TEST(exchange, a_file_written_by_emp_exe_is_read_by_the_linux_emp) {
  NEEDS_EMP_EXE();
  outcome o = run_emp({.input = day_of_work()});
  EXPECT_EQ(o.status, 0) << utf8(o.out);
  ASSERT_TRUE(o.file);
  EXPECT_EQ(*o.file, bytes(after_work));
  EXPECT_TRUE(o.others.empty()) << "left behind: " << o.others[0];
  same_listing(*o.file, after_work);
  // The Linux emp changes it as it changes its own.
  outcome again =
      run_emp({.input = gbk("3 张三 1 0 8"), .file = *o.file, .native = true});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.file, bytes({ouyang2, long_ascii}));
}

TEST(exchange, a_file_written_by_the_linux_emp_is_read_by_emp_exe) {
  NEEDS_EMP_EXE();
  outcome o = run_emp({.input = day_of_work(), .native = true});
  EXPECT_EQ(o.status, 0) << utf8(o.out);
  ASSERT_TRUE(o.file);
  EXPECT_EQ(*o.file, bytes(after_work));
  same_listing(*o.file, after_work);
  // emp.exe changes it: a modify in place, a delete, an append.
  outcome changed = run_emp(
      {.input =
           gbk("4 1 " + as_typed(rec{"1", "张三", 2100, 800, 300, 100, 200}) +
               "3 abcdefghij 1 0 7 1 " + as_typed(smith) + "0 8"),
       .file = *o.file});
  EXPECT_EQ(changed.status, 0) << utf8(changed.out);
  const std::vector<rec> now = {rec{"1", "张三", 2100, 800, 300, 100, 200},
                                ouyang2, smith};
  EXPECT_EQ(changed.file, bytes(now));
  EXPECT_TRUE(changed.others.empty()) << "left behind: " << changed.others[0];
  same_listing(bytes(now), now);
}

// The Linux emp killed in the middle of a delete, its journal written and
// the records moved but not yet flushed (strace delivers the SIGKILL at its
// second fsync): emp.exe on the same folder rolls the delete back before
// it lists the file.
TEST(exchange, a_journal_the_linux_emp_left_is_rolled_back_by_emp_exe) {
  NEEDS_EMP_EXE();
  EMP_NEEDS_STRACE();
  const std::string before = bytes({zhang, smith, ouyang, long_ascii});
  outcome o = run_emp(
      {.input = "6 8", .file = before, .prepare = [](const std::string& dir) {
         write_file(dir + "/.input", gbk("3 Smith 1 0 8"));
         std::string cmd = "cd '" + dir +
                           "' && strace -f -qq -o /dev/null -e "
                           "inject=fsync:signal=SIGKILL:when=2 " +
                           EMP_BUILT_BINARY + " <.input >/dev/null 2>&1";
         EXPECT_NE(std::system(cmd.c_str()), 0) << "the kill came";
         EXPECT_TRUE(read_file(dir + "/" + journal_name).size() > 64)
             << "a journal left";
         unlink((dir + "/.input").c_str());
       }});
  EXPECT_EQ(o.status, 0) << utf8(o.out);
  EXPECT_TRUE(o.file == before);
  EXPECT_TRUE(o.others.empty()) << "left behind: " << o.others[0];
}

// A journal the Linux program left beside emp.txt, killed in the middle
// of deleting li, is found by emp.exe however the clerk spells the file's
// name: letter case, a drive-relative name. Its listing shows li again.
TEST(exchange, a_journal_is_found_by_every_spelling_of_the_name) {
  NEEDS_EMP_EXE();
  EMP_NEEDS_STRACE();
  const std::string three = bytes({zhang, li, wang});
  for (const char* name : {"EMP.TXT", "Z:emp.txt"}) {
    SCOPED_TRACE(name);
    outcome o =
        run_emp({.input = "6 8",
                 .args = {"-f", name},
                 .file = three,
                 .prepare = [](const std::string& dir) {
                   write_file(dir + "/.input", gbk("3 李四 1 0 8"));
                   std::string cmd =
                       "cd '" + dir +
                       "' && strace -f -qq -o /dev/null -e "
                       "inject=fsync:signal=SIGKILL:when=3 env LC_ALL=C " +
                       EMP_BUILT_BINARY + " <.input >/dev/null 2>&1";
                   EXPECT_NE(std::system(cmd.c_str()), 0) << "the kill came";
                   EXPECT_TRUE(read_file(dir + "/" + journal_name).size() > 64)
                       << "a journal left";
                   unlink((dir + "/.input").c_str());
                 }});
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(o.file == three) << o.file->size() << " bytes";
    EXPECT_TRUE(o.others.empty()) << "left behind: " << o.others[0];
    EXPECT_NE(o.out.find(gbk("李四")), std::string::npos);
  }
}

// The lock both programs take: one byte far past any data, LockFileEx on
// Windows, an open file description lock on Linux, which wine's server
// makes the same lock.
constexpr off_t lock_byte = off_t{1} << 62;

bool lock_byte_of(int fd, short type, bool wait) {
  struct flock l {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = lock_byte;
  l.l_len = 1;
  return fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &l) == 0;
}

// While the Linux program holds the lock (here the test, as it would),
// emp.exe's modify waits for it, and then writes.
TEST(one_lock, emp_exe_waits_for_the_linux_lock) {
  NEEDS_EMP_EXE();
  scratch dir;
  dir.put(bytes({zhang, smith}));
  int fd = open((dir.path() + "/emp.txt").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(lock_byte_of(fd, F_WRLCK, false));
  session s(dir.path());
  s.send(gbk("4 20 " + as_typed(ouyang) + "8"));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_TRUE(dir.file() == bytes({zhang, smith})) << "written under the lock";
  ASSERT_TRUE(lock_byte_of(fd, F_UNLCK, false));
  EXPECT_EQ(s.finish(), 0);
  close(fd);
  EXPECT_TRUE(dir.file() == bytes({zhang, ouyang}));
}

// While emp.exe changes the file, the Linux program finds the lock held,
// and would wait: seen by asking for it again and again during a delete
// that moves 300,000 records.
TEST(one_lock, the_linux_program_meets_emp_exes_lock) {
  NEEDS_EMP_EXE();
  scratch dir;
  dir.put(bytes(rec{"0", "first"}) + workers(0, 300000));
  int fd = open((dir.path() + "/emp.txt").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  session s(dir.path(), true);
  s.send("3 first 1 0 8");
  s.close_input();
  // Asked without taking it: a lock taken again and again would starve
  // emp.exe, which wine lets wait by trying again now and then.
  int held = 0, free = 0;
  while (!s.done()) {
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    l.l_start = lock_byte;
    l.l_len = 1;
    ASSERT_EQ(fcntl(fd, F_OFD_GETLK, &l), 0);
    ++(l.l_type == F_UNLCK ? free : held);
  }
  close(fd);
  EXPECT_EQ(s.finish(), 0);
  EXPECT_GT(held, 0) << "asked " << free << " times, never held";
  EXPECT_EQ(dir.file()->size(), 300000u * 44);
}

}  // namespace

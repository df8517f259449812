// What the clerk is told when the disk fails where a real one cannot be
// made to fail on demand: every write, every flush, every lock refused, a
// new file that cannot be given the name. The whole program runs in this
// process, its dialogue over files of the test's, on the file system in
// memory of store/fault_file.h; each case checks the output, the exit
// status and what emp.txt then holds, also after a power cut.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "expect.h"
#include "shell/args.h"
#include "shell/session.h"
#include "store/fault_file.h"

namespace {

using namespace emp_test;
namespace fake = emp_test::fake;

const std::string start = bytes({staff::zhang, staff::li, staff::wang});

const std::string enter = gbk(dialogue::enter);
const std::string add = gbk(dialogue::add);
const std::string modify = gbk(dialogue::modify);
const std::string dele = gbk(dialogue::dele);

struct disk_fault {
  const char* name;
  std::string input;
  fake::call fails;  // every call of the kind fails
  std::string says;  // in the output; empty: "文件读写错误!" is not
  int status;
  std::string file;  // emp.txt afterwards, and after a power cut
};

void PrintTo(const disk_fault& c, std::ostream* os) { *os << c.name; }

const disk_fault cases[] = {
    // A write or a flush that fails leaves the file as it was, and says so.
    {"enter_write", enter, fake::call::write, write_failed, 0, start},
    {"enter_sync", enter, fake::call::sync, write_failed, 0, start},
    {"add_write", add, fake::call::write, write_failed, 0, start},
    {"add_sync", add, fake::call::sync, write_failed, 0, start},
    {"modify_write", modify, fake::call::write, write_failed, 0, start},
    {"modify_sync", modify, fake::call::sync, write_failed, 0, start},
    {"delete_write", dele, fake::call::write, write_failed, 0, start},
    {"delete_sync", dele, fake::call::sync, write_failed, 0, start},
    // No lock to be had: a change is not made without it. The delete
    // cannot open the file for its change at all and ends as when it
    // cannot open it.
    {"enter_lock", enter, fake::call::lock, write_failed, 0, start},
    {"modify_lock", modify, fake::call::lock, write_failed, 0, start},
    {"delete_lock", dele, fake::call::lock, gbk("错误！\n"), 0, start},
    // No journal to be made (no new file in the directory): the change is
    // made all the same, in place.
    {"delete_no_journal", dele, fake::call::create, "", 0,
     bytes({staff::zhang, staff::wang})},
    {"modify_no_journal", modify, fake::call::create, "", 0,
     bytes({staff::zhang, staff::li,
            rec{"3", "王五", 3100, 900, 400, 150, 250}})},
};

std::string read_all(int fd) {
  std::string got;
  char buf[4096];
  ssize_t n;
  lseek(fd, 0, SEEK_SET);
  while ((n = read(fd, buf, sizeof buf)) > 0) got.append(buf, n);
  return got;
}

class disk_faults : public testing::TestWithParam<disk_fault> {};

TEST_P(disk_faults, tell_the_clerk_and_keep_the_file) {
  const disk_fault& c = GetParam();
  fake::reset();
  fake::put("emp.txt", start);
  fake::fail({c.fails, 1, fake::always});
  FILE* in = std::tmpfile();
  FILE* out = std::tmpfile();
  ASSERT_TRUE(in && out);
  ASSERT_EQ(write(fileno(in), c.input.data(), c.input.size()),
            static_cast<ssize_t>(c.input.size()));
  lseek(fileno(in), 0, SEEK_SET);
  int status = emp::session(fileno(in), fileno(out), std::nullopt);
  std::string said = read_all(fileno(out));
  std::fclose(in);
  std::fclose(out);

  EXPECT_EQ(status, c.status);
  if (c.says.empty()) {
    EXPECT_EQ(said.find(write_failed), std::string::npos) << utf8(said);
  } else {
    EXPECT_NE(said.find(c.says), std::string::npos) << utf8(said);
  }
  EXPECT_EQ(fake::open_handles(), 0);
  EXPECT_TRUE(fake::bytes("emp.txt") == c.file);
  fake::power_cut();
  EXPECT_TRUE(fake::bytes("emp.txt") == c.file) << "after a power cut";
}

INSTANTIATE_TEST_SUITE_P(each, disk_faults, testing::ValuesIn(cases),
                         [](const auto& p) { return p.param.name; });

// An export over yesterday's list that fails at any step (the hidden
// file not made, a write, the flush, the close, the rename) says so and
// leaves the list as it was, also after a power cut, with nothing beside
// it: the close is checked, and nothing is written after it.
TEST(export_faults, leave_the_old_list_as_it_was) {
  const std::string old_list = "7,old\r\n";
  // The rename fails once: the hidden file is then removed.
  const fake::fault faults[] = {
      {fake::call::create, 1, fake::always},
      {fake::call::write, 1, fake::always},
      {fake::call::write, 2, 1, true},
      {fake::call::sync, 1, fake::always},
      {fake::call::close, 1, fake::always},
      {fake::call::remove, 1, 1},
  };
  for (const fake::fault& f : faults) {
    SCOPED_TRACE(static_cast<int>(f.kind));
    fake::reset();
    fake::put("emp.txt", start);
    fake::put("out.csv", old_list);
    fake::fail(f);
    emp::asked a;
    a.what = emp::request::export_csv;
    a.csv = "out.csv";
    testing::internal::CaptureStderr();
    int status = emp::run_mode(a, std::nullopt);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, gbk("emp: 不能写入out.csv\n"));
    EXPECT_EQ(fake::open_handles(), 0);
    EXPECT_EQ(fake::bytes("out.csv"), old_list);
    EXPECT_EQ(fake::bytes(".out.csv.XXXXXX"), std::nullopt);
    fake::power_cut();
    EXPECT_EQ(fake::bytes("out.csv"), old_list) << "after a power cut";
    EXPECT_TRUE(fake::bytes("emp.txt") == start);
  }
}

}  // namespace

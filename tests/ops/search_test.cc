// Search by employee number (choice 2), search after search.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>

#include "run_emp.h"
#include "session.h"

namespace {

using namespace emp_test;

const std::string asked = gbk("要查询的职工号:");
const std::string nobody = gbk("\t查无此人\n");

// A found record as the C library prints the query's row format; texts are
// GBK, or stored bytes for a raw record.
std::string r3(const rec& r) {
  return row("%-6s %-6s %-8d %-8d %-8d %-8d %-8d %-8d\n", r);
}

using namespace emp_test::staff;

TEST(search, a_hit_shows_the_record_and_offers_another_search) {
  outcome o = run_emp({.input = "2 2 0 8", .file = bytes({zhang, li})});
  EXPECT_EQ(o.out, banner() + asked + h3 +
                       gbk("2      李四   1000     500      300      50       "
                           "80       1670    \n") +
                       again + banner() + farewell);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.file, bytes({zhang, li}));
}

TEST(search, a_miss_goes_back_to_the_menu_without_asking) {
  outcome o = run_emp({.input = "2 3 8", .file = bytes({zhang, li})});
  EXPECT_EQ(o.out, banner() + asked + nobody + banner() + farewell);
}

TEST(search, keys_match_whole_stored_numbers_byte_for_byte) {
  rec full{"12345", "full", 5, 0, 0, 0, 0};  // no zero byte in num
  full.raw = true;
  const std::vector<rec> file = {
      {"100", "hundred", 1, 0, 0, 0, 0},
      {"ABC", "upper", 2, 0, 0, 0, 0},
      {"7", "first", 3, 0, 0, 0, 0},
      {"7", "second", 4, 0, 0, 0, 0},
      full,
  };
  struct {
    const char* key;
    int found;  // index into file, or -1
  } cases[] = {
      {"100", 0}, {"10", -1}, {"1000", -1}, {"ABC", 1},   {"abc", -1},
      {"AB", -1}, {"7", 2},   {"12345", 4}, {"1234", -1}, {"123456", -1},
  };
  for (const auto& c : cases) {
    // Only a hit asks whether to go on.
    std::string input = std::string("2 ") + c.key + (c.found < 0 ? "" : " 0");
    outcome o = run_emp({.input = input + " 8", .file = bytes(file)});
    std::string shown = c.found < 0 ? nobody : h3 + r3(file[c.found]) + again;
    EXPECT_EQ(o.out, banner() + asked + shown + banner() + farewell) << c.key;
  }
}

TEST(search, the_last_record_is_found_and_a_torn_tail_is_not) {
  rec torn{"9", "torn", 9, 0, 0, 0, 0};
  std::string file = bytes({zhang, li}) + bytes(torn).substr(0, 43);
  outcome last = run_emp({.input = "2 2 0 8", .file = file});
  EXPECT_EQ(last.out,
            banner() + asked + h3 + r3(li) + again + banner() + farewell);
  outcome tail = run_emp({.input = "2 9 8", .file = file});
  EXPECT_EQ(tail.out, banner() + asked + nobody + banner() + farewell);
}

TEST(search, only_the_answer_one_asks_again) {
  std::string one = asked + h3 + r3(zhang) + again;
  // After 1 a second search; any other number is no.
  outcome yes = run_emp({.input = "2 1 1 2 0 8", .file = bytes({zhang, li})});
  EXPECT_EQ(yes.out,
            banner() + one + asked + h3 + r3(li) + again + banner() + farewell);
  for (const char* answer : {"0", "5", "-1"}) {
    outcome o = run_emp({.input = std::string("2 1 ") + answer + " 8",
                         .file = bytes({zhang, li})});
    EXPECT_EQ(o.out, banner() + one + banner() + farewell) << answer;
  }
  // A token that is no number is asked again, the rest of its line gone.
  for (const char* answer : {"01x", "x", "1.0"}) {
    outcome o = run_emp({.input = std::string("2 1 ") + answer + " 1 2\n0 8",
                         .file = bytes({zhang, li})});
    EXPECT_EQ(o.out, banner() + one + bad_number + again + banner() + farewell)
        << answer;
  }
}

TEST(search, many_searches_in_a_row_hold_no_more_open_files) {
  // Far more searches than the program may have files open: each pass must
  // have closed its file before the next one opens it. The limit is this
  // test process's own and is inherited by the program.
  rlimit was;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &was), 0);
  rlimit low = was;
  low.rlim_cur = 32;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  const int times = 1000;
  std::string input = "2";
  for (int i = 1; i < times; ++i) input += " 1 1";
  input += " 1 0 8";
  outcome o = run_emp({.input = input, .file = bytes({zhang})});
  setrlimit(RLIMIT_NOFILE, &was);
  std::string want = banner();
  for (int i = 0; i < times; ++i) want += asked + h3 + r3(zhang) + again;
  EXPECT_EQ(o.out, want + banner() + farewell);
  EXPECT_EQ(o.status, 0);
}

TEST(search, utf8_terminal_keys_are_matched_as_gbk) {
  EMP_NOT_ON_WINDOWS(emp_test::not_on_windows::locale);
  outcome o = run_emp({.input = "2 甲 0 8",
                       .file = bytes({zhang, rec{"甲", "王", 1, 2, 3, 4, 5}}),
                       .locale = "C.UTF-8"});
  EXPECT_EQ(o.out, utf8(banner()) + "要查询的职工号:" + utf8(h3) +
                       "甲     王     1        2        3        4        5  "
                       "      -3      \n" +
                       utf8(again) + utf8(banner()) +
                       "*******欢迎下次使用！*******");
}

TEST(search, a_found_text_that_is_not_gbk_keeps_its_row) {
  rec odd{"9", "\xff\xff", 1, 2, 3, 4, 5};
  odd.raw = true;
  EMP_NOT_ON_WINDOWS(emp_test::not_on_windows::locale);
  std::string row = r3(odd);
  outcome c = run_emp({.input = "2 9 0 8", .file = bytes({zhang, odd})});
  EXPECT_EQ(c.out, banner() + asked + h3 + row + again + banner() + farewell);

  std::string bad = "\xEF\xBF\xBD";  // U+FFFD
  row.replace(row.find("\xff\xff"), 2, bad + bad);
  outcome u = run_emp(
      {.input = "2 9 0 8", .file = bytes({zhang, odd}), .locale = "C.UTF-8"});
  EXPECT_EQ(u.out, utf8(banner()) + utf8(asked) + utf8(h3) + row + utf8(again) +
                       utf8(banner()) + "*******欢迎下次使用！*******");
}

// The search is in emp.txt as it is when the key is typed: another program
// may have put a new file under the name while the prompt waited.
TEST(search, emp_txt_is_searched_as_it_is_when_the_key_is_typed) {
  const rec wang{"3", "王五", 2500, 700, 350, 90, 150};
  scratch dir;
  dir.put(bytes({zhang, li}));
  session q(dir.path());
  q.send("2\n");
  ASSERT_TRUE(q.wait_for(asked)) << utf8(q.out());
  const std::string fresh = dir.path() + "/emp.txt.new";
  write_file(fresh, bytes({zhang, li, wang}));
  ASSERT_EQ(rename(fresh.c_str(), (dir.path() + "/emp.txt").c_str()), 0);
  q.send("3\n0\n8\n");
  EXPECT_EQ(q.finish(), 0);
  EXPECT_EQ(q.out(),
            banner() + asked + h3 + r3(wang) + again + banner() + farewell);
}

}  // namespace

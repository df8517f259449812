// Modifying one employee, found by number, in place (choice 4).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "run_emp.h"
#include "session.h"

namespace {

using namespace emp_test;

const std::string asked = gbk("要修改的ID:");
const std::string after = gbk(" 修改后:\n");

// The found record, and the listing after the change.
std::string r2a(const rec& r) {
  return row("%-6s  %-6s  %-8d  %-8d  %-8d  %-8d  %-8d  %-8d\n", r);
}
std::string listing(const std::vector<rec>& rs) {
  std::string s = after + h2;
  for (const rec& r : rs)
    s += row(" %-6s %-6s %-8d %-8d %-8d %-8d %-8d %-8d\n", r);
  return s;
}
std::string missed(const std::string& key) {
  return gbk("\t没有" + key + "职工号的职工\n");
}

using namespace emp_test::abcd;
// Typed as the replacement, and what it must become: total 1670, sum3 1800.
const std::string typed = "9 赵六 1000 500 300 50 80";
const rec zhao{"9", "赵六", 1000, 500, 300, 50, 80, 1670, 1800};

TEST(modify, the_second_of_three_in_place) {
  outcome o =
      run_emp({.input = gbk("4 2 " + typed + " 8"), .file = bytes({a, b, c})});
  EXPECT_EQ(o.out, banner() + asked + h2 + r2a(b) + h2 + listing({a, zhao, c}) +
                       banner() + farewell);
  EXPECT_EQ(o.status, 0);
  ASSERT_TRUE(o.file);
  ASSERT_EQ(o.file->size(), 132u);
  EXPECT_EQ(o.file->substr(0, 44), bytes(a));
  EXPECT_EQ(o.file->substr(88), bytes(c));
  EXPECT_EQ(o.file->substr(44, 44), bytes(zhao)) << "total 1670, sum3 1800";
  EXPECT_TRUE(o.others.empty());
}

TEST(modify, the_last_record_is_found_too) {
  outcome o = run_emp({.input = gbk("4 3\n9\n赵六\n1000\n500\n300\n50\n80\n8"),
                       .file = bytes({a, b, c})});
  EXPECT_EQ(o.out, banner() + asked + h2 + r2a(c) + h2 + listing({a, b, zhao}) +
                       banner() + farewell);
  EXPECT_EQ(o.file, bytes({a, b, zhao}));
}

TEST(modify, the_first_of_two_with_the_same_number) {
  rec twin = c;
  twin.num = "2";
  outcome o = run_emp(
      {.input = gbk("4 2 " + typed + " 8"), .file = bytes({a, b, twin})});
  EXPECT_EQ(o.file, bytes({a, zhao, twin}));
}

TEST(modify, a_key_that_matches_nothing) {
  rec hundred = a;
  hundred.num = "100";
  rec abc = a;
  abc.num = "ABC";
  struct {
    std::string key;
    std::string file;
  } cases[] = {
      {"7", bytes({a, b, c})},
      {"10", bytes({hundred})},
      {"abc", bytes({abc})},
      {"张三", bytes({a})},  // a name is no number
      {"1", ""},
      // The partial record at the end is no record.
      {"3", bytes({a, b}) + bytes(c).substr(0, 43)},
  };
  for (const auto& t : cases) {
    outcome o = run_emp({.input = gbk("4 " + t.key + " 8"), .file = t.file});
    EXPECT_EQ(o.out, banner() + asked + missed(t.key) + banner() + farewell)
        << t.key;
    EXPECT_EQ(o.file, t.file) << t.key;
  }
}

TEST(modify, the_key_is_shown_in_the_terminals_character_set) {
  EMP_NOT_ON_WINDOWS(emp_test::not_on_windows::locale);
  outcome o =
      run_emp({.input = "4 张三 8", .file = bytes({a}), .locale = "C.UTF-8"});
  EXPECT_EQ(o.out, utf8(banner() + asked) + "\t没有张三职工号的职工\n" +
                       utf8(banner() + farewell));
}

TEST(modify, a_new_number_is_found_under_it_only) {
  outcome o = run_emp({.input = gbk("4 2 " + typed + " 2 2 4 2 4 9 " +
                                    "2 李四 3000 900 400 120 251 8"),
                       .file = bytes({a, b, c})});
  // The query finds nothing under the old number either.
  EXPECT_EQ(o.out, banner() + asked + h2 + r2a(b) + h2 + listing({a, zhao, c}) +
                       banner() + gbk("要查询的职工号:\t查无此人\n") +
                       banner() + asked + missed("2") + banner() + asked + h2 +
                       r2a(zhao) + h2 + listing({a, b, c}) + banner() +
                       farewell);
  EXPECT_EQ(o.file, bytes({a, b, c}));
}

// A refused token takes the rest of its line with it, and the seven
// tokens are read again from the first: the clerk may type the one value
// again, or the whole line.
TEST(modify, a_refused_field_reads_the_record_again) {
  const std::string num_long = gbk("职工号最多4个字节，请重新输入\n");
  const std::string name_long = gbk("姓名最多10个字节，请重新输入\n");
  const std::string whole = "9 赵六 1000 500 300 50 80";
  struct {
    std::string typed;  // lines, with bad tokens among them
    std::string said;   // the messages, in turn
  } cases[] = {
      {"12345 赵六 1000 500 300 50 80\n" + whole, num_long},
      {"12345\n" + whole, num_long},
      {"9 张三李四王五 1000 500 300 50 80\n" + whole, name_long},
      {"9 赵六 1e3 500 300 50 80\n9 赵六 1000 x 300 50 80\n" + whole,
       bad_number + bad_number},
      {"9 赵六 1000 500 300 50 2147483648\n" + whole, bad_number},
      {"99999 9\n9 赵六赵六赵六赵六\n9 赵六 1000 500 300 50 八十 80\n" + whole,
       num_long + name_long + bad_number},
  };
  for (const auto& t : cases) {
    outcome o = run_emp(
        {.input = gbk("4 2\n" + t.typed + "\n8"), .file = bytes({a, b, c})});
    EXPECT_EQ(o.out, banner() + asked + h2 + r2a(b) + h2 + t.said +
                         listing({a, zhao, c}) + banner() + farewell)
        << t.typed;
    EXPECT_EQ(o.file, bytes({a, zhao, c})) << t.typed;
  }
}

// A replacement whose total or sum of the first three does not fit in 32
// bits, or whose text holds a control character, is read again.
TEST(modify, wages_whose_sums_do_not_fit_and_controls_are_read_again) {
  const std::string range = "超出范围（-2147483648到2147483647），请重新输入\n";
  outcome o = run_emp({.input = gbk("4 2\n9 赵六 2147483647 2147483647 0 0 0\n"
                                    "9 赵六 0 0 0 2147483647 2\n") +
                                "9 \x1b[2J 1000 500 300 50 80\n" +
                                gbk("9 赵六 1000 500 300 50 80\n8"),
                       .file = bytes({a, b, c})});
  EXPECT_EQ(o.out,
            banner() + asked + h2 + r2a(b) + h2 +
                gbk("前3项工资之和4294967294" + range + "总工资-2147483649" +
                    range + "输入含有控制字符，请重新输入\n") +
                listing({a, zhao, c}) + banner() + farewell);
  EXPECT_EQ(o.file, bytes({a, zhao, c}));
}

TEST(modify, text_that_gbk_lacks_is_asked_again) {
  EMP_NOT_ON_WINDOWS(emp_test::not_on_windows::locale);
  outcome o = run_emp({.input = "4 2 9 😀 1000 500 300 50 80\n"
                                "9 赵六 1000 500 300 50 80 8",
                       .file = bytes({a, b, c}),
                       .locale = "C.UTF-8"});
  EXPECT_EQ(o.out, utf8(banner() + asked + h2 + r2a(b) + h2) +
                       "输入含有无法用GBK表示的字符，请重新输入\n" +
                       utf8(listing({a, zhao, c}) + banner() + farewell));
  EXPECT_EQ(o.file, bytes({a, zhao, c}));
}

TEST(modify, fields_at_their_limits_fit) {
  outcome o =
      run_emp({.input = gbk("4 2 9999 张三李四王 -2147483648 2147483647 "
                            "0 1 -1 8"),
               .file = bytes({a, b, c})});
  EXPECT_EQ(
      o.file,
      bytes({a,
             rec{"9999", "张三李四王", -2147483647 - 1, 2147483647, 0, 1, -1},
             c}));
}

TEST(modify, end_of_input_before_the_seventh_token_changes_nothing) {
  const std::string tokens[] = {"9", "赵六", "1000", "500", "300", "50"};
  std::string input = "4 2";
  for (int given = 0; given <= 6; ++given) {
    if (given > 0) input += " " + tokens[given - 1];
    outcome o = run_emp({.input = gbk(input), .file = bytes({a, b, c})});
    EXPECT_EQ(o.out, banner() + asked + h2 + r2a(b) + h2 + "\n") << input;
    EXPECT_EQ(o.status, 0) << input;
    EXPECT_EQ(o.file, bytes({a, b, c})) << input;
  }
}

TEST(modify, a_failed_write_is_said_and_leaves_the_record_as_it_was) {
  EMP_NOT_ON_WINDOWS(emp_test::not_on_windows::file_size_limit);
  // A write beyond the size limit fails even inside the file: at 44 it
  // fails at once; at 60 and 87 its front goes and the rest fails.
  for (long long limit : {44, 60, 87}) {
    outcome o = run_emp({.input = gbk("4 2 " + typed + " 8"),
                         .file = bytes({a, b, c}),
                         .fsize_limit = limit});
    EXPECT_EQ(o.out, banner() + asked + h2 + r2a(b) + h2 + write_failed +
                         listing({a, b, c}) + banner() + farewell)
        << limit;
    EXPECT_EQ(o.file, bytes({a, b, c})) << limit;
  }
}

TEST(modify, a_torn_tail_stays_as_it_was) {
  std::string tail = bytes(a).substr(0, 10);
  outcome o = run_emp(
      {.input = gbk("4 2 " + typed + " 8"), .file = bytes({a, b}) + tail});
  EXPECT_EQ(o.out, banner() + asked + h2 + r2a(b) + h2 + listing({a, zhao}) +
                       banner() + farewell);
  EXPECT_EQ(o.file, bytes({a, zhao}) + tail);
}

// Another copy of the program changes the file between the search and the
// write: this one is at the line of seven tokens when the other runs, and
// then answers them with typed.
two_copies at_the_record(const std::string& file) {
  return two_copies(file, "4 2\n", h2 + r2a(b) + h2);
}
const std::string typed_then_leave = typed + " 8\n";

// Another copy changes the file while this one waits for the record
// typed. Nothing of the other's work is undone: the record typed goes
// where the record shown now is (a record earlier when the other deleted
// one before it), or, when the other changed or deleted that very record,
// nothing is written and the refusal line says so, even where an
// identical twin is left.
TEST(modify, another_copy_at_work_meanwhile) {
  struct {
    const char* what;
    std::vector<rec> start;
    std::string other;
    bool refused;
    std::vector<rec> after;
  } cases[] = {
      {"appends a record",
       {a, b, c},
       "7 1 4 孙七 1800 600 200 70 90 0 8",
       false,
       {a, zhao, c, d}},
      {"deletes a record after it",
       {a, b, c},
       "3 王五 1 0 8",
       false,
       {a, zhao}},
      {"deletes a record before it",
       {a, b, c},
       "3 张三 1 0 8",
       false,
       {zhao, c}},
      {"changes another record",
       {a, b, c},
       "4 3 4 孙七 1800 600 200 70 90 8",
       false,
       {a, zhao, d}},
      {"deletes it", {a, b, c}, "3 李四 1 0 8", true, {a, c}},
      {"changes it",
       {a, b, c},
       "4 2 4 孙七 1800 600 200 70 90 8",
       true,
       {a, d, c}},
      {"changes it, an identical twin after it",
       {b, b, c},
       "4 2 4 孙七 1800 600 200 70 90 8",
       true,
       {d, b, c}},
      {"deletes a record before it and its twin",
       {a, b, b},
       "3 张三 1 0 8",
       false,
       {zhao, b}},
  };
  for (const auto& t : cases) {
    two_copies m = at_the_record(bytes(t.start));
    m.other(t.other);
    EXPECT_EQ(m.answer(typed_then_leave),
              banner() + asked + h2 + r2a(b) + h2 + (t.refused ? changed : "") +
                  listing(t.after) + banner() + farewell)
        << t.what;
    EXPECT_EQ(m.dir.file(), bytes(t.after)) << t.what;
    EXPECT_TRUE(m.dir.others().empty()) << t.what;
  }
}

// The other copy's delete moves the records in place, in a plain file and
// in one with a second hard link: the file stays the same one, and the
// record typed goes where its record now is, which the listing then
// shows.
TEST(modify, a_delete_meanwhile_in_place_is_kept) {
  for (bool linked : {false, true}) {
    two_copies m = at_the_record(bytes({a, b, c}));
    const std::string data = m.dir.path() + "/emp.txt";
    if (linked) {
      ASSERT_EQ(link(data.c_str(), (m.dir.path() + "/staff.dat").c_str()), 0);
    }
    struct stat was {
    }, now{};
    ASSERT_EQ(stat(data.c_str(), &was), 0);
    m.other("3 张三 1 0 8");
    ASSERT_EQ(stat(data.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, was.st_ino) << "the same file";
    EXPECT_EQ(m.answer(typed_then_leave), banner() + asked + h2 + r2a(b) + h2 +
                                              listing({zhao, c}) + banner() +
                                              farewell)
        << linked;
    EXPECT_EQ(m.dir.file(), bytes({zhao, c})) << linked;
  }
}

// Another program puts a new emp.txt under the name while the clerk types
// (an editor, a restore): the record typed goes into that file, where the
// record is now.
TEST(modify, emp_txt_replaced_meanwhile_by_another_program) {
  struct {
    const char* what;
    std::vector<rec> meanwhile, after;
  } cases[] = {
      {"a copy", {a, b, c}, {a, zhao, c}},
      {"record 1 taken out", {b, c}, {zhao, c}},
  };
  for (const auto& t : cases) {
    two_copies m = at_the_record(bytes({a, b, c}));
    const std::string fresh = m.dir.path() + "/emp.txt.new";
    write_file(fresh, bytes(t.meanwhile));
    ASSERT_EQ(rename(fresh.c_str(), (m.dir.path() + "/emp.txt").c_str()), 0);
    EXPECT_EQ(m.answer(typed_then_leave), banner() + asked + h2 + r2a(b) + h2 +
                                              listing(t.after) + banner() +
                                              farewell)
        << t.what;
    EXPECT_EQ(m.dir.file(), bytes(t.after)) << t.what;
  }
}

TEST(modify, a_listing_held_up_by_the_terminal_holds_up_no_other_copy) {
  // The listing of many records fills the pipe of a terminal that nobody
  // reads, and stalls there after the write.
  std::string many;
  for (int i = 0; i < 5000; ++i) many += bytes(c);
  scratch dir;
  dir.put(bytes({a, b}) + many);
  session first(dir.path());
  first.send("4 2\n");
  ASSERT_TRUE(first.wait_for(h2 + r2a(b) + h2));
  first.send(gbk(typed + " 8\n"));
  for (int i = 0; i < 2000 && dir.file()->substr(44, 44) != bytes(zhao); ++i)
    usleep(5000);
  ASSERT_EQ(dir.file()->substr(44, 44), bytes(zhao));

  session second(dir.path());
  second.send(gbk("7 1 4 孙七 1800 600 200 70 90 0 8"));
  EXPECT_EQ(second.finish(10), 0) << "the append waited for the listing";
  EXPECT_EQ(first.finish(), 0);
  EXPECT_TRUE(dir.file() == bytes({a, zhao}) + many + bytes(d))
      << "the change and the appended record";
}

}  // namespace

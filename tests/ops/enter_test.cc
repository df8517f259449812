// Entering (choice 1) and appending (choice 7) employees.
#include <gtest/gtest.h>

#include "run_emp.h"

namespace {

using namespace emp_test;

// The prompts for one employee, i counting from 1.
std::string asked(int i) {
  return gbk("第" + std::to_string(i) +
             "个职工:\nID:姓名:基本工资:职务工资:津贴:医疗保险:公积金:");
}

using namespace emp_test::staff;
const std::string zhang_typed = "1 张三 2000 800 300 100 200\n";
const std::string li_typed = "2\n李四\n1000\n500\n300\n50\n80\n";

TEST(enter, creates_the_file_and_stores_the_derived_fields) {
  outcome o = run_emp({.input = gbk("1 2\n" + zhang_typed + li_typed + "8\n")});
  EXPECT_EQ(o.out, banner() + gbk("输入职工人数:") + asked(1) + asked(2) +
                       banner() + farewell);
  EXPECT_EQ(o.status, 0);
  ASSERT_TRUE(o.file);
  EXPECT_EQ(o.file->size(), 88u);
  EXPECT_EQ(*o.file, bytes({zhang, li}));
  // The record format's own example: total 2800, sum3 3100; and 1670, 1800.
  EXPECT_EQ(bytes(zhang),
            bytes(rec{"1", "张三", 2000, 800, 300, 100, 200, 2800, 3100}));
  EXPECT_EQ(bytes(li),
            bytes(rec{"2", "李四", 1000, 500, 300, 50, 80, 1670, 1800}));
}

TEST(enter, keeps_existing_records_and_appends_after_them) {
  outcome o =
      run_emp({.input = gbk("1 1 " + li_typed + "8"), .file = bytes({zhang})});
  EXPECT_EQ(o.file, bytes({zhang, li}));
}

TEST(enter, batch_of_zero_or_less_asks_for_nobody) {
  for (const char* k : {"0", "-4"}) {
    outcome o = run_emp({.input = std::string("1 ") + k + " 8"});
    EXPECT_EQ(o.out, banner() + gbk("输入职工人数:") + banner() + farewell);
    EXPECT_EQ(o.file, "") << "the file is created, and stays empty";
  }
}

TEST(enter, a_torn_tail_is_cut_before_appending) {
  std::string torn = bytes({zhang}) + "garbage";
  outcome o = run_emp({.input = gbk("1 1 " + li_typed + "8"), .file = torn});
  EXPECT_EQ(o.file, bytes({zhang, li}));
}

TEST(enter, an_unreadable_file_is_not_a_reason_to_lose_it) {
  // A directory stands in for a file that cannot be opened at all.
  outcome o = run_emp({.input = "1 1", .file_is_dir = true});
  EXPECT_EQ(o.out, banner() + cannot_create);
  EXPECT_EQ(o.status, 1);
}

TEST(add, two_batches_in_order_each_numbered_from_one) {
  outcome o =
      run_emp({.input = gbk("7 1 " + zhang_typed + "1 1 " + li_typed + "0 8")});
  std::string first = gbk("要追加的职工人数:");
  EXPECT_EQ(o.out, banner() + first + asked(1) + again + first + asked(1) +
                       again + banner() + farewell);
  EXPECT_EQ(o.file, bytes({zhang, li}));
}

TEST(add, zero_still_asks_whether_to_go_on) {
  outcome o = run_emp({.input = "7 0 5 8"});
  EXPECT_EQ(o.out, banner() + gbk("要追加的职工人数:继续请按1，不继续请按0\n") +
                       banner() + farewell);
  EXPECT_EQ(o.file, "");
}

// A token that is no number is asked again, the rest of its line gone;
// any number but 1 is no.
TEST(add, a_bad_answer_to_go_on_is_asked_again) {
  outcome o = run_emp({.input = "7 0 yes 1 0\n5 8"});
  EXPECT_EQ(o.out, banner() + gbk("要追加的职工人数:") + again + bad_number +
                       again + banner() + farewell);
  EXPECT_EQ(o.file, "");
}

// A refused field takes the rest of its line with it, and the employee is
// typed again from its number: each line here is the clerk's retyping of
// the whole employee after a mistake in it.
TEST(enter, a_refused_field_starts_the_employee_again) {
  const std::string fields = "ID:姓名:基本工资:职务工资:津贴:医疗保险:公积金:";
  outcome o = run_emp({.input = gbk("1 x 7\n1\n"
                                    "12345 张三 2000 800 300 100 200\n"
                                    "1 张三李四王五 2000 800 300 100 200\n"
                                    "1 张三 2000 800 3e2 100 200\n"
                                    "1 张三 2000 800 300 100 99999999999\n"
                                    "1 张三 2000 800 300 100 200\n8\n")});
  EXPECT_EQ(o.out, banner() + gbk("输入职工人数:") + bad_number +
                       gbk("输入职工人数:第1个职工:\nID:") +
                       gbk("职工号最多4个字节，请重新输入\nID:姓名:") +
                       gbk("姓名最多10个字节，请重新输入\n") +
                       gbk("ID:姓名:基本工资:职务工资:津贴:") + bad_number +
                       gbk(fields) + bad_number + gbk(fields) + banner() +
                       farewell);
  EXPECT_EQ(o.file, bytes({zhang}));
}

// Wages whose total, or sum of the first three, does not fit in 32 bits
// are refused like a bad token: the message, the rest of the line gone,
// and the employee typed again from its number.
TEST(enter, wages_whose_sums_do_not_fit_are_typed_again) {
  const std::string fields = "ID:姓名:基本工资:职务工资:津贴:医疗保险:公积金:";
  const std::string range = "超出范围（-2147483648到2147483647），请重新输入\n";
  outcome o = run_emp({.input = gbk("1 1\n"
                                    "1 张三 2147483647 1 0 0 0 junk\n"
                                    "1 张三 -2147483648 0 0 1 0\n"
                                    "1 张三 0 0 0 -2147483648 -2147483648\n"
                                    "1 张三 2000 800 300 100 200\n8\n")});
  EXPECT_EQ(o.out, banner() +
                       gbk("输入职工人数:第1个职工:\n" + fields +
                           "前3项工资之和2147483648" + range + fields +
                           "总工资-2147483649" + range + fields +
                           "总工资4294967296" + range + fields) +
                       banner() + farewell);
  EXPECT_EQ(o.file, bytes({zhang}));
}

// Control characters in a typed text are refused: stored, an escape
// sequence would hide or clear the screen of whoever lists the file.
TEST(enter, control_characters_in_a_text_are_typed_again) {
  const std::string refused = "输入含有控制字符，请重新输入\n";
  outcome o = run_emp({.input = "1 1\n1 A\x1b[8m 2000 800 300 100 200\n"
                                "\x1b[2J\n1 a\x7f 2000 800 300 100 200\n"
                                "\x01\n" +
                                gbk("1 张三 2000 800 300 100 200\n8\n")});
  EXPECT_EQ(o.out,
            banner() +
                gbk("输入职工人数:第1个职工:\nID:姓名:" + refused +
                    "ID:" + refused + "ID:姓名:" + refused + "ID:" + refused +
                    "ID:姓名:基本工资:职务工资:津贴:医疗保险:"
                    "公积金:") +
                banner() + farewell);
  EXPECT_EQ(o.file, bytes({zhang}));
}

// A number longer than a token is kept is refused, not read from its cut
// start: 4,096 zeros and then 5000 is no wage of 0.
TEST(enter, a_number_longer_than_a_token_is_refused) {
  outcome o = run_emp(
      {.input = gbk("1 1\n1 张三 " + std::string(4096, '0') +
                    "5000 800 300 100 200\n"
                    "1 张三 " +
                    std::string(4000, '0') + "2000 800 300 100 200\n8\n")});
  EXPECT_EQ(o.out, banner() +
                       gbk("输入职工人数:第1个职工:\nID:姓名:基本工资:") +
                       bad_number +
                       gbk("ID:姓名:基本工资:职务工资:津贴:医疗保险:公积金:") +
                       banner() + farewell);
  EXPECT_EQ(o.file, bytes({zhang}));
}

// An overlong form is not UTF-8: typed at a UTF-8 terminal it is refused,
// not stored as the character it would spell.
TEST(enter, an_overlong_utf8_form_is_refused) {
  EMP_NOT_ON_WINDOWS(emp_test::not_on_windows::locale);
  const std::string refused = "输入含有无法用GBK表示的字符，请重新输入\n";
  for (const std::string bad : {"\xC0\xAF", "\xE0\x80\xAF", "\xF0\x80\x80\xAF",
                                "\xC1\xBF", "\xE0\x9F\xBF", "\xED\xA0\x80"}) {
    outcome o = run_emp({.input = "1 1\n1 a" + bad +
                                  " 2000 800 300 100 200\n"
                                  "1 张三 2000 800 300 100 200\n8",
                         .locale = "C.UTF-8"});
    EXPECT_NE(o.out.find("ID:姓名:" + refused + "ID:姓名:基本工资:"),
              std::string::npos)
        << o.out;
    EXPECT_EQ(o.file, bytes({zhang}));
  }
}

TEST(enter, fields_at_their_limits_fit) {
  outcome o = run_emp({.input = gbk("1 1 9999 张三李四王 -1 -2 -3 -4 -5 8")});
  EXPECT_EQ(o.file, bytes({rec{"9999", "张三李四王", -1, -2, -3, -4, -5}}));
}

TEST(enter, end_of_input_keeps_whole_employees_only) {
  // The second employee stops after the name.
  outcome o = run_emp({.input = gbk("1 3 " + zhang_typed + "2 李四")});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.file, bytes({zhang}));
  EXPECT_EQ(o.out.back(), '\n');
}

// Batches around and far past the 1024 records a batch keeps in memory
// before it spills to a temporary file: whole, in order, after what the
// file held; cut by the end of input, exactly the employees typed whole.
struct big_batch {
  std::string name;
  std::string input;
  std::string file;  // emp.txt afterwards, after zhang
};

std::ostream& operator<<(std::ostream& os, const big_batch& b) {
  return os << b.name;
}

std::vector<big_batch> big_batches() {
  std::vector<big_batch> v;
  for (int k : {1023, 1024, 1025, 2048, 3000})
    v.push_back({"enter_" + std::to_string(k),
                 "1 " + std::to_string(k) + " " + workers_typed(0, k) + "8",
                 workers(0, k)});
  v.push_back({"enter_cut_after_2500",
               "1 3000 " + workers_typed(0, 2500) + "2500 w2500 1",
               workers(0, 2500)});
  v.push_back({"add_two_batches",
               "7 2100 " + workers_typed(0, 2100) + "1 1500 " +
                   workers_typed(2100, 3600) + "0 8",
               workers(0, 3600)});
  v.push_back({"add_cut_in_the_second",
               "7 1100 " + workers_typed(0, 1100) + "1 1100 " +
                   workers_typed(1100, 2150) + "2150",
               workers(0, 2150)});
  return v;
}

class big : public testing::TestWithParam<big_batch> {};

TEST_P(big, goes_in_whole_and_in_order) {
  const big_batch& b = GetParam();
  outcome o = run_emp({.input = b.input, .file = bytes({zhang})});
  EXPECT_EQ(o.status, 0);
  ASSERT_TRUE(o.file);
  EXPECT_EQ(o.file->size(), 44 + b.file.size());
  EXPECT_TRUE(*o.file == bytes({zhang}) + b.file);
  EXPECT_TRUE(o.others.empty()) << o.others.front();
}

INSTANTIATE_TEST_SUITE_P(each, big, testing::ValuesIn(big_batches()),
                         [](const auto& p) { return p.param.name; });

// The dialogue of a big batch is the one of a small one, prompt by prompt.
TEST(add, big_batch_prompts_each_employee_then_asks_to_go_on) {
  outcome o = run_emp({.input = "7 1500 " + workers_typed(0, 1500) + "0 8"});
  std::string want = banner() + gbk("要追加的职工人数:");
  for (int i = 1; i <= 1500; ++i) want += asked(i);
  want += again + banner() + farewell;
  EXPECT_TRUE(o.out == want)
      << "output of " << o.out.size() << " bytes, not " << want.size();
  EXPECT_TRUE(o.file == workers(0, 1500));
}

TEST(enter, a_failing_write_leaves_the_file_as_it_was) {
  EMP_NOT_ON_WINDOWS(emp_test::not_on_windows::file_size_limit);
  // The file may not grow past 50 bytes: the second record cannot be
  // written, and the batch goes as a whole.
  std::string before = bytes({zhang});
  outcome o = run_emp({.input = gbk("1 1 " + li_typed + "8"),
                       .file = before,
                       .fsize_limit = 50});
  EXPECT_EQ(o.out, banner() + gbk("输入职工人数:") + asked(1) + write_failed +
                       banner() + farewell);
  EXPECT_EQ(o.file, before);
}

TEST(enter, utf8_terminal_both_ways) {
  EMP_NOT_ON_WINDOWS(emp_test::not_on_windows::locale);
  outcome o = run_emp(
      {.input = "1 1 1 张三 2000 800 300 100 200 8", .locale = "C.UTF-8"});
  EXPECT_EQ(o.out, utf8(banner()) +
                       "输入职工人数:第1个职工:\nID:姓名:基本工资:职务工资:"
                       "津贴:医疗保险:公积金:" +
                       utf8(banner()) + "*******欢迎下次使用！*******");
  EXPECT_EQ(o.file, bytes({zhang}));
}

TEST(enter, utf8_text_that_gbk_lacks_is_asked_again) {
  EMP_NOT_ON_WINDOWS(emp_test::not_on_windows::locale);
  outcome o = run_emp({.input = "1 1\n1 \xff 2000 800 300 100 200\n"
                                "1 😀 2000 800 300 100 200\n"
                                "1 张三 2000 800 300 100 200\n8",
                       .locale = "C.UTF-8"});
  const std::string refused = "输入含有无法用GBK表示的字符，请重新输入\n";
  EXPECT_NE(o.out.find("ID:姓名:" + refused + "ID:姓名:" + refused +
                       "ID:姓名:基本工资:"),
            std::string::npos)
      << o.out;
  EXPECT_EQ(o.file, bytes({zhang}));
}

}  // namespace

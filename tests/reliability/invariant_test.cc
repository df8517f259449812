// The check that the input tables and the fuzz target rely on must catch
// each kind of damage it names.
#include "invariant.h"

#include <gtest/gtest.h>

#include "run_emp.h"

namespace {

using namespace emp_test;
using namespace emp_test::staff;

const std::string two = bytes({zhang, li});

// The text is turned into GBK here and passed as not UTF-8, as a GBK terminal would send it.
typed said(const std::string& utf8_text) {
  return tokens_of(gbk(utf8_text), false);
}

TEST(check_changes, allows_what_dialogues_do) {
  typed t = said(
      "1 1 4 赵六 1500 600 200 60 90 3 李四 1 4 1 4 赵六 1500 600 "
      "200 60 90");
  EXPECT_EQ(check_changes(two, two, t), "");
  EXPECT_EQ(check_changes(two, two + bytes(zhao), t), "");
  // li can go because its name, 李四, is among the tokens.
  EXPECT_EQ(check_changes(two, bytes(zhang), t), "");
  EXPECT_EQ(check_changes(two, bytes({zhao, li}), t), "") << "replaced";
  EXPECT_EQ(check_changes(two + "abc", two + "abc", t), "") << "tail kept";
  EXPECT_EQ(check_changes(two + "abc", two, t), "") << "tail dropped";
}

TEST(check_changes, catches_damage) {
  typed t = said("1 1 4 赵六 1500 600 200 60 90");
  std::string changed_byte = two;
  // Byte 20 lies in the first record, which then neither matches the old one nor is made of typed
  // tokens.
  changed_byte[20] ^= 1;
  EXPECT_NE(check_changes(two, changed_byte, t), "");
  EXPECT_NE(check_changes(two, two + bytes(zhao).substr(0, 20), t), "")
      << "a partial record";
  // zhang is the record missing here, while the tokens speak of li.
  EXPECT_NE(check_changes(two, bytes(li), said("2 李四 4")), "")
      << "deleted, neither name nor number typed";
  EXPECT_NE(check_changes(two, bytes({li, zhang}), t), "") << "reordered";
  // Each added record passes as typed, but two need 14 tokens and t has nine.
  EXPECT_NE(check_changes(two, two + bytes({zhao, zhao}), t), "")
      << "more records than typed";
  EXPECT_NE(check_changes(two, two + bytes(rec{"4", "赵六", 1500}), t), "")
      << "fields never typed";
  EXPECT_NE(check_changes(two,
                          two + bytes(rec{.num = "4",
                                          .name = "赵六",
                                          .basic = 1500,
                                          .post = 600,
                                          .allowance = 200,
                                          .medical = 60,
                                          .fund = 90,
                                          .total = 1}),
                          t),
            "")
      << "total not derived";
  std::string junk_after_zero = two + bytes(zhao);
  // The appended record starts at 88, after two of 44 bytes.
  junk_after_zero[88 + 3] = 'x';
  EXPECT_NE(check_changes(two, junk_after_zero, t), "");
  // Seven tokens are enough for zhao, so only the missing number of zhang stands in the way.
  EXPECT_NE(
      check_changes(two, bytes({zhao, li}), said("赵六 1500 600 200 60 90 4")),
      "")
      << "replaced, number not typed";
}

TEST(tokens_of, converts_utf8_and_drops_what_does_not_convert) {
  typed t = tokens_of("张三 \xff 12 -5 99999999999", true);
  // The byte \xff counts as a token but does not convert, so keys holds four; 99999999999 is a key
  // but too large for numbers.
  EXPECT_EQ(t.count, 5u);
  EXPECT_TRUE(t.texts.count(gbk("张三")));
  EXPECT_EQ(t.keys.size(), 4u);
  EXPECT_EQ(t.numbers, (std::set<std::int32_t>{12, -5}));
}

// The literal is split after the mark because a hex escape takes in every hex digit that follows,
// so \xBF and the 3 would run together.
TEST(tokens_of, reads_input_after_a_utf8_mark_as_utf8) {
  // A GBK terminal's input that a UTF-8 byte-order mark starts: the name
  // is the UTF-8 one, as the program takes it, and the mark no token.
  typed t = tokens_of(
      "\xEF\xBB\xBF"
      "3 李四",
      false);
  EXPECT_EQ(t.count, 2u);
  EXPECT_TRUE(t.texts.count(gbk("李四")));
  EXPECT_TRUE(t.numbers.count(3));
}

}  // namespace

// Wage statistics (choice 5): the shares of three bands of the stored sum
// of the first three items.
#include <gtest/gtest.h>

#include <cstdio>

#include "run_emp.h"

namespace {

using namespace emp_test;

// The three lines with their figures, as GBK.
std::string shares(const std::string& low, const std::string& middle,
                   const std::string& rest) {
  return gbk("前三项之和在0~2000元的占的百分之" + low +
             "\n前三项之和在2000~3000元的占的百分之" + middle +
             "\n前三项之和在3000元以上占的百分之" + rest + "\n");
}

// Records that differ only in their stored sum3.
std::string with_sums(const std::vector<std::int32_t>& sums) {
  std::vector<rec> rs;
  for (std::int32_t s : sums) rs.push_back({"1", "a", 1, 2, 3, 4, 5, 0, s});
  return bytes(rs);
}

TEST(count, bands_and_their_boundaries) {
  struct {
    std::vector<std::int32_t> sums;
    const char *low, *middle, *rest;
  } cases[] = {
      {{1800, 2000, 3000, 3500}, "25.0", "50.0", "25.0"},
      {{1500, 2500, 4000}, "33.3", "33.3", "33.3"},
      // 0 and below are in neither band, so in the last line.
      {{0, -50}, "0.0", "0.0", "100.0"},
      {{1, 1999, 2000, 3000, 3001}, "40.0", "40.0", "20.0"},
      {{-2147483647 - 1, 2147483647, 2001, 2999}, "0.0", "50.0", "50.0"},
      {{1999, 2000, 2000}, "33.3", "66.7", "0.0"},
  };
  for (const auto& c : cases) {
    outcome o = run_emp({.input = "5 8", .file = with_sums(c.sums)});
    EXPECT_EQ(o.out,
              banner() + shares(c.low, c.middle, c.rest) + banner() + farewell)
        << c.low << " " << c.middle << " " << c.rest;
    EXPECT_EQ(o.status, 0);
  }
}

TEST(count, uses_the_stored_sum_where_browse_uses_its_own) {
  // The items add up to 5000; the stored sum3 says 1500.
  outcome o =
      run_emp({.input = "5 6 8",
               .file = bytes(rec{"1", "a", 4000, 500, 500, 0, 0, 5000, 1500})});
  EXPECT_EQ(
      o.out,
      banner() + shares("100.0", "0.0", "0.0") + banner() +
          gbk("ID    姓名    基本工资   职务工资   津贴      医疗保险     "
              "公积金      总工资\n"
              "1     a        4000       500        500        0        "
              "   0            5000    \n"
              "前3项工资之和 5000\n"
              "各项的平均工资: 4000.0 500.0 500 0.0 0\n") +
          banner() + farewell);
}

TEST(count, the_empty_file_prints_not_a_number_and_goes_on) {
  // 0 / 0 in single precision, worked out at run time, printed by the C
  // library the way any not-a-number is.
  volatile float none = 0;
  float nan = 100 * none / none;
  char figure[32];
  std::snprintf(figure, sizeof figure, "%.1f", static_cast<double>(nan));
  outcome o = run_emp({.input = "5 8", .file = ""});
  EXPECT_EQ(o.out,
            banner() + shares(figure, figure, figure) + banner() + farewell);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.file, "");
}

TEST(count, a_trailing_partial_record_is_ignored) {
  // Counted, the torn record would halve the share.
  for (std::size_t tail : {1, 6, 43}) {
    outcome o = run_emp(
        {.input = "5 8",
         .file = with_sums({1500}) + with_sums({1500}).substr(0, tail)});
    EXPECT_EQ(o.out,
              banner() + shares("100.0", "0.0", "0.0") + banner() + farewell)
        << tail;
  }
}

TEST(count, utf8_terminal) {
  EMP_NOT_ON_WINDOWS(emp_test::not_on_windows::locale);
  outcome o = run_emp(
      {.input = "5 8", .file = with_sums({1500, 2500}), .locale = "C.UTF-8"});
  EXPECT_EQ(o.out, utf8(banner()) +
                       "前三项之和在0~2000元的占的百分之50.0\n"
                       "前三项之和在2000~3000元的占的百分之50.0\n"
                       "前三项之和在3000元以上占的百分之0.0\n" +
                       utf8(banner()) + "*******欢迎下次使用！*******");
}

}  // namespace

// Browsing (choice 6): every record with its sum of the first three items,
// then the line of averages.
#include <gtest/gtest.h>

#include <algorithm>

#include "run_emp.h"

namespace {

using namespace emp_test;

const std::string farewell = gbk("*******欢迎下次使用！*******");
// The header, gaps of 4, 4, 3, 3, 6, 5 and 6 spaces.
const std::string h1 =
    "ID    姓名    基本工资   职务工资   津贴      医疗保险     公积金      "
    "总工资\n";

// What "6 8" prints around a listing (UTF-8, as written here).
std::string browsed(const std::string& listing) {
  return banner() + gbk(h1 + listing) + banner() + farewell;
}

std::string sum_line(const std::string& sum) {
  return "前3项工资之和 " + sum + "\n";
}

std::string averages(const std::string& figures) {
  return "各项的平均工资: " + figures + "\n";
}

TEST(browse, one_record_with_its_sum_and_averages) {
  outcome o =
      run_emp({.input = "6 8",
               .file = bytes(rec{"1", "张三", 2000, 800, 300, 100, 200})});
  EXPECT_EQ(o.out,
            browsed("1     张三     2000       800        300        "
                    "100         200          2800    \n" +
                    sum_line("3100") + averages("2000.0 800.0 300 100.0 200")));
  EXPECT_EQ(o.status, 0);
}

}  // namespace

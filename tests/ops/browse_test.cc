// Browsing (choice 6): every record with its sum of the first three items,
// then the line of averages.
#include <gtest/gtest.h>

#include <algorithm>

#include "run_emp.h"

namespace {

using namespace emp_test;

// The header, gaps of 4, 4, 3, 3, 6, 5 and 6 spaces.
// The heading in UTF-8, for the cases that read it at a UTF-8 terminal.
const std::string heading = utf8(h1) + "\n";

// What "6 8" prints around a listing (UTF-8, as written here).
std::string browsed(const std::string& listing) {
  return banner() + gbk(heading + listing) + banner() + farewell;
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

TEST(browse, columns_pad_to_their_width_and_longer_values_push_right) {
  struct {
    rec r;
    std::string row;
  } cases[] = {
      // A 2-byte name gets 4 spaces, a 9-digit number none.
      {{"12", "王", 123456789, 800, 300, 100, 200},
       "12    王       123456789   800        300        100         200     "
       "     123457589\n"},
      // A 10-byte name and negative numbers.
      {{"9999", "张三李四王", -1, -2, -3, -4, -5},
       "9999  张三李四王   -1         -2         -3         -4          -5    "
       "       3       \n"},
      {{"7", "a", -2147483647 - 1, 0, 0, 0, 0, 2147483647},
       "7     a        -2147483648   0          0          0           0     "
       "       2147483647\n"},
  };
  for (const auto& c : cases) {
    outcome o = run_emp({.input = "6 8", .file = bytes(c.r)});
    std::string want = gbk(c.row);
    EXPECT_NE(o.out.find(gbk(heading) + want + gbk("前3项")), std::string::npos)
        << c.row << utf8(o.out);
  }
}

TEST(browse, averages_truncate_the_integer_items_toward_zero) {
  struct {
    std::vector<rec> rs;
    std::string figures;
  } cases[] = {
      {{{"1", "a", 3, 0, 3, 3, 3}, {"2", "b", 4, 1, 4, 4, 4}},
       "3.5 0.5 3 3.5 3"},
      // Toward zero: -3.5 is -3, not -4.
      {{{"1", "a", -3, 0, -3, -3, -3}, {"2", "b", -4, -1, -4, -4, -4}},
       "-3.5 -0.5 -3 -3.5 -3"},
      {{{"1", "a", 1, 1, 1, 1, 1},
        {"2", "b", 0, 0, 0, 0, 0},
        {"3", "c", 0, 0, 0, 0, 0}},
       "0.3 0.3 0 0.3 0"},
  };
  for (const auto& c : cases) {
    outcome o = run_emp({.input = "6 8", .file = bytes(c.rs)});
    EXPECT_NE(o.out.find(gbk(averages(c.figures)) + banner()),
              std::string::npos)
        << c.figures << "\n"
        << utf8(o.out);
  }
}

TEST(browse, prints_its_own_sum_and_the_stored_total) {
  // The stored sum3 (9999) is not shown, the stored total (7) is; the sum
  // of three wraps around in 32 bits.
  outcome o =
      run_emp({.input = "6 8",
               .file = bytes({rec{"1", "a", 1000, 500, 300, 50, 80, 7, 9999},
                              rec{"2", "b", 2147483647, 1, 0, 0, 0}})});
  EXPECT_EQ(o.out,
            browsed("1     a        1000       500        300        50      "
                    "    80           7       \n" +
                    sum_line("1800") +
                    "2     b        2147483647   1          0          0     "
                    "      0            -2147483648\n" +
                    sum_line("-2147483648") +
                    averages("1073742323.5 250.5 150 25.0 40")));
}

TEST(browse, the_empty_file_has_no_averages) {
  outcome o = run_emp({.input = "6 8", .file = ""});
  EXPECT_EQ(o.out, browsed("没有职工记录\n"));
  EXPECT_EQ(o.file, "");
}

TEST(browse, a_trailing_partial_record_is_ignored) {
  rec a{"1", "a", 2000, 800, 300, 100, 200};
  std::string one =
      "1     a        2000       800        300        100     "
      "    200          2800    \n" +
      sum_line("3100") + averages("2000.0 800.0 300 100.0 200");
  for (std::size_t tail : {1, 6, 43}) {
    std::string file = bytes(a) + bytes(a).substr(0, tail);
    outcome o = run_emp({.input = "6 8", .file = file});
    EXPECT_EQ(o.out, browsed(one)) << tail;
    EXPECT_EQ(o.file, file) << "browsing changes nothing";
  }
}

TEST(browse, six_six_on_one_line_browses_twice) {
  std::string listing = gbk(heading +
                            "1     a        1          2          3          "
                            "4           5            -3      \n" +
                            sum_line("6") + averages("1.0 2.0 3 4.0 5"));
  outcome o = run_emp(
      {.input = "6 6\n8\n", .file = bytes(rec{"1", "a", 1, 2, 3, 4, 5})});
  EXPECT_EQ(o.out,
            banner() + listing + banner() + listing + banner() + farewell);
}

TEST(browse, texts_without_a_zero_byte_end_at_their_field) {
  outcome o =
      run_emp({.input = "6 8",
               .file = bytes(raw(rec{"12345", "ABCDEFGHIJK", 1, 2, 3, 4, 5}))});
  EXPECT_EQ(o.out, browsed("12345 ABCDEFGHIJK   1          2          3     "
                           "     4           5            -3      \n" +
                           sum_line("6") + averages("1.0 2.0 3 4.0 5")));
}

TEST(browse, text_that_is_not_gbk_keeps_the_row_in_shape) {
  // Two bytes that start no GBK character, and a lead byte cut off by the
  // end of its field.
  std::string file = bytes({raw(rec{"1", "\xff\xff", 1, 2, 3, 4, 5}),
                            raw(rec{"2", "a\x81", 1, 2, 3, 4, 5})});
  const std::string tail =
      "   1          2          3          4           5            -3      "
      "\n" +
      sum_line("6");
  outcome c = run_emp({.input = "6 8", .file = file});
  EXPECT_EQ(c.out, banner() + gbk(heading) + "1     \xff\xff    " + gbk(tail) +
                       "2     a\x81    " + gbk(tail) +
                       gbk(averages("1.0 2.0 3 4.0 5")) + banner() + farewell);

  EMP_NOT_ON_WINDOWS(emp_test::not_on_windows::locale);
  outcome u = run_emp({.input = "6 8", .file = file, .locale = "C.UTF-8"});
  std::string bad = "\xEF\xBF\xBD";  // U+FFFD
  EXPECT_EQ(u.out, utf8(banner()) + heading + "1     " + bad + bad + "    " +
                       tail + "2     a" + bad + "    " + tail +
                       averages("1.0 2.0 3 4.0 5") + utf8(banner()) +
                       "*******欢迎下次使用！*******");
}

TEST(browse, utf8_terminal_keeps_the_gbk_widths) {
  EMP_NOT_ON_WINDOWS(emp_test::not_on_windows::locale);
  outcome o =
      run_emp({.input = "6 8",
               .file = bytes(rec{"1", "张三", 2000, 800, 300, 100, 200}),
               .locale = "C.UTF-8"});
  EXPECT_EQ(o.out, utf8(banner()) + heading +
                       "1     张三     2000       800        300        100    "
                       "     200          2800    \n" +
                       sum_line("3100") +
                       averages("2000.0 800.0 300 100.0 200") + utf8(banner()) +
                       "*******欢迎下次使用！*******");
}

TEST(browse, averages_stay_exact_past_single_precision) {
  // Single precision holds integers exactly only up to 2^24 = 16777216:
  // summed that way, two basics of 16777217 would average 16777216.0, and
  // 16777217 - 16777216 would come to 0. The integer items would overflow
  // 32 bits.
  outcome o = run_emp({.input = "6 8",
                       .file = bytes({rec{"1", "a", 16777217, 16777217,
                                          2147483647, 3, -2147483647 - 1},
                                      rec{"2", "b", 16777217, -16777216,
                                          2147483647, 4, -2147483647 - 1}})});
  EXPECT_NE(
      o.out.find(gbk(averages("16777217.0 0.5 2147483647 3.5 -2147483648")) +
                 banner()),
      std::string::npos)
      << utf8(o.out);
}

TEST(browse, a_million_records_average_exactly) {
  // Pairs average to x.5; summed in single precision, a million of them
  // would drift by thousands, and the integer items overflow 32 bits.
  const std::size_t n = 1000000;
  std::string pair =
      bytes({rec{"1", "a", 3000, 16777217, 2147483647, -7, -2147483647 - 1},
             rec{"2", "b", 3001, 16777217, 2147483646, -8, -2147483647}});
  std::string file;
  file.reserve(n * 44);
  for (std::size_t i = 0; i < n / 2; ++i) file += pair;
  outcome o = run_emp({.input = "6 8", .file = std::move(file)});
  // Banner, header, two lines per record, averages, banner.
  EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'),
            static_cast<std::ptrdiff_t>(11 + 1 + 2 * n + 1 + 11));
  std::string last =
      gbk(averages("3000.5 16777217.0 2147483646 -7.5 -2147483647")) +
      banner() + farewell;
  ASSERT_GE(o.out.size(), last.size());
  EXPECT_EQ(o.out.substr(o.out.size() - last.size()), last);
  EXPECT_EQ(o.status, 0);
}

}  // namespace

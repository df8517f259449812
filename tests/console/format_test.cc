#include "console/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "run_emp.h"

namespace emp {
namespace {

std::string f(std::string_view fmt, std::initializer_list<arg> args) {
  std::string out;
  format(out, fmt, args);
  return out;
}

TEST(format, pads_texts_and_numbers_to_their_widths) {
  EXPECT_EQ(f("%-6s|", {"ab"}), "ab    |");
  EXPECT_EQ(f("%-8d|", {std::int32_t{-42}}), "-42     |");
  EXPECT_EQ(f("[%d]", {std::int32_t{7}}), "[7]");
  EXPECT_EQ(f("%s%%", {"x"}), "x%");
}

TEST(format, widths_are_gbk_bytes) {
  // Two Chinese characters are 4 bytes: 2 spaces make 6.
  std::string name = emp_test::gbk("张三");
  EXPECT_EQ(f("%-6s|", {name}), name + "  |");
}

TEST(format, a_longer_value_pushes_the_row_right) {
  EXPECT_EQ(f("%-6s%-8d|", {"abcdefgh", std::int32_t{-2147483647 - 1}}),
            "abcdefgh-2147483648|");
}

TEST(format, reals_print_one_decimal_and_a_nan_with_its_sign) {
  // An empty file's share is 100 * 0 / 0 in single precision: the default
  // not-a-number, whose sign is set, printed "-nan" on every platform.
  volatile float zero = 0.0f;
  float nan = 100.0f * zero / zero;
  EXPECT_EQ(f("%.1f", {double(nan)}), "-nan");
  EXPECT_EQ(f("%.1f", {std::fabs(double(nan))}), "nan");
  EXPECT_EQ(f("%.1f %.1f", {HUGE_VAL, -HUGE_VAL}), "inf -inf");
  EXPECT_EQ(f("%.1f %.1f", {2000.0, 33.333333}), "2000.0 33.3");
}

TEST(format, agrees_with_printf_on_64_bit_integers) {
  for (long long v : {0LL, -1LL, 123456789012LL, -9223372036854775807LL - 1}) {
    char want[64];
    std::snprintf(want, sizeof want, "%-8lld|", v);
    EXPECT_EQ(f("%-8d|", {std::int64_t{v}}), want);
  }
}

}  // namespace
}  // namespace emp

#include "console/row.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

namespace emp {
namespace {

// The row in a buffer of exactly the bytes row_most allows, so that the
// sanitizer build catches a row that writes past them.
template <const row_format& f, class... A>
std::string row(const A&... args) {
  std::size_t n = row_most<f>(args...);
  auto buf = std::make_unique<char[]>(n);
  char* end = write_row<f>(buf.get(), args...);
  EXPECT_LE(end - buf.get(), static_cast<std::ptrdiff_t>(n));
  return std::string(buf.get(), end);
}

constexpr row_format listing = "%-6s%-6s   %-8d   %-8d\n";
constexpr row_format odd =
    "a lead of more than sixteen bytes %d, %5d|%3s|%%|%-3d\n";

const char* const texts[] = {"", "1", "9999", "abcdefghij",
                             "a text longer than any block of a row"};
const int numbers[] = {0,         7,     -1,      99,       999,
                       1000,      9999,  10000,   12345678, -1234567,
                       123456789, -9999, INT_MIN, INT_MAX};

TEST(row, writes_what_printf_writes) {
  for (const char* a : texts) {
    for (int x : numbers) {
      char want[256];
      std::snprintf(want, sizeof want, "%-6s%-6s   %-8d   %-8d\n", a, "ab", x,
                    -(x / 3));
      EXPECT_EQ(row<listing>(std::string_view(a), std::string_view("ab"), x,
                             -(x / 3)),
                want);
      std::snprintf(want, sizeof want,
                    "a lead of more than sixteen bytes %d, %5d|%3s|%%|%-3d\n",
                    x, x % 1000, a, x % 10);
      EXPECT_EQ(row<odd>(x, x % 1000, std::string_view(a), x % 10), want);
    }
  }
}

TEST(row, takes_64_bit_integers) {
  for (long long v : {0LL, -1LL, 123456789012LL, LLONG_MIN, LLONG_MAX}) {
    char want[64];
    std::snprintf(want, sizeof want, "%-6s%-6s   %-8lld   %-8lld\n", "", "", v,
                  -(v / 7));
    EXPECT_EQ(row<listing>(std::string_view(), std::string_view(),
                           std::int64_t{v}, std::int64_t{-(v / 7)}),
              want);
  }
}

// A stored field is its bytes up to the first zero byte, or all of them;
// what lies after the zero byte, or after the field, is never shown.
TEST(row, takes_stored_fields_as_texts) {
  const char* const fields[] = {"",          "1",          "9999",
                                "12345",     "abcdef",     "abcdefgh",
                                "abcdefghi", "abcdefghijk"};
  for (const char* a : fields) {
    for (const char* b : fields) {
      // Each field in 16 bytes, the bytes after its text neither zero nor
      // space.
      char num[16], name[16];
      std::memset(num, 'X', sizeof num);
      std::memset(name, 'Y', sizeof name);
      std::size_t a_len = std::min<std::size_t>(std::strlen(a), 5);
      std::size_t b_len = std::strlen(b);
      std::memcpy(num, a, a_len);
      if (a_len < 5) num[a_len] = '\0';
      std::memcpy(name, b, b_len);
      if (b_len < 11) name[b_len] = '\0';
      char want[256];
      std::snprintf(want, sizeof want, "%-6.*s%-6s   %-8d   %-8d\n",
                    static_cast<int>(a_len), a, b, 42, -(int)b_len);
      EXPECT_EQ(row<listing>(stored_text<5>{num}, stored_text<11>{name}, 42,
                             -static_cast<int>(b_len)),
                want)
          << a << "|" << b;
    }
  }
}

}  // namespace
}  // namespace emp

#include "store/record.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "run_emp.h"

namespace emp {
namespace {

using emp_test::bytes;
using emp_test::rec;

const unsigned char* u(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

TEST(record, decodes_every_field_at_its_offset) {
  std::string b = bytes(rec{"12", "ab", 2000, 800, 300, 100, 200});
  employee e = decode(u(b));
  EXPECT_EQ(text(e.num), "12");
  EXPECT_EQ(text(e.name), "ab");
  EXPECT_EQ(e.basic, 2000);
  EXPECT_EQ(e.post, 800);
  EXPECT_EQ(e.allowance, 300);
  EXPECT_EQ(e.medical, 100);
  EXPECT_EQ(e.fund, 200);
  EXPECT_EQ(e.total, 2800);
  EXPECT_EQ(e.sum3, 3100);
}

TEST(record, encodes_the_same_bytes_it_decodes) {
  std::string b = bytes(rec{"9999", "0123456789", -1, INT_MIN, INT_MAX, 7, -7,
                            123456789, -987654321});
  unsigned char out[record_size];
  encode(decode(u(b)), out);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), record_size), b);
}

TEST(record, text_without_zero_byte_ends_at_its_field) {
  std::string b = bytes(rec{"", "", 1});
  std::memset(b.data(), 'N', 5);
  std::memset(b.data() + 5, 'M', 11);
  employee e = decode(u(b));
  EXPECT_EQ(text(e.num), "NNNNN");
  EXPECT_EQ(text(e.name), "MMMMMMMMMMM");
  EXPECT_EQ(e.basic, 1);
}

TEST(record, a_text_ends_at_its_first_zero_byte) {
  // Every length of a name, with bytes after the zero that mean nothing.
  for (std::size_t len = 0; len <= 11; ++len) {
    char name[11];
    std::memset(name, 0x81, sizeof name);
    std::memset(name, 'a', len);
    if (len < sizeof name) name[len] = '\0';
    EXPECT_EQ(text(name), std::string(len, 'a')) << len;
  }
}

struct key_case {
  std::string_view field, key;
  bool same;
};

// text_is on a field of n bytes, and text_key on it where each of after
// fills the 16 bytes read from its start beyond it, say the same.
template <std::size_t n>
void expect_keys(std::initializer_list<key_case> cases,
                 std::string_view after) {
  for (const auto& c : cases) {
    char text[n];
    std::memcpy(text, c.field.data(), n);
    EXPECT_EQ(text_is(text, c.key), c.same) << c.key;
    for (char fill : after) {
      char field[16];
      std::memset(field, fill, sizeof field);
      std::memcpy(field, text, n);
      EXPECT_EQ(text_key<n>(c.key).matches(field), c.same) << c.key;
    }
  }
}

TEST(record, a_key_matches_a_stored_text_whole) {
  using namespace std::string_view_literals;
  // A key compared in words says the same, whatever follows the field.
  expect_keys<5>(
      {
          {"12\0\0\0"sv, "12", true},
          {"12\0\0\0"sv, "1", false},
          {"12\0\0\0"sv, "123", false},
          {"12\0\0\0"sv, "", false},
          {"\0\0\0\0\0"sv, "", true},
          {"12\0"
           "9\0"sv,
           "12", true},  // bytes after the zero mean nothing
          {"12\0"
           "9\0"sv,
           "12\0"
           "9"sv,
           false},                     // a key holding a zero byte
          {"12345"sv, "12345", true},  // a text filling its field
          {"12345"sv, "1234", false},
          {"12345"sv, "123456", false},
      },
      "\0"
      "9\xff"sv);
}

// A name's field spans two words: the key's zero byte falls in either.
TEST(record, a_key_in_words_compares_a_name_as_text_is_does) {
  using namespace std::string_view_literals;
  expect_keys<11>(
      {
          {"abcdefgh\0\0\0"sv, "abcdefgh", true},
          {"abcdefgh\0\0\0"sv, "abcdefg", false},
          {"abcdefg\0\0\0\0"sv, "abcdefgh", false},
          {"abcdefghij\0"sv, "abcdefghij", true},
          {"abcdefghij\0"sv, "abcdefghi", false},
          {"abcdefghijk"sv, "abcdefghijk", true},  // filling its field
          {"abcdefghijk"sv, "abcdefghij", false},
          {"abcdefghijk"sv, "abcdefghijkl", false},
          {"ab\0defghijk"sv, "ab", true},
      },
      "x");
}

TEST(record, set_text_zeroes_the_rest_of_the_field) {
  employee e;
  std::memset(&e, 0x55, sizeof e);
  set_text(e.name, "abc");
  EXPECT_EQ(std::string(e.name, sizeof e.name),
            std::string("abc\0\0\0\0\0\0\0\0", 11));
}

TEST(record, derived_fields) {
  struct {
    std::int32_t basic, post, allowance, medical, fund, total, sum3;
  } cases[] = {
      {1000, 500, 300, 50, 80, 1670, 1800},
      {2000, 800, 300, 100, 200, 2800, 3100},
      {-5, 0, 0, 10, 10, -25, -5},
      // 32-bit wrap-around, as the stored fields hold it.
      {INT_MAX, 1, 0, 0, 0, INT_MIN, INT_MIN},
      {INT_MIN, 0, 0, 1, 0, INT_MAX, INT_MIN},
  };
  for (const auto& c : cases) {
    employee e{};
    e.basic = c.basic;
    e.post = c.post;
    e.allowance = c.allowance;
    e.medical = c.medical;
    e.fund = c.fund;
    derive(e);
    EXPECT_EQ(e.total, c.total) << c.basic;
    EXPECT_EQ(e.sum3, c.sum3) << c.basic;
  }
}

}  // namespace
}  // namespace emp

// What a byte of a text is: control characters, which a screen must not
// be given, and the length of a UTF-8 sequence by its lead byte, as
// RFC 3629 defines the encoding.
#include "os/chars.h"

#include <gtest/gtest.h>

#include <string>

namespace emp {
namespace {

TEST(chars, utf8_length_is_the_length_its_lead_byte_starts) {
  struct {
    unsigned char lead;
    std::size_t length;
  } cases[] = {
      {0x00, 1}, {0x41, 1}, {0x7F, 1},  // ASCII
      {0x80, 1}, {0xBF, 1},             // trailing bytes
      {0xC0, 1}, {0xC1, 1},             // never in UTF-8 (overlong)
      {0xC2, 2}, {0xDF, 2},             // U+0080 to U+07FF
      {0xE0, 3}, {0xED, 3}, {0xEF, 3},  // U+0800 to U+FFFF
      {0xF0, 4}, {0xF4, 4},             // U+10000 to U+10FFFF
      {0xF5, 1}, {0xF8, 1}, {0xFF, 1},  // past U+10FFFF: never in UTF-8
  };
  for (const auto& c : cases)
    EXPECT_EQ(utf8_length(c.lead), c.length) << "lead " << int{c.lead};
}

TEST(chars, controls_are_c0_and_delete) {
  for (int c = 0; c < 256; ++c)
    EXPECT_EQ(is_control(static_cast<char>(c)), c < 0x20 || c == 0x7F)
        << "byte " << c;
}

TEST(chars, show_controls_marks_each_control_and_nothing_else) {
  std::string s("a\tb\x7F\x1B[2J\xD6\xD0", 10);
  s += std::string(1, '\0') + "c";
  show_controls(s);
  EXPECT_EQ(s, std::string("a?b??[2J\xD6\xD0?c"));
}

TEST(chars, show_controls_of_a_field_stops_at_its_zero_byte) {
  char field[8] = {'x', '\r', 'y', '\0', '\n', '\n', '\n', '\n'};
  show_controls(field, sizeof field);
  EXPECT_EQ(std::string(field, sizeof field), std::string("x?y\0\n\n\n\n", 8));
}

}  // namespace
}  // namespace emp

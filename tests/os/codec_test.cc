// The platform's character-set conversion: where it stops and why, and that
// GBK converts to UTF-8 and back exactly as this project's Linux build
// machine converts it with iconv, on every platform, so that one emp.txt
// shows the same everywhere. The expectations are written at build time by
// iconv_gbk.py, from iconv; EMP_ICONV_GBK names the file.
#include "os/codec.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using emp::codec;

struct result {
  codec::reason why;
  std::string out;
  std::size_t left;  // input bytes not converted
};

result convert(codec& c, const std::string& in, std::size_t room = 64) {
  c.reset();
  const char* src = in.data();
  std::size_t src_left = in.size();
  std::string buf(room, '\0');
  char* dst = buf.data();
  std::size_t dst_left = room;
  codec::step s = c.convert(src, src_left, dst, dst_left);
  EXPECT_EQ(src, in.data() + in.size() - src_left);
  buf.resize(room - dst_left);
  return {s.why, buf, src_left};
}

std::string from_hex(const std::string& hex) {
  std::string b;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    b.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return b;
}

// Checks every line of one kind of the expectations against the codec.
void agrees_with_iconv(char kind, const char* to, const char* from) {
  std::ifstream f(EMP_ICONV_GBK);
  ASSERT_TRUE(f) << EMP_ICONV_GBK;
  auto c = codec::open(to, from);
  ASSERT_TRUE(c);
  int lines = 0, wrong = 0;
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream fields(line);
    char k;
    std::string in, want;
    fields >> k >> in >> want;
    if (k != kind) continue;
    ++lines;
    result r = convert(*c, from_hex(in));
    bool ok = want == "-" ? r.why == codec::reason::invalid && r.left != 0
              : want == "cut"
                  ? r.why == codec::reason::incomplete && r.left != 0
                  : r.why == codec::reason::done && r.left == 0 &&
                        r.out == from_hex(want);
    if (!ok && ++wrong <= 20)
      ADD_FAILURE() << kind << " " << in << ": iconv gives " << want;
  }
  EXPECT_EQ(wrong, 0);
  // Every single byte from 0x80 and 126 * 190 pairs; 63,360 characters
  // and one past U+FFFF.
  EXPECT_EQ(lines, kind == 'g' ? 128 + 126 * 190 : 63361);
}

TEST(codec, gbk_to_utf8_agrees_with_iconv) {
  agrees_with_iconv('g', "UTF-8", "GBK");
}

TEST(codec, utf8_to_gbk_agrees_with_iconv) {
  agrees_with_iconv('u', "GBK", "UTF-8");
}

TEST(codec, the_other_names_of_gbk_convert_as_it_does) {
  for (const char* name : {"CP936", "GB2312"}) {
    auto c = codec::open("UTF-8", name);
    ASSERT_TRUE(c) << name;
    EXPECT_EQ(convert(*c, "\xD6\xD0").out, "中") << name;
  }
  EXPECT_FALSE(codec::open("UTF-8", "no such character set"));
}

// Where a conversion stops: it has converted all before, and in points at
// the sequence it stopped at.
TEST(codec, stops_at_the_sequence_it_cannot_convert) {
  struct {
    const char *to, *from;
    std::string in;
    std::size_t room;
    codec::reason why;
    std::string out;
    std::size_t left;
  } cases[] = {
      {"UTF-8", "GBK", "a\xD6\xD0", 64, codec::reason::done, "a中", 0},
      {"UTF-8", "GBK", "a\xD6", 64, codec::reason::incomplete, "a", 1},
      {"UTF-8", "GBK", "a\xD6\x7F", 64, codec::reason::invalid, "a", 2},
      {"UTF-8", "GBK",
       "a\xFF"
       "b",
       64, codec::reason::invalid, "a", 2},
      {"UTF-8", "GBK", "a\xD6\xD0", 3, codec::reason::full, "a", 2},
      {"GBK", "UTF-8", "a中", 64, codec::reason::done, "a\xD6\xD0", 0},
      {"GBK", "UTF-8", "a\xE4\xB8", 64, codec::reason::incomplete, "a", 2},
      {"GBK", "UTF-8", "a\xE4\x41", 64, codec::reason::invalid, "a", 2},
      {"GBK", "UTF-8", "a\xC0\x80", 64, codec::reason::invalid, "a", 2},
      {"GBK", "UTF-8", "a\xED\xA0\x80", 64, codec::reason::invalid, "a", 3},
      {"GBK", "UTF-8", "a😀b", 64, codec::reason::invalid, "a", 5},
      {"GBK", "UTF-8", "中中", 3, codec::reason::full, "\xD6\xD0", 3},
      {"UTF-8", "UTF-8", "a中", 64, codec::reason::done, "a中", 0},
  };
  for (const auto& k : cases) {
    auto c = codec::open(k.to, k.from);
    ASSERT_TRUE(c);
    result r = convert(*c, k.in, k.room);
    EXPECT_EQ(r.why, k.why) << k.in;
    EXPECT_EQ(r.out, k.out) << k.in;
    EXPECT_EQ(r.left, k.left) << k.in;
  }
}

}  // namespace

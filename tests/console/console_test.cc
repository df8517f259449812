#include "console/console.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <thread>

#include "run_emp.h"

namespace emp {
namespace {

// A console reading the given input and writing to a pipe, for the units
// that are easier to reach directly than through a whole dialogue.
struct rig {
  explicit rig(std::string input, std::optional<std::string> codeset = {}) {
    signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    feeder = std::thread([fd = in[1], input] {
      std::size_t at = 0;
      while (at < input.size()) {
        ssize_t w = write(fd, input.data() + at, input.size() - at);
        if (w <= 0) break;
        at += static_cast<std::size_t>(w);
      }
      close(fd);
    });
    reader = std::thread([this, fd = out[0]] {
      char buf[4096];
      ssize_t n;
      while ((n = read(fd, buf, sizeof buf)) > 0) got.append(buf, n);
      close(fd);
    });
    c = std::make_unique<console>(in[0], out[1], std::move(codeset));
    in_fd = in[0];
    out_fd = out[1];
  }
  ~rig() {
    if (out_fd >= 0) output();
    close(in_fd);
    feeder.join();
  }
  // Everything written, once the console is done.
  std::string output() {
    c->flush(true);
    close(out_fd);
    out_fd = -1;
    reader.join();
    return got;
  }
  std::unique_ptr<console> c;
  std::thread feeder, reader;
  std::string got;
  int in_fd, out_fd;
};

TEST(console, numbers) {
  struct {
    const char* token;
    std::optional<std::int32_t> value;
  } cases[] = {
      {"0", 0},
      {"-3", -3},
      {"+5", 5},
      {"007", 7},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999", std::nullopt},
      {"abc", std::nullopt},
      {"12abc", std::nullopt},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {"1.5", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& k : cases) {
    rig r(std::string(k.token) + "\n");
    EXPECT_EQ(r.c->read_int(), k.value) << k.token;
  }
}

TEST(console, a_bad_token_is_used_up) {
  rig r("abc 5\n");
  EXPECT_EQ(r.c->read_int(), std::nullopt);
  EXPECT_EQ(r.c->read_int(), 5);
}

TEST(console, tokens_span_lines_and_share_them) {
  rig r("  a\tb\n\n  c \r\nd");
  for (const char* want : {"a", "b", "c", "d"})
    EXPECT_EQ(r.c->read_text(10).gbk, want);
  EXPECT_THROW(r.c->read_text(10), end_of_input);
}

TEST(console, end_of_input_at_a_number) {
  rig r("   \n");
  EXPECT_THROW(r.c->read_int(), end_of_input);
}

TEST(console, a_token_longer_than_the_field_is_refused) {
  rig r("abcd abcde " + std::string(100000, 'x') + " ok");
  EXPECT_EQ(r.c->read_text(4).gbk, "abcd");
  EXPECT_EQ(r.c->read_text(4).error, console::text_error::too_long);
  EXPECT_EQ(r.c->read_text(4).error, console::text_error::too_long);
  EXPECT_EQ(r.c->read_text(4).gbk, "ok");
}

TEST(console, utf8_input_becomes_gbk) {
  rig r("张三 \xff\xfe 😀 李", "UTF-8");
  EXPECT_EQ(r.c->read_text(10).gbk, emp_test::gbk("张三"));
  // Invalid UTF-8, and a character GBK does not have.
  EXPECT_EQ(r.c->read_text(10).error, console::text_error::unconvertible);
  EXPECT_EQ(r.c->read_text(10).error, console::text_error::unconvertible);
  // The limit counts GBK bytes: 李 is 3 bytes of UTF-8 but 2 of GBK.
  EXPECT_EQ(r.c->read_text(2).gbk, emp_test::gbk("李"));
}

TEST(console, each_typed_character_converts_alike_wherever_it_stands) {
  // 한 is not in GBK, é is; each token is whole or refused, the first time
  // a character is met and every time after. \xc3\xa9 is é, \xc0\xa9 an
  // overlong form of ')', which is no UTF-8.
  rig r("李é 한 李한 é李 \xc0\xa9 a\xc3\xa9 李", "UTF-8");
  EXPECT_EQ(r.c->read_text(10).gbk, emp_test::gbk("李é"));
  EXPECT_EQ(r.c->read_text(10).error, console::text_error::unconvertible);
  EXPECT_EQ(r.c->read_text(10).error, console::text_error::unconvertible);
  EXPECT_EQ(r.c->read_text(10).gbk, emp_test::gbk("é李"));
  EXPECT_EQ(r.c->read_text(10).error, console::text_error::unconvertible);
  EXPECT_EQ(r.c->read_text(10).gbk, emp_test::gbk("aé"));
  EXPECT_EQ(r.c->read_text(10).gbk, emp_test::gbk("李"));
}

TEST(console, gbk_output_becomes_utf8) {
  rig r("", "UTF-8");
  r.c->put(emp_test::gbk("职工 ID"));
  EXPECT_EQ(r.output(), "职工 ID");
}

TEST(console, output_passes_unchanged_without_conversion) {
  rig r("");
  r.c->put("\xb0\xff\x80 x");
  EXPECT_EQ(r.output(), "\xb0\xff\x80 x");
}

TEST(console, invalid_gbk_is_shown_with_a_replacement) {
  rig r("", "UTF-8");
  // A lead byte before a space, two lone 0xFF bytes, and a lead byte at
  // the very end: each is one replacement, and the text around them stays.
  r.c->put("a\xb0 b\xff\xff" + emp_test::gbk("张") + "\xb0");
  EXPECT_EQ(r.output(),
            "a\xEF\xBF\xBD b\xEF\xBF\xBD\xEF\xBF\xBD张\xEF\xBF\xBD");
}

TEST(console, a_pair_gbk_has_no_character_for_keeps_its_two_columns) {
  rig r("", "UTF-8");
  // A1 40 has the shape of a GBK pair but stands for nothing.
  r.c->put(
      "a\xa1\x40"
      "b");
  EXPECT_EQ(r.output(),
            "a\xEF\xBF\xBD\xEF\xBF\xBD"
            "b");
}

TEST(console, each_character_converts_alike_wherever_it_stands) {
  // Latin-1 shows the pinyin é but not 张: each é alike, each 张 replaced
  // by a mark for each of its two columns, the first time and every time
  // after; the lone 0xFF by one.
  rig r("", "ISO-8859-1");
  r.c->put(emp_test::gbk("é张é张 é") + "\xff" + emp_test::gbk("张é"));
  EXPECT_EQ(r.output(), "\xe9??\xe9?? \xe9???\xe9");
}

TEST(console, a_character_cut_between_two_texts_is_kept_whole) {
  // Cut between two texts, with the output written out between them or
  // not.
  for (bool flush : {true, false}) {
    rig r("", "UTF-8");
    std::string zhang = emp_test::gbk("张");
    r.c->put("a" + zhang.substr(0, 1));
    if (flush) r.c->flush();
    r.c->put(zhang.substr(1) + "b");
    EXPECT_EQ(r.output(), "a张b") << flush;
  }
}

// A listing's rows go through the same conversion as all other output:
// each is the GBK row converted, its fields padded by their GBK bytes and
// a bad byte shown as anywhere else.
TEST(console, a_row_is_shown_as_its_gbk_bytes_converted) {
  // The tests are in UTF-8: the format's own text is written in GBK
  // bytes, 工资.
  static constexpr row_format shown_row_format =
      "%-6s%-6s \xb9\xa4\xd7\xca %-8d|\n";
  const std::string bad = "\xEF\xBF\xBD";
  struct {
    std::string num, name, want;
  } cases[] = {
      {"12", emp_test::gbk("张三"), "12    张三   工资 42      |\n"},
      {"A1234", emp_test::gbk("欧阳张三李"),
       "A1234 欧阳张三李 工资 42      |\n"},
      {"", "abcdefghij", "      abcdefghij 工资 42      |\n"},
      {"7", "a\xb0", "7     a" + bad + "     工资 42      |\n"},
      {"7",
       "\xa1\x40"
       "b",
       "7     " + bad + bad + "b    工资 42      |\n"},
      {emp_test::gbk("张"), "\xff" + emp_test::gbk("张"),
       "张    " + bad + "张    工资 42      |\n"},
  };
  for (const auto& k : cases) {
    // The fields as a record holds them: zero bytes after the text, and
    // room to be read in words.
    char num[16] = {}, name[16] = {};
    std::memcpy(num, k.num.data(), k.num.size());
    std::memcpy(name, k.name.data(), k.name.size());
    rig r("", "UTF-8");
    put_row_on<shown_row_format>(*r.c, stored_text<5>{num},
                                 stored_text<11>{name}, 42);
    EXPECT_EQ(r.output(), k.want) << k.want;
  }
}

TEST(console, a_row_after_a_cut_character_follows_it) {
  static constexpr row_format after_cut = "%-6s|";
  char num[16] = "12";
  rig r("", "UTF-8");
  // The lead byte waits for its trail byte, which the row's first byte is
  // not: it shows as a replacement before the row.
  r.c->put(emp_test::gbk("张").substr(0, 1));
  put_row_on<after_cut>(*r.c, stored_text<5>{num});
  put_row_on<after_cut>(*r.c, stored_text<5>{num});
  EXPECT_EQ(r.output(),
            "\xEF\xBF\xBD"
            "12    |12    |");
}

TEST(console, big_output_converts_at_every_buffer_boundary) {
  rig r("", "UTF-8");
  std::string row = emp_test::gbk("张三a");
  std::string want;
  // An odd row length puts the flushes inside characters.
  for (int i = 0; i < 40000; ++i) {
    r.c->put(row);
    want += "张三a";
  }
  EXPECT_EQ(r.output(), want);
}

// ASCII runs of every length up to past two words, each before a run of
// characters, before a pair GBK has no character for and before a lone
// bad byte: each converts as it would alone, wherever in the output it
// falls.
TEST(console, ascii_runs_of_every_length_convert_around_characters) {
  rig r("", "UTF-8");
  std::string want;
  for (std::size_t n = 0; n <= 40; ++n) {
    std::string ascii;
    for (std::size_t i = 0; i < n; ++i)
      ascii.push_back(static_cast<char>('a' + i % 26));
    r.c->put(ascii + emp_test::gbk("张三"));
    want += ascii + "张三";
    r.c->put(ascii + "\xa1\x40");
    want += ascii + "\xEF\xBF\xBD\xEF\xBF\xBD";
    r.c->put(ascii + "\xff");
    want += ascii + "\xEF\xBF\xBD";
  }
  EXPECT_EQ(r.output(), want);
}

}  // namespace
}  // namespace emp

namespace emp {
namespace {

TEST(charset, a_locale_name_gives_its_character_set) {
  struct {
    const char* name;
    std::optional<std::string> codeset;
  } cases[] = {
      {"zh_CN.UTF-8", "UTF-8"},
      {"zh_CN.utf8", "UTF-8"},
      {"sr_RS.UTF-8@latin", "UTF-8"},
      {"C.UTF-8", "UTF-8"},
      {"zh_CN.gbk", "GBK"},
      {"zh_CN.GB18030", "GB18030"},
      {"zh_CN.gb18030", "GB18030"},
      {"zh_CN.eucCN", "GB2312"},
      {"de_DE.ISO-8859-15@euro", "ISO-8859-15"},
      {"zh_CN", std::nullopt},
      {"C", std::nullopt},
      {"POSIX", std::nullopt},
      {"", std::nullopt},
      {"zh_CN.", std::nullopt},
  };
  for (const auto& k : cases)
    EXPECT_EQ(codeset_of_locale(k.name), k.codeset) << k.name;
}

TEST(console, gb18030_input_is_checked_as_gbk_and_passes_unchanged) {
  // 😀 in GB18030, another four-byte sequence, a lone lead byte, then GBK.
  std::string zhang = emp_test::gbk("张三");
  rig r("\x94\x39\xFC\x36 \x81\x30\xD5\x32 \xb0 a" + zhang, "GB18030");
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(r.c->read_text(10).error, console::text_error::unconvertible);
  EXPECT_EQ(r.c->read_text(10).gbk, "a" + zhang);
  EXPECT_FALSE(r.c->converting());
  r.c->put(zhang + "\xff");
  EXPECT_EQ(r.output(), zhang + "\xff");
}

TEST(console, a_long_token_is_cut_at_a_character_boundary) {
  // The console keeps 4096 bytes of a token: 1365 characters of three
  // bytes and one byte of the next in UTF-8; in GB18030, after one ASCII
  // byte, 2047 pairs and the lead byte of the next.
  std::string utf8, gb;
  for (int i = 0; i < 3000; ++i) utf8 += "张";
  std::string zhang = emp_test::gbk("张");
  for (int i = 0; i < 3000; ++i) gb += zhang;
  std::string want_utf8, want_gb = "a";
  for (int i = 0; i < 1365; ++i) want_utf8 += zhang;
  for (int i = 0; i < 2047; ++i) want_gb += zhang;
  {
    rig r(utf8 + " x", "UTF-8");
    auto t = r.c->read_text(SIZE_MAX);
    EXPECT_EQ(t.error, console::text_error::none);
    EXPECT_EQ(t.gbk.size(), want_utf8.size());
    EXPECT_TRUE(t.gbk == want_utf8);
    EXPECT_EQ(r.c->read_text(10).gbk, "x");
  }
  {
    rig r("a" + gb + " x", "GB18030");
    auto t = r.c->read_text(SIZE_MAX);
    EXPECT_EQ(t.error, console::text_error::none);
    EXPECT_EQ(t.gbk.size(), want_gb.size());
    EXPECT_TRUE(t.gbk == want_gb);
  }
}

}  // namespace
}  // namespace emp

// End of input and bad tokens at every prompt. Each operation's dialogue is
// cut after every token, and a bad token is put in every position of it:
// the program ends in time with status 0, and emp.txt never holds a partial
// or half-typed record.
#include <gtest/gtest.h>

#include "invariant.h"
#include "run_emp.h"

namespace {

using namespace emp_test;
using namespace emp_test::staff;

const rec li2{"5", "李四", 1100, 500, 300, 50, 80};
const rec sun{"6", "孙七", -1, 0, 2147483647, 1, 1};
const rec wang2{"3", "王五二", 3100, 900, 400, 150, 250};

// What the prompt that reads a token takes: a menu choice, a number (batch
// size or wage), an employee number or name, a key, a yes-or-no answer.
enum class kind { menu, number, num, name, key, yes_no };

struct token {
  std::string text;  // UTF-8
  kind k;
};

std::vector<token> employee(const rec& r) {
  return {{r.num, kind::num},
          {r.name, kind::name},
          {std::to_string(r.basic), kind::number},
          {std::to_string(r.post), kind::number},
          {std::to_string(r.allowance), kind::number},
          {std::to_string(r.medical), kind::number},
          {std::to_string(r.fund), kind::number}};
}

struct script {
  std::string name;
  std::string start;  // emp.txt before
  std::vector<token> tokens;
  // (tokens read, emp.txt from then on): when each change is written.
  std::vector<std::pair<std::size_t, std::string>> writes;

  // emp.txt after the first p tokens and the end of input.
  std::string file_after(std::size_t p) const {
    std::string f = start;
    for (const auto& [at, file] : writes)
      if (at <= p) f = file;
    return f;
  }
};

std::ostream& operator<<(std::ostream& os, const script& s) {
  return os << s.name;
}

std::vector<token> join(std::initializer_list<std::vector<token>> parts) {
  std::vector<token> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

const std::string three = bytes({zhang, li, wang});

std::vector<script> scripts() {
  using v = std::vector<token>;
  return {
      {"enter",
       three,
       join({v{{"1", kind::menu}, {"2", kind::number}}, employee(zhao),
             employee(sun), v{{"8", kind::menu}}}),
       {{9, three + bytes(zhao)}, {16, three + bytes({zhao, sun})}}},
      {"add",
       three,
       join({v{{"7", kind::menu}, {"1", kind::number}}, employee(zhao),
             v{{"1", kind::yes_no}, {"2", kind::number}}, employee(sun),
             employee(li2), v{{"0", kind::yes_no}, {"8", kind::menu}}}),
       {{9, three + bytes(zhao)},
        {18, three + bytes({zhao, sun})},
        {25, three + bytes({zhao, sun, li2})}}},
      {"modify",
       three,
       join({v{{"4", kind::menu}, {"3", kind::key}}, employee(wang2),
             v{{"8", kind::menu}}}),
       {{9, bytes({zhang, li, wang2})}}},
      {"delete",
       bytes({zhang, li, li2, wang}),
       {{"3", kind::menu},
        {"李四", kind::key},
        {"0", kind::yes_no},
        {"1", kind::yes_no},
        {"1", kind::yes_no},
        {"王五", kind::key},
        {"1", kind::yes_no},
        {"0", kind::yes_no},
        {"8", kind::menu}},
       {{4, bytes({zhang, li, wang})}, {7, bytes({zhang, li})}}},
      {"search",
       three,
       {{"2", kind::menu},
        {"1", kind::key},
        {"1", kind::yes_no},
        {"3", kind::key},
        {"0", kind::yes_no},
        {"8", kind::menu}},
       {}},
      {"browse", three, {{"6", kind::menu}, {"8", kind::menu}}, {}},
      {"count", three, {{"5", kind::menu}, {"8", kind::menu}}, {}},
  };
}

std::string words(const std::vector<token>& ts, std::size_t from,
                  std::size_t to) {
  std::string s;
  for (std::size_t i = from; i < to; ++i) s += ts[i].text + " ";
  return s;
}

// The same checks for every run: ended by itself in time, status 0, and a
// file that only typed tokens can have changed.
void ends_well(const script& s, const outcome& o, const std::string& input,
               bool utf8) {
  EXPECT_EQ(o.signal, 0);
  EXPECT_EQ(o.out.find("[timed out]"), std::string::npos);
  EXPECT_EQ(o.status, 0);
  ASSERT_TRUE(o.file);
  EXPECT_EQ(o.file->size() % 44, 0u);
  EXPECT_EQ(check_changes(s.start, *o.file, tokens_of(input, utf8)), "");
  EXPECT_TRUE(o.others.empty());
}

class cut : public testing::TestWithParam<script> {};

TEST_P(cut, after_every_token) {
  const script& s = GetParam();
  for (std::size_t p = 0; p <= s.tokens.size(); ++p)
    for (const char* end : {"", "\n"}) {
      std::string input = gbk(words(s.tokens, 0, p)) + end;
      if (p > 0 && !*end) input.pop_back();  // no blank after the last
      SCOPED_TRACE("cut after " + std::to_string(p) + " tokens: " + input);
      outcome o = run_emp({.input = input, .file = s.start});
      ends_well(s, o, input, false);
      EXPECT_EQ(o.file, s.file_after(p));
      // After quitting, the farewell; else the newline of end of input.
      if (p < s.tokens.size()) {
        EXPECT_EQ(o.out.back(), '\n');
      }
    }
}

INSTANTIATE_TEST_SUITE_P(each, cut, testing::ValuesIn(scripts()),
                         [](const auto& p) { return p.param.name; });

struct bad_token {
  std::string name;
  std::string text;
  bool utf8;  // typed at a UTF-8 terminal
  // Only blanks: no token at all, so every prompt goes on waiting and the
  // dialogue prints what it prints without them.
  bool blank;
  bool fits_a_text;  // an employee's number and name take it as typed
  bool converts;     // to GBK, so a key prompt takes it
};

const bad_token bad_tokens[] = {
    {"letters", "abc", false, false, true, true},
    {"too_big", "99999999999", false, false, false, true},
    {"empty_line", "\n\n", false, true, false, true},
    {"long", std::string(1000, 'x'), false, false, false, true},
    {"invalid_utf8", "\xff\xfe\xc3", true, false, false, false},
    // Past the length the console keeps of a token, which it cuts.
    {"very_long", std::string(10000, 'y'), false, false, false, true},
};

// True when the prompt refuses the bad token and asks again (or, at the
// menu, shows it again), so the dialogue goes on as if it was not there.
bool refused(kind k, const bad_token& b) {
  if (b.blank) return true;
  switch (k) {
    case kind::menu:
    case kind::number:
    case kind::yes_no: return true;
    case kind::num:
    case kind::name: return !b.fits_a_text;
    case kind::key: return !b.converts;
  }
  return false;
}

bool in_employee(kind k) {
  return k == kind::num || k == kind::name || k == kind::number;
}

// Where the clerk types on after the bad token before token q was refused:
// an employee is typed again from its number, anything else from q.
std::size_t typed_again_from(const std::vector<token>& ts, std::size_t q) {
  if (!in_employee(ts[q].k)) return q;
  std::size_t from = q;
  while (from > 0 && ts[from].k != kind::num && in_employee(ts[from - 1].k))
    --from;
  return ts[from].k == kind::num ? from : q;
}

class bad : public testing::TestWithParam<std::tuple<script, bad_token>> {};

TEST_P(bad, token_in_every_position) {
  // Not a structured binding: clang 14 lets no lambda capture one.
  const auto& s = std::get<0>(GetParam());
  const auto& b = std::get<1>(GetParam());
  if (b.utf8) EMP_NOT_ON_WINDOWS(not_on_windows::locale);
  const std::string locale = b.utf8 ? "C.UTF-8" : "C";
  auto typed = [&](const std::string& utf8_text) {
    return b.utf8 ? utf8_text : gbk(utf8_text);
  };
  std::string whole = typed(words(s.tokens, 0, s.tokens.size()));
  outcome plain = run_emp({.input = whole, .file = s.start, .locale = locale});
  ASSERT_EQ(plain.file, s.file_after(s.tokens.size()));
  for (std::size_t q = 0; q < s.tokens.size(); ++q) {
    // The bad token on a line of its own, as a clerk types a wrong answer;
    // a refusal takes only that line.
    std::size_t again = b.blank ? q : typed_again_from(s.tokens, q);
    std::string input = typed(words(s.tokens, 0, q)) + "\n" + b.text + "\n" +
                        typed(words(s.tokens, again, s.tokens.size()));
    SCOPED_TRACE("before token " + std::to_string(q));
    outcome o = run_emp({.input = input, .file = s.start, .locale = locale});
    ends_well(s, o, input, b.utf8);
    if (refused(s.tokens[q].k, b)) {
      EXPECT_EQ(o.file, plain.file);
    }
    if (b.blank) {
      EXPECT_EQ(o.out, plain.out);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(each, bad,
                         testing::Combine(testing::ValuesIn(scripts()),
                                          testing::ValuesIn(bad_tokens)),
                         [](const auto& p) {
                           return std::get<0>(p.param).name + "_" +
                                  std::get<1>(p.param).name;
                         });

}  // namespace

namespace {

// A zero byte typed inside a text is refused, as a byte GBK lacks is: it
// would end the stored text early. Bytes that are no GBK are refused in the
// C locale too, where typed bytes are otherwise stored as they come.
TEST(typed_text, a_zero_byte_or_bytes_that_are_no_gbk_are_refused) {
  const std::string refused = gbk("输入含有无法用GBK表示的字符，请重新输入\n");
  const std::string bad[] = {std::string("\0\0\0.", 4), std::string("a\0b", 3),
                             "a\xff"
                             "b",
                             "\x81", "\x94\x39\xFC\x36"};
  for (const std::string& name : bad) {
    SCOPED_TRACE(testing::PrintToString(name));
    outcome o =
        run_emp({.input = "1 1\n1 " + name + " 1 2 3 4 5\n1 a 1 2 3 4 5\n8"});
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.out.find(gbk("ID:姓名:") + refused + gbk("ID:姓名:")),
              std::string::npos);
    EXPECT_EQ(o.file, bytes(rec{"1", "a", 1, 2, 3, 4, 5}));
  }
}

}  // namespace

namespace {

// The clerk types a whole employee on one line with one field wrong, sees
// the message and types the whole line again: what is stored is the line
// typed last, for every field of enter, add and modify, and the words
// after the wrong one never reach the menu.
TEST(refused_in_a_line, the_line_typed_again_is_stored) {
  using namespace emp_test::staff;
  const std::vector<std::string> good = {"1005", "欧阳明月", "4200", "1200",
                                         "400",  "150",      "300"};
  const rec meant{"1005", "欧阳明月", 4200, 1200, 400, 150, 300};
  // The line with field at typed as wrong (bytes as they go in).
  auto line = [&](std::size_t at, const std::string& wrong) {
    std::string l;
    for (std::size_t i = 0; i < good.size(); ++i)
      l +=
          (i == at ? wrong : gbk(good[i])) + (i + 1 < good.size() ? " " : "\n");
    return l;
  };
  struct {
    std::string name, before, after;
    std::optional<std::string> file;
    std::string want;
  } ops[] = {
      {"enter", "1\n1\n", "8\n", std::nullopt, bytes(meant)},
      {"add", "7\n1\n", "0\n8\n", std::nullopt, bytes(meant)},
      {"modify", "4\n2\n", "8\n", bytes({zhang, li}), bytes({zhang, meant})},
  };
  for (const auto& op : ops)
    for (std::size_t at = 0; at < good.size(); ++at) {
      std::vector<std::string> wrongs;
      if (at == 0) wrongs = {gbk("12345"), gbk("７００２")};
      if (at == 1) wrongs = {gbk("黄磊黄磊黄磊"), "a\xff"};
      if (at >= 2) wrongs = {"12OO", gbk("２０００"), "99999999999", "1.5"};
      for (const std::string& wrong : wrongs) {
        SCOPED_TRACE(op.name + ", field " + std::to_string(at) + ": " +
                     testing::PrintToString(wrong));
        std::string input =
            op.before + line(at, wrong) + line(good.size(), "") + op.after;
        outcome o = run_emp({.input = input, .file = op.file});
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.file, op.want);
        EXPECT_EQ(o.out.find(gbk("输入错误！请重新输入:")), std::string::npos);
        EXPECT_TRUE(o.out.ends_with(farewell));
      }
    }
}

}  // namespace

namespace {

// A file saved by Notepad or PowerShell starts with a UTF-8 byte-order
// mark: the mark is skipped and the input read as UTF-8, its Chinese
// converted and what GBK lacks refused, whatever the terminal's character
// set. Before, the mark spoilt the first answer and every later one went
// to the wrong prompt.
TEST(byte_order_mark, says_the_input_is_utf8) {
  using namespace emp_test::staff;
  const std::string input =
      "\xEF\xBB\xBF"
      "1\n2\n1 张三 2000 800 300 100 200\n2 😀 1 2 3 4 5\n"
      "2 李四 1000 500 300 50 80\n8\n";
  for (const char* locale : {"C", "C.UTF-8"}) {
    if (std::string(locale) != "C") EMP_NOT_ON_WINDOWS(not_on_windows::locale);
    SCOPED_TRACE(locale);
    outcome o = run_emp({.input = input, .locale = locale});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.file, bytes({zhang, li}));
    std::string refused = "输入含有无法用GBK表示的字符，请重新输入\n";
    EXPECT_NE(o.out.find(std::string(locale) == "C" ? gbk(refused) : refused),
              std::string::npos);
  }
  // Without the mark, the same bytes in the C locale are taken as GBK,
  // which makes other names of them.
  outcome plain = run_emp({.input = input.substr(3)});
  EXPECT_NE(plain.file, bytes({zhang, li}));
}

}  // namespace

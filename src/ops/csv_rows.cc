#include "ops/csv_rows.h"

#include <cstring>
#include <string>

#include "console/field_writers.h"
#include "ops/rows.h"

namespace emp {
namespace {

// A text's bytes in the CSV at most: every byte of the field replaced by
// three of U+FFFD in UTF-8.
constexpr std::size_t text_most = 3 * (sizeof employee::name - 1);
// A row's bytes at most: two texts, quoted with every byte a doubled
// quote, seven numbers with their commas, and the line end.
constexpr std::size_t csv_row_most = 2 * (2 * text_most + 2) + 7 * 12 + 2;
// The room that convert_known_into and put_int write beyond their ends.
constexpr std::size_t slack = 64;

// Whether a byte of the 16 at p, of which the first len are a stored
// text's, would make its field quoted: a comma, a quote or a line break,
// or a blank at either end, which a reader might drop. Decided on the GBK
// bytes, whose ASCII bytes are the field's own: no such byte is part of a
// pair, and every other byte becomes no ASCII but "?".
inline bool needs_quotes(const char* p, std::size_t len) {
  if (len == 0) return false;
  if (p[0] == ' ' || p[0] == '\t' || p[len - 1] == ' ' || p[len - 1] == '\t')
    return true;
  std::uint64_t w[2];
  std::memcpy(w, p, sizeof w);
  if (len < 8) w[0] &= (std::uint64_t{1} << (8 * len)) - 1;
  w[1] = len <= 8   ? 0
         : len < 16 ? w[1] & ((std::uint64_t{1} << (8 * (len - 8))) - 1)
                    : w[1];
  // A zero byte in the text xor c is a byte c; bytes past the text are
  // zero, which no c is.
  constexpr std::uint64_t ones = 0x0101010101010101, highs = ones << 7;
  std::uint64_t found = 0;
  for (std::uint64_t x : w)
    for (unsigned char c : {',', '"', '\r', '\n'}) {
      std::uint64_t y = x ^ (ones * c);
      found |= (y - ones) & ~y & highs;
    }
  return found != 0;
}

// A text that is not plain: written quoted, or with bytes that do not
// convert on their own, through the platform's converter; sets bad when
// some of it is not GBK, which is then shown as replacement, once a byte.
char* put_text_slowly(char* out, std::string_view t, converter& conv,
                      std::string_view replacement, bool& bad) {
  std::string s;
  if (auto whole = conv.strict(t)) {
    s = std::move(*whole);
  } else {
    conv.lenient(t, s, true, replacement);
    bad = true;
  }
  if (!needs_quotes(t.data(), t.size())) {
    std::memcpy(out, s.data(), s.size());
    return out + s.size();
  }
  *out++ = '"';
  for (char c : s) {
    if (c == '"') *out++ = '"';
    *out++ = c;
  }
  *out++ = '"';
  return out;
}

// The stored text t as a CSV field at out, converted. A text whose bytes
// are all 0x2D or above has no byte that quotes it (each of those is
// below, the blanks too), so one test on two words settles most texts;
// the rest ask needs_quotes. ASCII is then copied in the same two words,
// and the pairs met before are looked up; only the rest goes through the
// platform's converter.
template <std::size_t n>
[[gnu::always_inline]] inline char* put_text_field(char* out, stored_text<n> t,
                                                   converter& conv,
                                                   std::string_view replacement,
                                                   bool& bad) {
  std::string_view v = view(t);
  std::uint64_t w[2];
  std::memcpy(w, t.at, sizeof w);
  // The text's bytes in each word, and the bytes past it.
  std::uint64_t keep[2] = {
      v.size() >= 8 ? ~std::uint64_t{0}
                    : (std::uint64_t{1} << (8 * v.size())) - 1,
      v.size() >= 16  ? ~std::uint64_t{0}
      : v.size() <= 8 ? 0
                      : (std::uint64_t{1} << (8 * (v.size() - 8))) - 1};
  constexpr std::uint64_t ones = 0x0101010101010101, highs = ones << 7;
  // A byte below 0x2D, where the bytes past the text count as 0xFF.
  std::uint64_t low = 0;
  for (int i = 0; i < 2; ++i) {
    std::uint64_t x = w[i] | ~keep[i];
    low |= (x - ones * 0x2D) & ~x & highs;
  }
  if (low == 0 || !needs_quotes(t.at, v.size())) [[likely]] {
    if ((((w[0] & keep[0]) | (w[1] & keep[1])) & highs) == 0) {
      std::memcpy(out, w, sizeof w);
      return out + v.size();
    }
    char* end = out;
    if (conv.convert_known_into(v, end) == v.size()) return end;
  }
  return put_text_slowly(out, v, conv, replacement, bad);
}

[[gnu::always_inline]] inline char* put_number(char* out, std::int32_t v) {
  out = put_int(out, v, 0, true);
  *out = ',';
  return out + 1;
}

}  // namespace

// Room for the most rows a run can make, taken from the system only as
// it is written: new char[] leaves it untouched.
csv_run::csv_run()
    : records(most), rows(new char[most * csv_row_most + slack]) {}

void format_rows(csv_run& run, converter& conv, std::string_view replacement) {
  char* p = run.rows.get();
  run.not_gbk.clear();
  for (std::size_t i = 0; i < run.count; ++i) {
    const employee& e = run.records[i];
    bool bad_num = false, bad_name = false;
    p = put_text_field(p, num_of(e), conv, replacement, bad_num);
    *p++ = ',';
    p = put_text_field(p, name_of(e), conv, replacement, bad_name);
    *p++ = ',';
    p = put_number(p, e.basic);
    p = put_number(p, e.post);
    p = put_number(p, e.allowance);
    p = put_number(p, e.medical);
    p = put_number(p, e.fund);
    p = put_number(p, e.total);
    p = put_int(p, sum_of_three(e), 0, true);
    std::memcpy(p, "\r\n", 2);
    p += 2;
    std::int64_t n = run.first + static_cast<std::int64_t>(i);
    if (bad_num) run.not_gbk.emplace_back(n, csv_run::field::num);
    if (bad_name) run.not_gbk.emplace_back(n, csv_run::field::name);
  }
  run.len = static_cast<std::size_t>(p - run.rows.get());
}

}  // namespace emp

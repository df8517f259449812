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

// Whether the stored text t would be quoted in its field: for a comma, a
// quote or a line break, or a blank at either end, which a reader might
// drop. Decided on the GBK bytes, whose ASCII bytes are the field's own:
// no such byte is part of a pair, and every other byte becomes no ASCII
// but "?".
bool needs_quotes(std::string_view t) {
  if (t.empty()) return false;
  if (t.front() == ' ' || t.front() == '\t' || t.back() == ' ' ||
      t.back() == '\t')
    return true;
  for (char c : t)
    if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
  return false;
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
  if (!needs_quotes(t)) {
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

// The stored text t as a CSV field at out, converted: most texts need no
// quotes and convert a character at a time, as the converter has learnt
// them; the rest go through the platform's converter.
template <std::size_t n>
char* put_text_field(char* out, stored_text<n> t, converter& conv,
                     std::string_view replacement, bool& bad) {
  std::string_view v = view(t);
  if (!needs_quotes(v)) {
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

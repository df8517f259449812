/*
 * Judges whether one state of the employee file could have come from another through given input.
 * tokens_of breaks the input into sets, and check_changes walks both files record by record,
 * asking those sets which deletions, replacements and additions were possible. The sets keep
 * neither order nor repetition, so a pass means only that the change could have been asked for.
 */
#include "invariant.h"

#include <iconv.h>

#include <limits>
#include <vector>

#include "record_bytes.h"

namespace emp_test {
namespace {

bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

bool to_gbk(const std::string& in, std::string& out) {
  iconv_t cd = iconv_open("GBK", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  // GBK takes at most two bytes a character, so this room is enough and iconv can fail only on the
  // input itself.
  out.assign(in.size() * 2 + 4, '\0');
  char* src = const_cast<char*>(in.data());
  std::size_t src_left = in.size();
  char* dst = out.data();
  std::size_t dst_left = out.size();
  std::size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
  iconv_close(cd);
  out.resize(out.size() - dst_left);
  return r != static_cast<std::size_t>(-1);
}

bool number(const std::string& s, std::int32_t& v) {
  std::size_t i = s.size() > 0 && (s[0] == '+' || s[0] == '-') ? 1 : 0;
  if (i == s.size()) return false;
  std::int64_t n = 0;
  for (std::size_t k = i; k < s.size(); ++k) {
    if (s[k] < '0' || s[k] > '9') return false;
    n = n * 10 + (s[k] - '0');
    // Stopping here keeps n from overflowing on long runs of digits: 99999999999 is given up at
    // its tenth. The exact range waits for the sign, since -2147483648 fits and 2147483648 does
    // not.
    if (n > std::int64_t{1} << 32) return false;
  }
  if (s[0] == '-') n = -n;
  if (n < std::numeric_limits<std::int32_t>::min() ||
      n > std::numeric_limits<std::int32_t>::max())
    return false;
  v = static_cast<std::int32_t>(n);
  return true;
}

bool is_typed(const decoded& f, const typed& t) {
  if (!f.num_zero_filled() || !f.name_zero_filled()) return false;
  if (!t.texts.count(std::string(f.num())) ||
      !t.texts.count(std::string(f.name())))
    return false;
  for (std::int32_t v :
       {f.basic(), f.post(), f.fund(), f.medical(), f.allowance()})
    if (!t.numbers.count(v)) return false;
  // Its total and sum3 derived, as the program stores a typed record.
  return f.bytes == encode({f.num(), f.name(), f.basic(), f.post(),
                            f.allowance(), f.medical(), f.fund()});
}

}  // namespace

typed tokens_of(std::string_view input, bool utf8) {
  typed t;
  // Input that starts with a UTF-8 byte-order mark is read as UTF-8,
  // whatever the terminal's character set.
  if (input.starts_with("\xEF\xBB\xBF")) {
    input.remove_prefix(3);
    utf8 = true;
  }
  std::size_t i = 0;
  while (i < input.size()) {
    while (i < input.size() && blank(input[i])) ++i;
    std::size_t j = i;
    while (j < input.size() && !blank(input[j])) ++j;
    if (j == i) break;
    std::string tok(input.substr(i, j - i));
    i = j;
    // Counted before conversion, so a token that does not convert still adds to the count, though
    // to neither keys nor texts.
    ++t.count;
    std::int32_t v;
    if (number(tok, v)) t.numbers.insert(v);
    if (utf8) {
      std::string g;
      if (!to_gbk(tok, g)) continue;
      tok = g;
    }
    t.keys.insert(tok);
    t.texts.insert(tok.substr(0, tok.find('\0')));
  }
  return t;
}

std::string check_changes(std::string_view before, std::string_view after,
                          const typed& t) {
  constexpr std::size_t size = record_size;
  std::size_t tail = before.size() % size;
  // A partial record in after must be the very bytes that ended before; when after has none, the
  // one in before counts as dropped.
  if (after.size() % size != 0) {
    if (tail == 0 || after.size() % size != tail ||
        after.substr(after.size() - tail) !=
            before.substr(before.size() - tail))
      return "a partial record that was not there before";
    after.remove_suffix(tail);
  }
  before.remove_suffix(tail);
  std::size_t n = before.size() / size, m = after.size() / size;
  auto rec = [](std::string_view s, std::size_t k) {
    return decoded{s.substr(k * size, size)};
  };
  std::vector<char> is_new(m);
  for (std::size_t i = 0; i < m; ++i) is_new[i] = is_typed(rec(after, i), t);

  // best[i][j]: the fewest typed records that explain the first i records
  // of after by the first j of before, or none.
  constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
  std::vector<std::vector<std::size_t>> best(
      m + 1, std::vector<std::size_t>(n + 1, none));
  best[0][0] = 0;
  auto relax = [&](std::size_t i, std::size_t j, std::size_t v) {
    if (v < best[i][j]) best[i][j] = v;
  };
  // Each step goes to a larger i or j, so a cell is final by the time this order reaches it.
  for (std::size_t i = 0; i <= m; ++i)
    for (std::size_t j = 0; j <= n; ++j) {
      std::size_t v = best[i][j];
      if (v == none) continue;
      if (j < n) {
        decoded old = rec(before, j);
        // Deleted by its name, or replaced by its number and then deleted
        // by the typed name of the replacement.
        if (t.keys.count(std::string(old.name())) ||
            t.keys.count(std::string(old.num())))
          relax(i, j + 1, v);
        // Keeping a record costs no tokens, even one that could also have been typed.
        if (i < m && old.bytes == rec(after, i).bytes) relax(i + 1, j + 1, v);
        if (i < m && is_new[i] && t.keys.count(std::string(old.num())))
          relax(i + 1, j + 1, v + 1);
      } else if (i < m && is_new[i]) {
        // Reached only with all of before used up, so a typed record cannot slip in between old
        // ones.
        relax(i + 1, j, v + 1);
      }
    }
  if (best[m][n] == none)
    return "records that are neither kept in order, nor deleted or replaced "
           "by name or number typed, nor typed whole";
  // Number, name and five items make seven tokens: nine tokens allow one typed record, two would
  // need 14. The none case must be gone by now, as multiplying it would wrap around.
  if (best[m][n] * 7 > t.count)
    return "more typed records than the tokens typed can make";
  return "";
}

}  // namespace emp_test

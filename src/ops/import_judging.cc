/*
 * Reads a CSV import row by row and turns it into a tally of taken and refused rows. read_rows
 * offers a row to header, then passes it to judge for a verdict and to count_in, which adds the
 * verdict to the tally. What depends on earlier rows lies in count_in: repeated numbers, the count
 * of refusals, and whether an employee is still handed on. After the reading, refused_any tells
 * from the tally and the state of import_rows whether the import is turned down.
 */
#include "ops/import_judging.h"

#include <algorithm>
#include <utility>

#include "console/console.h"

namespace emp {
namespace {

// An encoding error, once for the file: its first line and how many.
constexpr std::string_view not_utf8 =
    "%s:%d: 不是有效的UTF-8，共%d行如此；请在电子表格里另存为“CSV "
    "UTF-8”，文件若是GBK请用--encoding=gbk\n";
constexpr std::string_view not_gbk_given =
    "%s:%d: 不是有效的GBK，共%d行如此；文件若是UTF-8，请去掉--encoding=gbk\n";
constexpr std::string_view not_gbk =
    "%s:%d: 不是有效的GBK，共%d行如此；请在电子表格里另存为“CSV UTF-8”\n";
constexpr std::string_view neither =
    "%s:%d: 既不是有效的UTF-8也不是有效的GBK，共%d行如此；"
    "请在电子表格里另存为“CSV UTF-8”（字符集选UTF-8）\n";
// A save in a code page without the characters: every one became "?".
constexpr std::string_view lossy =
    "%s:%d: %s。文件是用缺少这些字符的代码页保存的，汉字都成了“?”；"
    "请在电子表格里另存为“CSV UTF-8”（或把字符集选为UTF-8）再导入\n";
constexpr std::string_view lossy_header = "表头的标签只有问号";
constexpr std::string_view refused_row = "%s:%d: %s\n";

// Refused rows whose messages are shown; the rest are counted.
constexpr std::int64_t rows_shown = 20;

// Counts a refused row into t, its message among the first ones shown.
void refuse(tally& t, const reading& how, std::int64_t line,
            std::string_view why) {
  // The 20th refusal still gets its message, the 21st is only counted. Rows of bad encoding or
  // with a lossy name raise refused without a message here, so shown may hold fewer than 20.
  if (++t.refused <= rows_shown)
    t.shown.push_back(refused_text(how, line, why));
}

// Whether r is line 1's header, which t and rows then take note of.
bool header(const csv_reader::row& r, import_rows& rows, const reading& how,
            tally& t) {
  if (r.line != 1 || r.blank || r.empty_cells ||
      rows.check_text(r) != import_rows::text_check::valid)
    return false;
  if (rows.is_export_header(r)) {
    rows.take_labels(r);
    return true;
  }
  if (!rows.is_other_header(r)) return false;
  // The header adds nothing to t.refused, so refused_any looks at t.lossy by itself.
  if (import_rows::lossy_header(r) && t.lossy.empty())
    t.lossy = format_text(lossy, {how.shown, r.line, lossy_header});
  rows.take_labels(r);
  t.header_guessed = true;
  return true;
}

}  // namespace

std::string refused_text(const reading& how, std::int64_t line,
                         std::string_view why) {
  return format_text(refused_row, {how.shown, line, why});
}

void judge(const csv_reader::row& r, import_rows& rows, bool can_read_again,
           verdict& v) {
  // v is reused from row to row: e and why may still hold an earlier row's values, and kind tells
  // which of them count.
  v.line = r.line;
  v.kind = verdict::skip;
  if (r.blank || r.empty_cells) return;
  auto check = rows.check_text(r);
  // When the input cannot be read again, as_gbk falls through to the next test and the row counts
  // as bad_text.
  if (check == import_rows::text_check::as_gbk && can_read_again) {
    v.kind = verdict::again;
    return;
  }
  if (check != import_rows::text_check::valid) {
    v.kind = verdict::bad_text;
    return;
  }
  if (auto why = rows.employee_of(r, v.e)) {
    v.kind = why->kind == import_rows::refusal::lossy ? verdict::lost
                                                      : verdict::refused;
    v.why = std::move(why->why);
    return;
  }
  v.kind = verdict::taken;
}

void refuse_met_before(const employee& e, std::int64_t line,
                       numbers_seen::first first, const reading& how,
                       tally& t) {
  // This must run before refuse and test the same limit: t.shown.size() is then the index at which
  // refuse pushes the message. With 19 refused both add an entry, with 20 neither does.
  if (t.refused < rows_shown) {
    std::string shown_num(text(e.num));
    show_controls(shown_num);
    t.duplicates.push_back({t.shown.size(), numbers_seen::key_of(e),
                            std::move(shown_num), line, first.data_file,
                            first.line});
  }
  refuse(t, how, line, {});
}

bool count_in(const verdict& v, const import_rows& rows, numbers_seen& seen,
              const reading& how, tally& t, const take_employee& take) {
  switch (v.kind) {
    case verdict::skip: return true;
    case verdict::again: t.again_as_gbk = true; return false;
    case verdict::bad_text:
      // The message is picked at the first bad row, from the character set as it stands then. It
      // stays a format, since the number of such rows is known only after the last one.
      if (t.encoding_lines++ == 0) {
        t.first_encoding_line = v.line;
        if (!rows.settled())
          t.encoding_message = neither;
        else if (rows.encoding() == csv_encoding::utf8)
          t.encoding_message = not_utf8;
        else
          t.encoding_message = rows.forced() ? not_gbk_given : not_gbk;
      }
      ++t.refused;
      return true;
    case verdict::lost:
      if (t.lossy.empty())
        t.lossy = format_text(lossy, {how.shown, v.line, v.why});
      ++t.refused;
      return true;
    case verdict::refused: refuse(t, how, v.line, v.why); return true;
    case verdict::taken: break;
  }
  if (!how.allow_duplicates) {
    // The set keeps lines in 32 bits, so a line past 4294967295 is stored as that number.
    auto line = static_cast<std::uint32_t>(
        std::min<std::int64_t>(v.line, numbers_seen::most_lines));
    // Only rows fit to be taken reach this, so a row refused for another fault does not make a
    // later one a duplicate. Numbers are added after a refusal too, which keeps later duplicates
    // showing up.
    if (auto first = seen.add(numbers_seen::key_of(v.e), false, line)) {
      refuse_met_before(v.e, v.line, *first, how, t);
      return true;
    }
  }
  // Once a row is refused nothing goes in: the rest are only checked.
  if (t.refused == 0) take(v.e);
  // Rows that are only checked count as well, so rows can exceed the number of calls to take once
  // something is refused.
  ++t.rows;
  return true;
}

bool read_rows(csv_reader& in, import_rows& rows, numbers_seen& seen,
               const reading& how, tally& t, const take_employee& take,
               std::int64_t room) {
  csv_reader::row r;
  verdict v;
  std::int64_t taken = 0;
  const take_employee counted = [&](const employee& e) {
    take(e);
    ++taken;
  };
  // taken rises only when an employee is handed over. After a refusal it stands still, and the
  // loop runs to the end of the input whatever room is.
  while (taken < room) {
    if (!in.next(r)) {
      t.read_failed = in.failed();
      return false;
    }
    // The mark has to be noted before header runs, so that the first text is checked as UTF-8.
    // With GBK given the reading stops here, and t.mark makes refused_any true.
    if (!t.mark && in.skipped_mark()) {
      t.mark = true;
      if (rows.gbk_given()) return false;
      rows.found_mark();
    }
    if (header(r, rows, how, t)) continue;
    judge(r, rows, how.can_read_again, v);
    if (!count_in(v, rows, seen, how, t, counted)) return false;
  }
  return true;
}

bool refused_any(const tally& t, const import_rows& rows) {
  // The last two tests catch a file whose rows may all have passed: UTF-8 bytes can form valid GBK
  // pairs, which would go in as wrong characters.
  return t.refused > 0 || !t.lossy.empty() || rows.looks_utf8() ||
         (t.mark && rows.gbk_given());
}

}  // namespace emp

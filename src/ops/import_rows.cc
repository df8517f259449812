/*
 * Checks the texts of CSV rows, finds the file's character set and turns a row into an employee
 * with GBK texts, or into a message saying why not. check_text comes first for a row: it may
 * settle encoding_ for the rows after it, and it leaves its conversions of the number and the name
 * in converted_, where employee_of picks them up. Those are views into texts_, so they hold only
 * until the next row is checked. Labels taken from a header name the columns in later messages.
 */
#include "ops/import_rows.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "console/console.h"
#include "console/format.h"
#include "ops/csv.h"
#include "ops/fields.h"

namespace emp {
namespace {

// The columns a row must have: number, name and the five wages, then
// perhaps the export's total and sum.
constexpr std::size_t columns_least = 7;
constexpr std::size_t columns_most = 9;
constexpr std::size_t first_wage = 2;

constexpr std::string_view stray_quote = "引号的用法不合CSV的规则";
constexpr std::string_view open_quote = "引号到文件末尾也没有结束";
constexpr std::string_view too_long = "有一个字段超过64KB";
constexpr std::string_view columns = "需要7到9列，这一行有%d列";
constexpr std::string_view column_name = "第%d列（%s）";
constexpr std::string_view is_empty = "%s是空的";
constexpr std::string_view has_blank = "%s“%s”含有空白";
constexpr std::string_view has_control = "%s“%s”含有控制字符";
constexpr std::string_view lacks = "%s“%s”含有GBK没有的字符";
constexpr std::string_view text_too_long = "%s“%s”太长，最多%d个字节";
constexpr std::string_view not_integer = "%s“%s”不是整数";
constexpr std::string_view has_fraction = "%s“%s”有小数";
constexpr std::string_view out_of_range =
    "%s“%s”超出范围（-2147483648到2147483647）";
constexpr std::string_view lossy_name = "%s“%s”只有问号";

bool ascii(std::string_view s) {
  // Or-ed without a branch on each byte: fields are short, and each of a
  // row's is asked.
  unsigned char all = 0;
  for (char c : s) all |= static_cast<unsigned char>(c);
  return all < 0x80;
}

// The console's blanks, which a typed token never holds, and the control
// characters, which would move or hide what a screen shows; bits, so that
// the kinds of a text's bytes are or-ed together with no branch on each.
enum : unsigned char { other = 0, blank = 1, control = 2 };
constexpr auto byte_kinds = [] {
  std::array<unsigned char, 256> a{};
  for (int c = 0; c < 0x80; ++c)
    if (is_control(static_cast<char>(c))) a[c] = control;
  // Set after the control characters, so that a tab or a line break counts as a blank. Bytes from
  // 0x80 up stay other, which lets the bytes of Chinese characters pass.
  for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) a[c] = blank;
  return a;
}();

bool question_marks(std::string_view s) {
  // The test for empty is needed because all_of says yes to an empty text.
  return !s.empty() && s[0] == '?' &&
         std::all_of(s.begin(), s.end(), [](char c) { return c == '?'; });
}

enum class wage_fault { none, empty, not_int, fraction, range };

// A wage as a spreadsheet or a database may write it: an integer, or one
// with a fraction of zeros only ("200.0", as a REAL column is written).
wage_fault parse_wage(std::string_view s, std::int32_t& v) {
  if (s.empty()) return wage_fault::empty;
  if (auto x = parse_int(s)) {
    v = *x;
    return wage_fault::none;
  }
  // Only texts parse_int refused get here, and the rest finds out why. "200.0" has whole_end 3 and
  // a fraction of zeros, so "200" is parsed and gives 200; "200." does the same. "200.50" is a
  // fraction, ".5" has no digit before the point and is not_int, and "3000000000" fails the second
  // parse_int and is out of range.
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t i = s[0] == '+' || s[0] == '-' ? 1 : 0;
  std::size_t start = i;
  while (i < s.size() && digit(s[i])) ++i;
  std::size_t whole_end = i;
  if (whole_end == start) return wage_fault::not_int;
  bool zeros = true;
  if (i < s.size() && s[i] == '.') {
    for (++i; i < s.size() && digit(s[i]); ++i) zeros &= s[i] == '0';
  }
  // Tested before zeros, so "1.5x" is reported as no integer rather than as having a fraction.
  if (i != s.size()) return wage_fault::not_int;
  if (!zeros) return wage_fault::fraction;
  auto x = parse_int(s.substr(0, whole_end));
  if (!x) return wage_fault::range;
  v = *x;
  return wage_fault::none;
}

}  // namespace

std::string format_text(std::string_view fmt, std::initializer_list<arg> args) {
  std::string s;
  format(s, fmt, args);
  return s;
}

std::optional<import_rows> import_rows::make(csv_encoding encoding,
                                             bool forced) {
  auto utf8 = converter::make("UTF-8", "UTF-8");
  auto gbk = converter::make("UTF-8", "GBK");
  auto to_gbk = converter::make("GBK", "UTF-8");
  if (!utf8 || !gbk || !to_gbk) return std::nullopt;
  import_rows rows(encoding, forced, std::move(*utf8), std::move(*gbk),
                   std::move(*to_gbk));
  // A given character set counts as settled from the start, so check_text does not look for
  // another.
  rows.settled_ = forced;
  return rows;
}

std::optional<import_rows> import_rows::twin() const {
  auto rows = make(encoding_, forced_);
  if (!rows) return std::nullopt;
  // texts_ and converted_ are not copied, since they belong to the row last checked and not to the
  // file.
  rows->settled_ = settled_;
  rows->marked_ = marked_;
  rows->non_ascii_ = non_ascii_;
  rows->all_utf8_ = all_utf8_;
  rows->labels_ = labels_;
  return rows;
}

void import_rows::read_again_as_gbk() {
  // With encoding_ now GBK, check_text cannot return as_gbk a second time. The labels go because
  // they were made from the bytes read as UTF-8. forced_ stays false, so this GBK is not taken for
  // one given on the command line.
  encoding_ = csv_encoding::gbk;
  settled_ = true;
  labels_.clear();
}

bool import_rows::valid_utf8(std::string_view field) {
  return ascii(field) || utf8_.strict(field).has_value();
}

bool import_rows::valid_gbk(std::string_view field) {
  return ascii(field) || gbk_.strict(field).has_value();
}

std::optional<std::string_view> import_rows::convert(std::string_view field,
                                                     std::string& gbk) {
  if (encoding_ == csv_encoding::gbk)
    return valid_gbk(field) ? std::optional(field) : std::nullopt;
  if (ascii(field)) return field;
  if (!to_gbk_.strict_into(field, gbk)) return std::nullopt;
  return gbk;
}

import_rows::text_check import_rows::check_text(const csv_reader::row& r) {
  // A row can count more fields than the reader keeps, so the loop stops at those kept.
  std::size_t kept = std::min(r.count, csv_reader::fields_kept);
  // ASCII fields are skipped below and set nothing, so without this reset employee_of would use
  // the number or name of the row before.
  for (std::size_t i = 0; i < 2; ++i) converted_[i].reset();
  for (std::size_t i = 0; i < kept; ++i) {
    std::string_view f = r.field(i);
    if (ascii(f)) continue;
    // A number or a name that converts is valid UTF-8: most rows are
    // checked by their conversion alone.
    std::optional<std::string_view> gbk;
    if (encoding_ == csv_encoding::utf8 && i < 2) {
      gbk = convert(f, texts_[i]);
      converted_[i] = gbk;
    }
    // A failed conversion may only mean that GBK lacks a character, so valid_utf8 is asked as
    // well. Such a row passes here, and employee_of refuses it by naming the field. With GBK
    // given, the UTF-8 test goes on only until one text fails it.
    bool utf8 =
        gbk || ((!settled_ || encoding_ == csv_encoding::utf8 || all_utf8_) &&
                valid_utf8(f));
    if (gbk_given()) {
      non_ascii_ = true;
      all_utf8_ = all_utf8_ && utf8;
    }
    // UTF-8 is tried before GBK, because UTF-8 text is often valid GBK too while the reverse is
    // rare. A text that fits neither leaves settled_ false, so a later row can still settle the
    // matter.
    if (!settled_) {
      if (!utf8 && valid_gbk(f)) {
        encoding_ = csv_encoding::gbk;
        for (auto& c : converted_) c.reset();
      }
      if (!utf8 && encoding_ != csv_encoding::gbk) return text_check::invalid;
      settled_ = true;
      continue;
    }
    if (encoding_ == csv_encoding::utf8 ? utf8 : valid_gbk(f)) continue;
    // Found UTF-8 by the rows before, but not so: the file may be GBK.
    if (!forced_ && !marked_ && encoding_ == csv_encoding::utf8 && valid_gbk(f))
      return text_check::as_gbk;
    // A text that would fit GBK ends here too when a byte-order mark or a given UTF-8 rules out
    // the change.
    return text_check::invalid;
  }
  return text_check::valid;
}

std::string import_rows::column(std::size_t i) const {
  // A header cell that was left empty falls back to the export's own label, as does a file without
  // a header. Places are counted from 1 in messages, so i = 2 is shown as 3.
  std::string_view label = i < labels_.size() && !labels_[i].empty()
                               ? std::string_view(labels_[i])
                           : i < csv_columns ? csv_labels[i]
                                             : std::string_view();
  return format_text(column_name, {static_cast<std::int64_t>(i + 1), label});
}

std::string import_rows::quoted(std::string_view field) {
  std::string gbk;
  // Twenty characters of one or two bytes take 40 bytes at most, so 64 are enough to cut from, and
  // a field of many kilobytes is not converted whole.
  if (encoding_ == csv_encoding::gbk || ascii(field)) {
    gbk = field.substr(0, 64);
  } else {
    // A character GBK lacks is one "?", however many bytes it takes.
    for (std::size_t i = 0, n; i < field.size() && gbk.size() < 64; i += n) {
      auto lead = static_cast<unsigned char>(field[i]);
      // A lead byte may announce more bytes than the field has left, so n is held to the rest.
      n = std::min(utf8_length(lead), field.size() - i);
      if (lead < 0x80) {
        gbk += field[i];
      } else if (auto c = to_gbk_.strict(field.substr(i, n))) {
        gbk += *c;
      } else {
        gbk += '?';
      }
    }
  }
  show_controls(gbk);
  // Twenty characters of GBK at most, a pair counted as one.
  std::size_t at = 0;
  // Steps by whole characters so that the cut does not split a pair: 12 pairs followed by 30
  // letters are cut after 12 pairs and 8 letters, at byte 32. A lead byte at the very end counts
  // as one, which keeps at within the text.
  for (int n = 0; n < 20 && at < gbk.size(); ++n)
    at += static_cast<unsigned char>(gbk[at]) >= 0x81 && at + 1 < gbk.size()
              ? 2
              : 1;
  if (at < gbk.size()) {
    gbk.resize(at);
    gbk += "…";
  }
  return gbk;
}

std::optional<import_rows::refused> import_rows::employee_of(
    const csv_reader::row& r, employee& e) {
  auto row_fault = [](std::string why) {
    return refused{refusal::row, std::move(why)};
  };
  // The reader's own fault comes first, as the fields of a badly quoted row may be divided in the
  // wrong places. Only the first fault found in a row is reported.
  switch (r.error) {
    case csv_reader::fault::none: break;
    case csv_reader::fault::stray_quote:
      return row_fault(std::string(stray_quote));
    case csv_reader::fault::open_quote:
      return row_fault(std::string(open_quote));
    case csv_reader::fault::too_long: return row_fault(std::string(too_long));
  }
  // From here on the row has fields 0 to 6, which are the only ones read below.
  if (r.count < columns_least || r.count > columns_most)
    return row_fault(
        format_text(columns, {static_cast<std::int64_t>(r.count)}));

  std::string_view gbk[2];
  for (std::size_t i = 0; i < 2; ++i) {
    std::string_view raw = r.field(i);
    std::size_t max = i == 0 ? num_max : name_max;
    if (raw.empty()) return row_fault(format_text(is_empty, {column(i)}));
    // Asked of the name only. This refusal speaks for the whole file: judge makes it lost, and
    // count_in keeps the first such message instead of listing the row.
    if (i == 1 && question_marks(raw))
      return refused{refusal::lossy, format_text(lossy_name, {column(i), raw})};
    // Raw bytes can be tested in both character sets: the later bytes of a UTF-8 character are
    // 0x80 or more, and the second byte of a GBK pair is at least 0x40 and not 0x7F, so none looks
    // like a blank or a control character.
    unsigned char kinds = other;
    for (char c : raw) kinds |= byte_kinds[static_cast<unsigned char>(c)];
    if (kinds & blank)
      return row_fault(format_text(has_blank, {column(i), quoted(raw)}));
    if (kinds & control)
      return row_fault(format_text(has_control, {column(i), quoted(raw)}));
    // converted_ is empty for ASCII, for a GBK file and after a failed conversion, and convert
    // tells these apart. As the row has passed check_text, a failure here means that GBK lacks a
    // character.
    auto converted = converted_[i] ? converted_[i] : convert(raw, texts_[i]);
    if (!converted)
      return row_fault(format_text(lacks, {column(i), quoted(raw)}));
    // The limit holds for the GBK bytes that are stored, not for those in the file: four Chinese
    // characters of 12 bytes in UTF-8 usually count as 8.
    if (converted->size() > max)
      return row_fault(format_text(
          text_too_long,
          {column(i), quoted(raw), static_cast<std::int64_t>(max)}));
    gbk[i] = *converted;
  }
  // The order is that of the columns, basic from column 2 to fund from column 6. Changing it would
  // put wages into the wrong fields without an error.
  std::int32_t employee::*const fields[] = {
      &employee::basic, &employee::post, &employee::allowance,
      &employee::medical, &employee::fund};
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    std::size_t col = first_wage + i;
    std::string_view raw = r.field(col);
    std::string_view why;
    switch (parse_wage(raw, e.*fields[i])) {
      // This continue moves the loop on to the next wage, while the cases that break go on to the
      // refusal below the switch.
      case wage_fault::none: continue;
      case wage_fault::empty:
        return row_fault(format_text(is_empty, {column(col)}));
      case wage_fault::not_int: why = not_integer; break;
      case wage_fault::fraction: why = has_fraction; break;
      case wage_fault::range: why = out_of_range; break;
    }
    return row_fault(format_text(why, {column(col), quoted(raw)}));
  }
  // Needs the five wages in place. The texts are set and derive is run only after this last check,
  // so a refused row may leave new wages in e but not its number or name.
  if (auto why = sums_fault(e)) return row_fault(*why);
  set_text(e.num, gbk[0]);
  set_text(e.name, gbk[1]);
  derive(e);
  return std::nullopt;
}

bool import_rows::is_export_header(const csv_reader::row& r) {
  if (r.error != csv_reader::fault::none || r.count < columns_least ||
      r.count > columns_most)
    return false;
  std::string converted;
  for (std::size_t i = 0; i < r.count; ++i) {
    // The labels are compared as GBK, so one list serves files in either character set. One
    // differing label is enough to say no.
    auto gbk = convert(r.field(i), converted);
    if (!gbk || *gbk != csv_labels[i]) return false;
  }
  return true;
}

bool import_rows::is_other_header(const csv_reader::row& r) {
  if (r.error != csv_reader::fault::none || r.count < columns_least ||
      r.count > columns_most)
    return false;
  std::int32_t v;
  // A single readable wage makes the line data. Five cells that are empty or out of range pass as
  // a header, which is why the caller records it as guessed.
  for (std::size_t i = first_wage; i < first_wage + 5; ++i)
    if (parse_wage(r.field(i), v) == wage_fault::none) return false;
  return true;
}

bool import_rows::lossy_header(const csv_reader::row& r) {
  for (std::size_t i = 0; i < std::min(r.count, csv_reader::fields_kept); ++i)
    if (question_marks(r.field(i))) return true;
  return false;
}

// Call it once check_text has passed the row, since quoted reads the labels by encoding_. They are
// kept as cut for messages, so they are not fit for comparing with a header.
void import_rows::take_labels(const csv_reader::row& r) {
  labels_.clear();
  for (std::size_t i = 0; i < std::min(r.count, csv_reader::fields_kept); ++i)
    labels_.push_back(quoted(r.field(i)));
}

}  // namespace emp

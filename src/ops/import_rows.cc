#include "ops/import_rows.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "console/console.h"
#include "console/format.h"
#include "ops/csv.h"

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
constexpr std::string_view not_utf8 = "不是有效的UTF-8";
constexpr std::string_view not_gbk = "不是有效的GBK";
constexpr std::string_view columns = "需要7到9列，这一行有%d列";
constexpr std::string_view not_int = "%s不是整数";

// Why a number or a name is refused.
struct text_words {
  std::string_view empty, blank, zero, lacks, too_long;
};
constexpr text_words num_words{"职工号是空的", "职工号含有空白",
                               "职工号含有零字节", "职工号含有GBK没有的字符",
                               "职工号最多4个字节"};
constexpr text_words name_words{"姓名是空的", "姓名含有空白", "姓名含有零字节",
                                "姓名含有GBK没有的字符", "姓名最多10个字节"};

bool ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x80;
  });
}

// The console's blanks, which a typed token never holds, and the zero
// byte, which would end a stored text early; bits, so that the kinds of a
// text's bytes are or-ed together with no branch on each.
enum : unsigned char { other = 0, blank = 1, zero = 2 };
constexpr auto byte_kinds = [] {
  std::array<unsigned char, 256> a{};
  for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) a[c] = blank;
  a[0] = zero;
  return a;
}();

// Why the text raw, gbk once converted, cannot be stored in a field of
// max bytes; nullopt when it can.
std::optional<std::string_view> text_fault(std::string_view raw,
                                           std::optional<std::string_view> gbk,
                                           std::size_t max,
                                           const text_words& words) {
  if (raw.empty()) return words.empty;
  unsigned char kinds = other;
  for (char c : raw) kinds |= byte_kinds[static_cast<unsigned char>(c)];
  if (kinds & zero) return words.zero;
  if (kinds & blank) return words.blank;
  if (!gbk) return words.lacks;
  if (gbk->size() > max) return words.too_long;
  return std::nullopt;
}

std::string text(std::string_view fmt, std::initializer_list<arg> args) {
  std::string s;
  format(s, fmt, args);
  return s;
}

}  // namespace

std::optional<import_rows> import_rows::make(csv_encoding encoding) {
  bool utf8 = encoding == csv_encoding::utf8;
  auto check = converter::make("UTF-8", utf8 ? "UTF-8" : "GBK");
  if (!check) return std::nullopt;
  std::optional<converter> to_gbk =
      utf8 ? converter::make("GBK", "UTF-8") : std::optional<converter>();
  if (utf8 && !to_gbk) return std::nullopt;
  return import_rows(encoding, std::move(*check), std::move(to_gbk));
}

bool import_rows::valid(std::string_view field) {
  if (ascii(field)) return true;
  if (encoding_ == csv_encoding::utf8) return check_.strict(field).has_value();
  // GBK two bytes at a time, as far as the pairs are known valid; GBK has
  // no state, so a text of valid pairs and ASCII is valid. Anything else,
  // the single byte 0x80 among it, is for the platform to judge whole.
  if (valid_pairs_.empty()) valid_pairs_.resize(1 << 16);
  for (std::size_t i = 0; i < field.size();) {
    auto c = static_cast<unsigned char>(field[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    if (i + 1 == field.size()) break;
    std::size_t key = c << 8 | static_cast<unsigned char>(field[i + 1]);
    if (!valid_pairs_[key]) {
      if (!check_.strict(field.substr(i, 2))) break;
      valid_pairs_[key] = true;
    }
    i += 2;
    if (i == field.size()) return true;
  }
  return check_.strict(field).has_value();
}

std::optional<std::string_view> import_rows::convert(std::string_view field,
                                                     std::string& gbk) {
  if (encoding_ == csv_encoding::gbk)
    return valid(field) ? std::optional(field) : std::nullopt;
  if (ascii(field)) return field;
  if (!to_gbk_->strict_into(field, gbk)) return std::nullopt;
  return gbk;
}

std::optional<std::string> import_rows::employee_of(const csv_reader::row& r,
                                                    employee& e) {
  switch (r.error) {
    case csv_reader::fault::none: break;
    case csv_reader::fault::stray_quote: return std::string(stray_quote);
    case csv_reader::fault::open_quote: return std::string(open_quote);
    case csv_reader::fault::too_long: return std::string(too_long);
  }
  std::size_t kept = std::min(r.count, csv_reader::fields_kept);
  // A text that converts is valid, and so are a number and ASCII; anything
  // else may be either. Any field invalid gives the same answer.
  bool invalid = false;
  std::optional<std::string_view> gbk[2];
  for (std::size_t i = 0; i < 2 && i < kept; ++i) {
    gbk[i] = convert(r.field(i), texts_[i]);
    invalid |= !gbk[i] && !valid(r.field(i));
  }
  std::optional<std::int32_t> wages[5];
  for (std::size_t i = 0; i < 5 && first_wage + i < kept; ++i) {
    wages[i] = parse_int(r.field(first_wage + i));
    invalid |= !wages[i] && !valid(r.field(first_wage + i));
  }
  for (std::size_t i = first_wage + 5; i < kept; ++i)
    invalid |= !ascii(r.field(i)) && !valid(r.field(i));
  if (invalid)
    return std::string(encoding_ == csv_encoding::utf8 ? not_utf8 : not_gbk);
  if (r.count < columns_least || r.count > columns_most)
    return text(columns, {static_cast<std::int64_t>(r.count)});

  if (auto why = text_fault(r.field(0), gbk[0], num_max, num_words))
    return std::string(*why);
  if (auto why = text_fault(r.field(1), gbk[1], name_max, name_words))
    return std::string(*why);
  std::int32_t employee::*const fields[] = {
      &employee::basic, &employee::post, &employee::allowance,
      &employee::medical, &employee::fund};
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    if (!wages[i]) return text(not_int, {csv_labels[first_wage + i]});
    e.*fields[i] = *wages[i];
  }
  set_text(e.num, *gbk[0]);
  set_text(e.name, *gbk[1]);
  derive(e);
  return std::nullopt;
}

bool import_rows::is_export_header(const csv_reader::row& r) {
  if (r.error != csv_reader::fault::none || r.count < columns_least ||
      r.count > columns_most)
    return false;
  std::string converted;
  for (std::size_t i = 0; i < r.count; ++i) {
    auto gbk = convert(r.field(i), converted);
    if (!gbk || *gbk != csv_labels[i]) return false;
  }
  return true;
}

bool import_rows::is_other_header(const csv_reader::row& r) {
  if (r.error != csv_reader::fault::none || r.count < columns_least ||
      r.count > columns_most)
    return false;
  for (std::size_t i = 0; i < r.count; ++i)
    if (!valid(r.field(i))) return false;
  for (std::size_t i = first_wage; i < first_wage + 5; ++i)
    if (parse_int(r.field(i))) return false;
  return true;
}

}  // namespace emp

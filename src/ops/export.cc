// --export: every whole record of the data file as a CSV row, written
// through one block of output as it fills, so memory stays the same for a
// file of any size.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/charset.h"
#include "console/console.h"
#include "console/field_writers.h"
#include "ops/csv.h"
#include "ops/modes.h"
#include "ops/rows.h"
#include "os/terminal.h"
#include "store/journal.h"
#include "store/table.h"

namespace emp {
namespace {

constexpr std::string_view cannot_open = "emp: 不能打开%s\n";
constexpr std::string_view cannot_write = "emp: 不能写入%s\n";
constexpr std::string_view onto_itself =
    "emp: %s就是数据文件，导出到它会毁掉其中的记录\n";
constexpr std::string_view unfinished =
    "emp: %s上次的改动没有做完，需要由能写它的人打开一次\n";
constexpr std::string_view no_conversion = "emp: 本系统不能转换GBK\n";
constexpr std::string_view exported = "已导出%d名职工到%s\n";
// GBK has no U+FFFD: a GBK export shows each byte that is not GBK as "?".
constexpr std::string_view not_gbk_utf8 =
    "emp: 第%d条记录的%s不是GBK，已用U+FFFD代替\n";
constexpr std::string_view not_gbk_gbk =
    "emp: 第%d条记录的%s不是GBK，已用?代替\n";

constexpr std::string_view bom = "\xEF\xBB\xBF";

// The output gathered before a write.
constexpr std::size_t block = 1 << 16;
// A text's bytes in the CSV at most: every byte of the field replaced by
// three of U+FFFD in UTF-8.
constexpr std::size_t text_most = 3 * (sizeof employee::name - 1);
// A row's bytes at most: two texts, quoted with every byte a doubled
// quote, seven numbers with their commas, the line end, and the room that
// convert_known_into and put_int write beyond their ends.
constexpr std::size_t row_most = 2 * (2 * text_most + 2) + 7 * 12 + 2 + 64;

// Where the CSV goes: a file, or standard output when there is none.
class csv_sink {
 public:
  explicit csv_sink(std::optional<data_file> file)
      : file_(std::move(file)), buf_(block + row_most) {}

  // Room for a row, to be taken with wrote.
  char* at() { return buf_.data() + len_; }
  void wrote(char* end) {
    len_ = static_cast<std::size_t>(end - buf_.data());
    if (len_ >= block) flush();
  }
  // Writes out what is gathered; false once any write failed.
  bool flush() {
    if (ok_ && len_ > 0)
      ok_ = file_ ? file_->write(buf_.data(), len_)
                  : term::write_all(term::standard_output, buf_.data(), len_);
    len_ = 0;
    return ok_;
  }
  // The last flush, and the file's close, which may report what the
  // writes did not (a full disk on a network file system).
  bool finish() { return flush() && (!file_ || file_->close()); }
  std::optional<data_file>& file() { return file_; }

 private:
  std::optional<data_file> file_;
  std::vector<char> buf_;
  std::size_t len_ = 0;
  bool ok_ = true;
};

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

// The header row, converted as the texts are.
std::string header(converter& conv, csv_encoding encoding) {
  std::string gbk;
  for (std::string_view label : csv_labels) {
    if (!gbk.empty()) gbk += ',';
    gbk += label;
  }
  gbk += "\r\n";
  std::string row = encoding == csv_encoding::utf8 ? std::string(bom) : "";
  return row + conv.strict(gbk).value_or(gbk);
}

// Opens the CSV file to, replacing what it holds, unless it is the data
// file itself; prints why not and returns nullopt.
std::optional<data_file> open_csv(const std::string& to,
                                  const data_file& data) {
  auto f = data_file::open(to, data_file::mode::replace);
  if (!f) {
    put_error(cannot_write, {path_text(to)});
    return std::nullopt;
  }
  // Compared before anything is cut: the same file under another name (a
  // link, ./emp.txt) would otherwise lose every record.
  auto mine = data.id(), theirs = f->id();
  if (mine && theirs && *mine == *theirs) {
    put_error(onto_itself, {path_text(to)});
    return std::nullopt;
  }
  // An empty file is left uncut: ext4 writes a file cut to nothing out
  // to disk as soon as it is closed, which an export need not wait for.
  auto size = f->size();
  if (!mine || !theirs || !size || (*size > 0 && !f->truncate(0))) {
    put_error(cannot_write, {path_text(to)});
    return std::nullopt;
  }
  return f;
}

}  // namespace

int export_csv(const std::string& to, csv_encoding encoding) {
  // A change a crash cut short is rolled back first, as before a listing,
  // so that the rows are the records as they were last written whole.
  if (recover_before_use(data_path) == recovery::failed)
    put_error(unfinished, {path_text(data_path)});
  auto data = data_file::open(data_path, data_file::mode::read);
  if (!data) {
    put_error(cannot_open, {path_text(data_path)});
    return 1;
  }
  const bool utf8 = encoding == csv_encoding::utf8;
  auto conv = converter::make(utf8 ? "UTF-8" : "GBK", "GBK");
  if (!conv) {
    put_error(no_conversion);
    return 1;
  }
  std::optional<data_file> file;
  if (to != "-" && !(file = open_csv(to, *data))) return 1;
  const bool to_file = file.has_value();
  csv_sink out(std::move(file));

  std::string head = header(*conv, encoding);
  char* at = out.at();
  std::memcpy(at, head.data(), head.size());
  out.wrote(at + head.size());

  const std::string_view replacement = utf8 ? "\xEF\xBF\xBD" : "?";
  const std::string_view not_gbk = utf8 ? not_gbk_utf8 : not_gbk_gbk;
  // Each block read under a shared lock of its own, as a listing reads.
  record_reader in(*data, true);
  employee e;
  std::int64_t n = 0;
  while (in.next(e)) {
    ++n;
    bool bad_num = false, bad_name = false;
    char* p = out.at();
    p = put_text_field(p, num_of(e), *conv, replacement, bad_num);
    *p++ = ',';
    p = put_text_field(p, name_of(e), *conv, replacement, bad_name);
    *p++ = ',';
    p = put_number(p, e.basic);
    p = put_number(p, e.post);
    p = put_number(p, e.allowance);
    p = put_number(p, e.medical);
    p = put_number(p, e.fund);
    p = put_number(p, e.total);
    p = put_int(p, sum_of_three(e), 0, true);
    std::memcpy(p, "\r\n", 2);
    out.wrote(p + 2);
    if (bad_num) put_error(not_gbk, {n, "职工号"});
    if (bad_name) put_error(not_gbk, {n, "姓名"});
  }
  if (!out.finish()) {
    if (to_file) {
      // No part of a list is left to pass for the whole of it: a file
      // this export made goes, one it replaced is left empty.
      data_file& f = *out.file();
      if (f.created())
        data_file::remove_name(to);
      else
        f.truncate(0);
    }
    put_error(cannot_write, {to_file ? path_text(to) : "标准输出"});
    return 1;
  }
  if (to_file) putf(exported, {n, path_text(to)});
  return 0;
}

}  // namespace emp

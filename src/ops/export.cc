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
#include "console/fields.h"
#include "ops/csv.h"
#include "ops/modes.h"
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

// Whether a field must be quoted: it holds a comma, a quote or a line
// break, or starts or ends with a blank, which a reader might drop. Its
// bytes are the CSV's own: in GBK no such byte is part of a pair.
bool needs_quotes(const char* p, const char* end) {
  if (p == end) return false;
  if (*p == ' ' || *p == '\t' || end[-1] == ' ' || end[-1] == '\t') return true;
  for (; p != end; ++p)
    if (*p == ',' || *p == '"' || *p == '\r' || *p == '\n') return true;
  return false;
}

// The stored text t as a CSV field at out, converted; sets bad when some
// of it is not GBK, which is then shown as replacement, once a byte.
char* put_text_field(char* out, std::string_view t, converter& conv,
                     std::string_view replacement, bool& bad) {
  char* end = out;
  // ASCII and the pairs met before, in a loop of their own; the rest
  // through the platform's converter.
  if (conv.convert_known_into(t, end) != t.size()) {
    std::string s;
    if (auto whole = conv.strict(t)) {
      s = std::move(*whole);
    } else {
      conv.lenient(t, s, true, replacement);
      bad = true;
    }
    std::memcpy(out, s.data(), s.size());
    end = out + s.size();
  }
  if (!needs_quotes(out, end)) return end;
  char quoted[2 * text_most + 2];
  char* q = quoted;
  *q++ = '"';
  for (const char* p = out; p != end; ++p) {
    if (*p == '"') *q++ = '"';
    *q++ = *p;
  }
  *q++ = '"';
  std::memcpy(out, quoted, static_cast<std::size_t>(q - quoted));
  return out + (q - quoted);
}

char* put_number(char* out, std::int32_t v) {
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
    put_error(cannot_write, {shown_name(to)});
    return std::nullopt;
  }
  // Compared before anything is cut: the same file under another name (a
  // link, ./emp.txt) would otherwise lose every record.
  auto mine = data.id(), theirs = f->id();
  if (mine && theirs && *mine == *theirs) {
    put_error(onto_itself, {shown_name(to)});
    return std::nullopt;
  }
  if (!mine || !theirs || !f->truncate(0)) {
    put_error(cannot_write, {shown_name(to)});
    return std::nullopt;
  }
  return f;
}

}  // namespace

int export_csv(const std::string& to, csv_encoding encoding) {
  // A change a crash cut short is rolled back first, as before a listing,
  // so that the rows are the records as they were last written whole.
  if (recover_before_use(data_path) == recovery::failed)
    put_error(unfinished, {shown_name(data_path)});
  auto data = data_file::open(data_path, data_file::mode::read);
  if (!data) {
    put_error(cannot_open, {shown_name(data_path)});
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
    p = put_text_field(p, text(e.num), *conv, replacement, bad_num);
    *p++ = ',';
    p = put_text_field(p, text(e.name), *conv, replacement, bad_name);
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
    put_error(cannot_write, {to_file ? shown_name(to) : "标准输出"});
    return 1;
  }
  if (to_file) putf(exported, {n, shown_name(to)});
  return 0;
}

}  // namespace emp

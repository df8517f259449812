// --export: every whole record of the data file as a CSV row, a run of
// records at a time, so that memory stays the same for a file of any size.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/charset.h"
#include "console/console.h"
#include "ops/common.h"
#include "ops/csv.h"
#include "ops/csv_rows.h"
#include "ops/modes.h"
#include "os/file.h"
#include "os/terminal.h"
#include "store/data_path.h"
#include "store/recovery.h"
#include "store/snapshot.h"
#include "store/table.h"

namespace emp {
namespace {

constexpr std::string_view cannot_open = "emp: 不能打开%s：%s\n";
constexpr std::string_view cannot_write = "emp: 不能写入%s\n";
constexpr std::string_view cannot_read = "emp: 读%s出错\n";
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

// Where the CSV goes: a file made whole beside its name and put in its
// place at the end, a pipe or a device written as it goes, or standard
// output.
class csv_sink {
 public:
  csv_sink() = default;
  explicit csv_sink(staged_file file) : file_(std::move(file)) {}
  explicit csv_sink(data_file stream) : stream_(std::move(stream)) {}
  // Writes n bytes; false once any write failed, after which none is
  // tried.
  bool write(const char* p, std::size_t n) {
    if (ok_ && n > 0)
      ok_ = file_     ? file_->write(p, n)
            : stream_ ? stream_->write(p, n)
                      : term::write_all(term::standard_output, p, n);
    return ok_;
  }
  // Puts the file in its place, or closes the stream, whose close may
  // report what the writes did not. A file not put in place is removed,
  // and what had its name before is left as it was.
  bool finish() {
    if (file_) ok_ = ok_ && file_->commit();
    if (stream_) ok_ = stream_->close() && ok_;
    return ok_;
  }
  // Whether the CSV goes to a regular file, which no reader can hold up.
  bool staged() const { return file_.has_value(); }

 private:
  std::optional<staged_file> file_;
  std::optional<data_file> stream_;
  bool ok_ = true;
};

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

// The sink for the CSV file to, unless it is the data file itself;
// prints why not and returns nullopt. said is whether the export's closing
// line may be printed: not when to is standard output under another name
// (/dev/stdout), where it would land in the CSV.
std::optional<csv_sink> open_csv(const std::string& to, const data_file& data,
                                 bool& said) {
  const data_file::kind k = data_file::kind_of(to);
  said = k != data_file::kind::standard_output;
  // The same file under another name (a link, ./emp.txt) would otherwise
  // lose every record.
  auto mine = data.id(), theirs = data_file::id_of(to);
  if (mine && theirs && *mine == *theirs) {
    put_error(onto_itself, {path_text(to)});
    return std::nullopt;
  }
  switch (k) {
    case data_file::kind::standard_output: return csv_sink();
    case data_file::kind::stream:
      if (auto f = data_file::open(to, data_file::mode::stream))
        return csv_sink(std::move(*f));
      break;
    case data_file::kind::folder: break;
    case data_file::kind::none:
    case data_file::kind::file:
      if (auto f = staged_file::create(to, data))
        return csv_sink(std::move(*f));
      break;
  }
  put_error(cannot_write, {path_text(to)});
  return std::nullopt;
}

}  // namespace

int export_csv(const std::string& to, csv_encoding encoding) {
  // A change a crash cut short is rolled back first, as before a listing,
  // so that the rows are the records as they were last written whole.
  report_journal_notices();
  if (recover_before_use(data_path) == recovery::failed) {
    put_error(unfinished, {path_text(data_path)});
    return 1;
  }
  auto data = data_file::open(data_path, data_file::mode::read);
  if (!data) {
    put_error(cannot_open,
              {path_text(data_path), open_fault_text(last_open_fault())});
    return 1;
  }
  const bool utf8 = encoding == csv_encoding::utf8;
  const char* charset = utf8 ? "UTF-8" : "GBK";
  auto conv = converter::make(charset, "GBK");
  if (!conv) {
    put_error(no_conversion);
    return 1;
  }
  const bool to_file = to != "-";
  bool said = false;
  std::optional<csv_sink> sink =
      to_file ? open_csv(to, *data, said) : std::optional<csv_sink>(csv_sink());
  if (!sink) return 1;
  csv_sink& out = *sink;

  std::string head = header(*conv, encoding);
  out.write(head.data(), head.size());

  const std::string_view replacement = utf8 ? "\xEF\xBF\xBD" : "?";
  const std::string_view not_gbk = utf8 ? not_gbk_utf8 : not_gbk_gbk;
  // Into a regular file, the whole scan is read under one shared lock,
  // which no reader of the output can hold up; onto standard output or a
  // pipe, which a slow reader may stall, from a snapshot, as a listing
  // reads. Either way another copy's delete meanwhile neither hides a
  // record nor shows one twice.
  std::optional<snapshot> view;
  if (out.staged())
    data->lock_named(true);
  else
    view.emplace(*data, to_file || term::output_may_wait());
  bool read = !view || !view->failed();
  record_reader in(view ? view->file() : *data);
  csv_run r;
  std::int64_t n = 0;
  for (;;) {
    r.count = 0;
    while (read && r.count < csv_run::most && in.next(r.records[r.count]))
      ++r.count;
    if (r.count == 0) break;
    r.first = n + 1;
    n += static_cast<std::int64_t>(r.count);
    format_rows(r, *conv, replacement);
    // What of the run was not GBK, then its rows.
    for (auto [k, field] : r.not_gbk)
      put_error(not_gbk, {k, field == csv_run::field::num ? "职工号" : "姓名"});
    out.write(r.rows.get(), r.len);
  }
  // A lock that unlock could not let go of goes with the close.
  if (out.staged()) data->unlock();
  // A list that could not be read whole never takes FILE's place: the
  // hidden file goes with the sink.
  if (!read || in.failed()) {
    put_error(cannot_read, {path_text(data_path)});
    return 1;
  }
  if (!out.finish()) {
    put_error(cannot_write, {to_file ? path_text(to) : "标准输出"});
    return 1;
  }
  if (said) putf(exported, {n, path_text(to)});
  return 0;
}

}  // namespace emp

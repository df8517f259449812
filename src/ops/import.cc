// --import: the rows of a CSV file appended to the data file as one batch,
// each row held to the rules of a typed employee; here the files are
// opened and the clerk is told what came of it, since the rows' judging
// (import_judging.h) and their way into the file (import_stream.h) do not
// know who reads their outcome.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "ops/common.h"
#include "ops/csv_reader.h"
#include "ops/import_judging.h"
#include "ops/import_numbers.h"
#include "ops/import_rows.h"
#include "ops/import_stream.h"
#include "ops/modes.h"
#include "os/file.h"
#include "os/terminal.h"
#include "store/appender.h"
#include "store/data_path.h"
#include "store/table.h"

namespace emp {
namespace {

constexpr std::string_view imported = "已导入%d名职工（文件按%s读）\n";
constexpr std::string_view imported_after_header =
    "已导入%d名职工（文件按%s读；第1行没有一项工资是数，当作表头跳过了）\n";
constexpr std::string_view refused_more = "%s: 另有%d行不合格，没有一一列出\n";
constexpr std::string_view refused_all = "%s: 有%d行不合格，没有导入任何职工\n";
constexpr std::string_view cannot_read = "emp: 不能读“%s”\n";
constexpr std::string_view cannot_open = "emp: 不能读“%s”：%s\n";
constexpr std::string_view cannot_open_data = "emp: 不能打开或建立“%s”\n";
constexpr std::string_view cannot_open_data_why =
    "emp: 不能打开或建立“%s”：%s\n";
constexpr std::string_view no_converter = "emp: 这个系统不能转换UTF-8和GBK\n";
constexpr std::string_view in_data_file = "职工号%s已在%s中（第%d条记录）";
constexpr std::string_view in_this_file = "职工号%s已在本文件第%d行";
constexpr std::string_view mark_not_gbk =
    "emp: “%s”以UTF-8的字节顺序标记开头，是UTF-8的文件；请去掉--encoding=gbk\n";
constexpr std::string_view text_not_gbk =
    "emp: “%s”里ASCII以外的文字都是有效的UTF-8，不是GBK的文件；请去掉"
    "--encoding=gbk\n";

const char* name_of(csv_encoding e) {
  return e == csv_encoding::gbk ? "GBK" : "UTF-8";
}

// The numbers of the records of f, and in records how many there are;
// false when f could not be read whole.
bool read_numbers(data_file& f, numbers_seen& seen, std::int64_t& records) {
  records = 0;
  return scan_locked(f, [&](const employee& e, file_offset) {
    seen.add(numbers_seen::key_of(e), true, 0);
    ++records;
    return true;
  });
}

// A source that reads f from at on, which it moves past what it read.
csv_reader::source reads_of(data_file& f, file_offset& at) {
  return [&f, &at](char* p, std::size_t n) -> long {
    long got = f.read_at(p, n, at);
    if (got > 0) at += got;
    return got;
  };
}

// The messages of the duplicates of t, with where each number was met
// first: the record among the first records of the data file, read again
// through lookup, or the line of the CSV file, read again from its start
// (csv) unless the line was kept. Only a refused import comes here.
void place_duplicates(tally& t, const reading& how, data_file* lookup,
                      std::int64_t records, data_file* csv,
                      const import_rows& rows) {
  std::vector<duplicate*> in_data, in_csv;
  for (duplicate& d : t.duplicates)
    if (d.first == 0) (d.in_data_file ? in_data : in_csv).push_back(&d);
  // Gives at to those of want with key not yet placed, each from a line
  // before its own when at is a line; how many.
  auto found = [](std::vector<duplicate*>& want, std::uint32_t key,
                  std::int64_t at, bool is_line) {
    std::size_t n = 0;
    for (duplicate* d : want)
      if (d->first == 0 && d->key == key && (!is_line || at < d->line)) {
        d->first = at;
        ++n;
      }
    return n;
  };
  if (!in_data.empty() && lookup) {
    record_reader in(*lookup);
    employee e;
    std::size_t left = in_data.size();
    for (std::int64_t i = 1; left > 0 && i <= records && in.next(e); ++i)
      left -= found(in_data, numbers_seen::key_of(e), i, false);
  }
  auto twin = rows.twin();
  if (!in_csv.empty() && csv && twin) {
    file_offset at = 0;
    csv_reader in(reads_of(*csv, at), utf8_mark);
    csv_reader::row r;
    verdict v;
    std::size_t left = in_csv.size();
    while (left > 0 && in.next(r)) {
      judge(r, *twin, false, v);
      if (v.kind == verdict::taken)
        left -= found(in_csv, numbers_seen::key_of(v.e), r.line, true);
    }
  }
  for (const duplicate& d : t.duplicates)
    t.shown[d.shown] = refused_text(
        how, d.line,
        d.in_data_file
            ? format_text(in_data_file, {d.num, how.data_shown, d.first})
            : format_text(in_this_file, {d.num, d.first}));
}

// Reports why the rows of t are not imported.
void report(const tally& t, const import_rows& rows, const std::string& shown) {
  if (t.mark && rows.gbk_given()) {
    put_error(mark_not_gbk, {shown});
    return;
  }
  if (!t.lossy.empty()) {
    put_error("%s", {t.lossy});
    return;
  }
  if (rows.looks_utf8()) {
    put_error(text_not_gbk, {shown});
    return;
  }
  for (const auto& m : t.shown) put_error("%s", {m});
  if (t.encoding_lines > 0)
    put_error(t.encoding_message,
              {shown, t.first_encoding_line, t.encoding_lines});
  std::int64_t listed = static_cast<std::int64_t>(t.shown.size());
  if (t.refused - t.encoding_lines > listed)
    put_error(refused_more, {shown, t.refused - t.encoding_lines - listed});
  put_error(refused_all, {shown, t.refused});
}

}  // namespace

int import_csv(const std::string& from, const import_options& options) {
  const std::string shown = path_text(from);
  const std::string data_shown = path_text(data_path);
  auto rows = import_rows::make(options.encoding, options.encoding_given);
  if (!rows) {
    put_error(no_converter);
    return 1;
  }
  std::optional<data_file> csv;
  if (from != "-") {
    csv = data_file::open(from, data_file::mode::read);
    if (!csv) {
      put_error(cannot_open, {shown, open_fault_text(last_open_fault())});
      return 1;
    }
  }
  recover_first();
  // A list from a pipe cannot be read again for where a number was met.
  numbers_seen seen(from == "-");
  // The data file, to look for a number's first record in, and how many
  // records it had.
  std::optional<data_file> lookup;
  std::int64_t data_records = 0;
  std::optional<appender> batch;
  // A list in a file goes straight into a data file that can be read,
  // under its lock and journal, read as it goes in; a refused row then
  // puts the file back. A list from a pipe, or one that would make the
  // data file, waits in the batch instead.
  bool straight = false;
  // The batch, and the numbers already in the data file; false when the
  // data file cannot be opened or read.
  auto start = [&] {
    seen.clear();
    batch.reset();
    straight = false;
    if (data_file::exists(data_path)) {
      auto f = data_file::open(data_path, data_file::mode::append);
      // Numbers read from a part of the file would let a repeated one in.
      lookup.reset();
      data_records = 0;
      if (f && !options.allow_duplicates) {
        if (!read_numbers(*f, seen, data_records)) {
          put_error(cannot_read, {data_shown});
          return false;
        }
        lookup = data_file::open(data_path, data_file::mode::read);
      }
      straight = f && csv;
      // Appending alone never empties a file that could not be read.
      if (!f) f = data_file::open(data_path, data_file::mode::append_only);
      if (!f) {
        put_error(cannot_open_data_why,
                  {data_shown, open_fault_text(last_open_fault())});
        return false;
      }
      batch.emplace(std::move(*f), straight ? appender::typed_memory
                                            : appender::import_memory);
    } else {
      // Made only when the rows go in: a refused import leaves no file
      // where there was none, and nothing takes away a new file that
      // another copy may have begun to use meanwhile.
      batch.emplace(data_path, data_file::mode::append,
                    appender::import_memory);
    }
    return true;
  };
  const reading how{shown, data_shown, csv.has_value(),
                    options.allow_duplicates};
  tally t;
  bool committed = false;
  // A signal held while the rows go in waits for the closing line, so that
  // the clerk learns they are in and does not import them again.
  std::optional<term::interrupts_deferred> keep;
  auto ended = [](int status) {
    if (term::interrupt_pending()) throw ending_signal{};
    return status;
  };
  do {
    if (t.again_as_gbk) rows->read_again_as_gbk();
    t = tally{};
    if (!start()) return 1;
    file_offset at = 0;
    auto from_input = [](char* p, std::size_t n) -> long {
      long got = term::read_some(term::standard_input, p, n);
      if (got == term::read_interrupted) throw ending_signal{};
      return got;
    };
    csv_reader in(csv ? reads_of(*csv, at) : from_input, utf8_mark);
    if (straight) {
      keep.emplace();
      committed = stream_rows(*batch, *csv, in, at, *rows, seen, how, t);
    } else {
      read_rows(
          in, *rows, seen, how, t, [&](const employee& e) { batch->add(e); },
          INT64_MAX);
    }
  } while (t.again_as_gbk);

  if (t.read_failed) {
    put_error(cannot_read, {shown});
    return ended(1);
  }
  if (refused_any(t, *rows)) {
    place_duplicates(t, how, lookup ? &*lookup : nullptr, data_records,
                     csv ? &*csv : nullptr, *rows);
    report(t, *rows, shown);
    return ended(1);
  }
  keep.emplace();
  if (straight ? !committed : !batch->commit()) {
    if (data_file::exists(data_path))
      put_error(read_write_error);
    else
      put_error(cannot_open_data, {data_shown});
    return ended(1);
  }
  putf(t.header_guessed ? imported_after_header : imported,
       {t.rows, name_of(rows->encoding())});
  return ended(0);
}

}  // namespace emp

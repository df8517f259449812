// --import: the rows of a CSV file appended to the data file as one batch,
// each row held to the rules of a typed employee.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/console.h"
#include "ops/common.h"
#include "ops/csv_reader.h"
#include "ops/import_rows.h"
#include "ops/modes.h"
#include "os/file.h"
#include "os/terminal.h"
#include "store/appender.h"
#include "store/table.h"

namespace emp {
namespace {

constexpr std::string_view imported = "已导入%d名职工\n";
constexpr std::string_view imported_after_header =
    "已导入%d名职工（第1行没有一项工资是数，当作表头跳过了）\n";
constexpr std::string_view refused_row = "%s:%d: %s\n";
constexpr std::string_view refused_all = "%s: 有%d行不合格，没有导入任何职工\n";
constexpr std::string_view cannot_read = "emp: 不能读“%s”\n";
constexpr std::string_view cannot_open_data = "emp: 不能打开或建立“%s”\n";
constexpr std::string_view no_converter = "emp: 这个系统不能转换%s\n";

// What reading the rows came to.
struct tally {
  std::int64_t rows = 0;     // employees taken into the batch
  std::int64_t refused = 0;  // rows refused, each reported
  bool header_guessed = false;
  bool read_failed = false;
};

tally read_rows(csv_reader& in, import_rows& rows, appender& batch,
                const std::string& shown) {
  tally t;
  csv_reader::row r;
  employee e{};
  while (in.next(r)) {
    if (r.blank) continue;
    if (r.line == 1 && rows.is_export_header(r)) continue;
    if (r.line == 1 && rows.is_other_header(r)) {
      t.header_guessed = true;
      continue;
    }
    if (auto why = rows.employee_of(r, e)) {
      ++t.refused;
      put_error(refused_row, {shown, r.line, *why});
      continue;
    }
    // Once a row is refused nothing goes in: the rest are only checked.
    if (t.refused == 0) batch.add(e);
    ++t.rows;
  }
  t.read_failed = in.failed();
  return t;
}

}  // namespace

int import_csv(const std::string& from, csv_encoding encoding) {
  const std::string shown = path_text(from);
  auto rows = import_rows::make(encoding);
  if (!rows) {
    put_error(no_converter, {encoding == csv_encoding::gbk ? "GBK" : "UTF-8"});
    return 1;
  }
  std::optional<data_file> csv;
  if (from != "-") {
    csv = data_file::open(from, data_file::mode::read);
    if (!csv) {
      put_error(cannot_read, {shown});
      return 1;
    }
  }
  file_offset at = 0;
  csv_reader in(
      [&](char* p, std::size_t n) -> long {
        if (!csv) {
          long got = term::read_some(term::standard_input, p, n);
          if (got == term::interrupted) throw interrupted{};
          return got;
        }
        long got = csv->read_at(p, n, at);
        if (got > 0) at += got;
        return got;
      },
      encoding == csv_encoding::utf8 ? "\xEF\xBB\xBF" : "");

  recover_first();
  std::optional<appender> batch;
  if (data_file::exists(data_path)) {
    auto f = data_file::open(data_path, data_file::mode::append);
    // Appending alone never empties a file that could not be read.
    if (!f) f = data_file::open(data_path, data_file::mode::append_only);
    if (!f) {
      put_error(cannot_open_data, {path_text(data_path)});
      return 1;
    }
    batch.emplace(std::move(*f), appender::import_memory);
  } else {
    // Made only when the rows go in: a refused import leaves no file where
    // there was none, and nothing takes away a new file that another copy
    // may have begun to use meanwhile.
    batch.emplace(data_path, data_file::mode::append, appender::import_memory);
  }
  tally t = read_rows(in, *rows, *batch, shown);
  if (t.read_failed || t.refused > 0) {
    if (t.read_failed)
      put_error(cannot_read, {shown});
    else
      put_error(refused_all, {shown, t.refused});
    return 1;
  }
  // A signal held while the batch goes in waits for the closing line, so
  // that the clerk learns the rows are in and does not import them again.
  term::interrupts_deferred keep;
  const bool went_in = batch->commit();
  if (!went_in && data_file::exists(data_path))
    put_error(write_failed);
  else if (!went_in)
    put_error(cannot_open_data, {path_text(data_path)});
  else
    putf(t.header_guessed ? imported_after_header : imported, {t.rows});
  if (term::interrupt_pending()) throw interrupted{};
  return went_in ? 0 : 1;
}

}  // namespace emp

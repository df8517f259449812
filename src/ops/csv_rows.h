// The CSV rows of --export, a run of records at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "console/charset.h"
#include "store/record.h"

namespace emp {

// Records formatted together: some thousands, so that a run is read and
// written in a few calls.
struct csv_run {
  static constexpr std::size_t most = 8192;
  enum class field { num, name };

  csv_run();

  // What is formatted: count records, the first of them the file's
  // record number first (from 1).
  std::vector<employee> records;
  std::size_t count = 0;
  std::int64_t first = 0;
  // What formatting makes: len bytes of rows at rows, and each text that
  // was not all GBK, by record number, in file order.
  std::unique_ptr<char[]> rows;
  std::size_t len = 0;
  std::vector<std::pair<std::int64_t, field>> not_gbk;
};

// Formats the run's records as CSV rows, each text converted by conv; a
// byte that is not GBK is shown as replacement and noted in not_gbk.
void format_rows(csv_run& run, converter& conv, std::string_view replacement);

}  // namespace emp

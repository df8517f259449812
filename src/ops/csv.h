// The records as CSV, for a spreadsheet: one row a record, its fields in
// the listing's order, after a header row of the listing's own labels.
#pragma once

#include <cstddef>
#include <string_view>

namespace emp {

// The columns: number, name, the five wages, the total, and the sum of
// the first three.
inline constexpr std::size_t csv_columns = 9;
// The header row's labels, in GBK, in the columns' order. Defined in
// csv.cc, as the program's texts are kept out of headers.
extern const std::string_view csv_labels[csv_columns];

}  // namespace emp

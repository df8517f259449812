// The records as CSV, for a spreadsheet: one row a record, its fields in
// the listing's order, after a header row of the listing's own labels.
#pragma once

#include <string_view>

namespace emp {

// The header row's labels, in GBK, in the columns' order: number, name,
// the five wages, the total, and the sum of the first three.
inline constexpr std::string_view csv_labels[] = {
    "ID",     "姓名",   "基本工资", "职务工资",     "津贴",
    "医疗保险", "公积金", "总工资",   "前3项工资之和"};

}  // namespace emp

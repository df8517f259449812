/*
 * Holds the CSV header labels in the order format_rows writes fields.
 */
#include "ops/csv.h"

namespace emp {

const std::string_view csv_labels[csv_columns] = {
    "ID",       "姓名",   "基本工资", "职务工资",     "津贴",
    "医疗保险", "公积金", "总工资",   "前3项工资之和"};

}  // namespace emp

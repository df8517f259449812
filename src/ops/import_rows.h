// The rows of an imported CSV file as employees: the columns of an export
// (ops/csv.h), each field held to the rules of a typed one (ops/fields.h),
// the texts converted from the file's character set to GBK.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "console/charset.h"
#include "ops/csv_reader.h"
#include "ops/modes.h"
#include "store/record.h"

namespace emp {

class import_rows {
 public:
  // nullopt when the platform cannot convert the character set.
  static std::optional<import_rows> make(csv_encoding encoding);

  // The employee of row r into e, total and sum3 derived as at entry; or
  // why r is refused, as a short text in GBK. The columns after the fifth
  // wage (the export's total and sum) are not read.
  std::optional<std::string> employee_of(const csv_reader::row& r, employee& e);
  // Whether r is the header row an export writes (its labels, in the
  // file's character set), of 7, 8 or 9 columns.
  bool is_export_header(const csv_reader::row& r);
  // Whether r could be a header of other words, as a spreadsheet's own:
  // 7 to 9 columns, valid in the file's character set, and not one of its
  // five wages is a number.
  bool is_other_header(const csv_reader::row& r);

 private:
  import_rows(csv_encoding encoding, converter check,
              std::optional<converter> to_gbk)
      : encoding_(encoding),
        check_(std::move(check)),
        to_gbk_(std::move(to_gbk)) {}
  // Whether field is valid in the file's character set.
  bool valid(std::string_view field);
  // field as GBK: field itself where it needs no conversion, else gbk
  // holding it; nullopt when it is not valid, or GBK lacks one of its
  // characters.
  std::optional<std::string_view> convert(std::string_view field,
                                          std::string& gbk);

  csv_encoding encoding_;
  converter check_;                  // the file's character set to UTF-8
  std::optional<converter> to_gbk_;  // UTF-8 to GBK, for a UTF-8 file
  // GBK pairs found valid, by their two bytes: a list of a million names
  // has a few thousand characters, each asked of the platform once.
  std::vector<bool> valid_pairs_;
  std::string texts_[2];  // the number and the name as GBK, when converted
};

}  // namespace emp

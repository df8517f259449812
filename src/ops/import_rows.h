// The rows of an imported CSV file as employees: the columns of an export
// (ops/csv.h), each field held to the rules of a typed one (ops/fields.h),
// the texts converted from the file's character set to GBK. The character
// set is found from the file unless it is given: UTF-8 where the text is
// valid UTF-8, else GBK.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "console/charset.h"
#include "console/format.h"
#include "ops/csv_reader.h"
#include "ops/modes.h"
#include "store/record.h"

namespace emp {

class import_rows {
 public:
  // The file's character set: given (forced), or found from its text, as
  // UTF-8 at first. nullopt when the platform cannot convert one of them.
  static std::optional<import_rows> make(csv_encoding encoding, bool forced);
  // Another one in the same state, with converters of its own: for rows
  // read on another thread. nullopt when no converter can be had.
  std::optional<import_rows> twin() const;

  // What the texts of a row say of the file's character set.
  enum class text_check {
    valid,    // valid in the character set in use
    invalid,  // not valid in it (nor, while none is found, in another)
    as_gbk,   // not UTF-8, though rows before were: GBK may fit the file
  };
  // Checks the texts of r, and settles the character set at the first
  // text outside ASCII. Called for every row before the others.
  text_check check_text(const csv_reader::row& r);
  // Reads the file as GBK from its start again, after as_gbk.
  void read_again_as_gbk();
  // The file starts with a UTF-8 byte-order mark: it is UTF-8.
  void found_mark() {
    encoding_ = csv_encoding::utf8;
    settled_ = marked_ = true;
  }
  csv_encoding encoding() const { return encoding_; }
  bool settled() const { return settled_; }
  bool forced() const { return forced_; }
  // GBK given on the command line, which a list that looks UTF-8 is
  // refused against.
  bool gbk_given() const { return forced_ && encoding_ == csv_encoding::gbk; }
  // With GBK forced: whether the file had text outside ASCII and all of it
  // was valid UTF-8, which a GBK file hardly ever is.
  bool looks_utf8() const { return forced_ && non_ascii_ && all_utf8_; }

  enum class refusal {
    row,    // this row is wrong: why says how
    lossy,  // a name of question marks only: the save lost the characters
  };
  struct refused {
    refusal kind;
    std::string why;  // in GBK
  };
  // The employee of row r into e, total and sum3 derived as at entry; or
  // why r is refused. The columns after the fifth wage (the export's total
  // and sum) are not read. r has passed check_text.
  std::optional<refused> employee_of(const csv_reader::row& r, employee& e);
  // Whether r is the header row an export writes (its labels, in the
  // file's character set), of 7, 8 or 9 columns.
  bool is_export_header(const csv_reader::row& r);
  // Whether r could be a header of other words, as a spreadsheet's own:
  // 7 to 9 columns and not one of its five wages is a number.
  bool is_other_header(const csv_reader::row& r);
  // Whether the header r has a label of question marks only.
  static bool lossy_header(const csv_reader::row& r);
  // Takes the labels of the header r, to name the columns by in messages.
  void take_labels(const csv_reader::row& r);
  // field as GBK for a message: on one line, cut to 20 characters.
  std::string quoted(std::string_view field);

 private:
  import_rows(csv_encoding encoding, bool forced, converter utf8, converter gbk,
              converter to_gbk)
      : encoding_(encoding),
        forced_(forced),
        utf8_(std::move(utf8)),
        gbk_(std::move(gbk)),
        to_gbk_(std::move(to_gbk)) {}
  bool valid_utf8(std::string_view field);
  bool valid_gbk(std::string_view field);
  // field as GBK: field itself where it needs no conversion, else gbk
  // holding it; nullopt when it is not valid, or GBK lacks one of its
  // characters.
  std::optional<std::string_view> convert(std::string_view field,
                                          std::string& gbk);
  // The column i, as messages name it: its place and its label.
  std::string column(std::size_t i) const;

  csv_encoding encoding_;
  bool forced_;
  bool settled_ = false;  // the character set is given or found
  bool marked_ = false;   // by a byte-order mark
  bool non_ascii_ = false, all_utf8_ = true;
  converter utf8_;        // UTF-8 to UTF-8, to check it
  converter gbk_;         // GBK to UTF-8, to check it
  converter to_gbk_;      // UTF-8 to GBK
  std::string texts_[2];  // the number and the name as GBK, when converted
  // The number and the name as check_text converted them, for employee_of.
  std::optional<std::string_view> converted_[2];
  std::vector<std::string> labels_;  // the header's, as GBK for messages
};

// A message of the import, formatted.
std::string format_text(std::string_view fmt, std::initializer_list<arg> args);

}  // namespace emp

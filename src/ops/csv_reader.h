// Reading a CSV file (RFC 4180) row by row from a stream of bytes, in
// memory that stays the same however long the file: fields separated by
// commas, a field in double quotes may hold commas, doubled quotes and line
// ends, and a row ends at LF, CRLF or a CR alone. The bytes are not
// decoded here; a field is the bytes between its separators, its quotes
// taken off.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace emp {

class csv_reader {
 public:
  // Reads up to n bytes into p: how many, 0 at the end, or -1 on an error.
  // It may throw; the reader is then of no more use.
  using source = std::function<long(char* p, std::size_t n)>;

  // The fields of a row that are kept; the ones after them are counted.
  static constexpr std::size_t fields_kept = 9;
  // A field longer than this is refused rather than held: a quote that
  // never closes would otherwise take in the rest of the file.
  static constexpr std::size_t field_most = 64 * 1024;

  enum class fault {
    none,
    stray_quote,  // a quote inside an unquoted field, or after a closing one
    open_quote,   // the file ends inside a quoted field
    too_long,     // a field longer than field_most
  };

  struct row {
    std::size_t count = 0;  // the fields of the row, also those not kept
    std::int64_t line = 0;  // the line the row starts on, from 1
    fault error = fault::none;
    bool blank = false;  // the line holds nothing at all
    // Every field is empty (a cleared row of a spreadsheet: bare commas).
    bool empty_cells = false;
    // Field i, for i below count and fields_kept; valid until the next
    // row is read.
    std::string_view field(std::size_t i) const { return views[i]; }

    std::array<std::string_view, fields_kept> views;
    // The fields that could not be views into the block read (quoted, or
    // cut by the end of the block).
    std::array<std::string, fields_kept> fields;
  };

  // With skip, those bytes are skipped where the input starts with them
  // (a byte-order mark).
  explicit csv_reader(source in, std::string_view skip = {});

  // The next row into r; false at the end of the input, or when it could
  // not be read (failed then says so).
  bool next(row& r);
  bool failed() const { return failed_; }
  // Whether the input started with the bytes to skip.
  bool skipped_mark() const { return skipped_; }
  // The bytes read but not yet taken into a row, and the line the next row
  // starts on.
  std::size_t buffered() const { return end_ - at_; }
  std::int64_t next_line() const { return line_; }
  // Forgets the bytes buffered: the source goes on where the caller has
  // put it, with a row that starts on line.
  void go_on_at(std::int64_t line) {
    at_ = end_ = 0;
    line_ = line;
    ended_ = false;
  }

 private:
  bool fill();
  // The row at the reader's place into r when it lies whole in the block
  // read and has no quote: its fields are then views into the block. Most
  // rows are so.
  bool next_plain(row& r);
  // Appends the bytes from p to end to the field being read, as far as
  // field_most allows.
  void take(row& r, const char* p, const char* end);
  void end_field(row& r);

  source in_;
  std::string skip_;
  std::vector<char> buf_;
  std::size_t at_ = 0, end_ = 0;
  std::int64_t line_ = 1;
  bool started_ = false;
  bool ended_ = false;
  bool failed_ = false;
  bool skipped_ = false;
  std::size_t field_len_ = 0;  // bytes of the field being read, also cut
  bool any_byte_ = false;      // the row being read has a byte in a field
};

}  // namespace emp

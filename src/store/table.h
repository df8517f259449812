// The record table and the whole-file routines over the data file.
//
// emp is working space: an operation that reads the file puts its k-th
// record in slot k, one that takes typed records builds them from slot 0.
// It grows with the data, so there is no cap on the file.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "store/data_file.h"
#include "store/record.h"

namespace emp {

extern const std::string data_path;  // "emp.txt" in the working directory

extern std::vector<employee> emp;
extern employee newemp;

// Reads whole records in large blocks. A trailing partial record is the
// end of the file, not an error.
class record_reader {
 public:
  explicit record_reader(data_file& f) : file_(f) {}
  // The next record, or false at the end. A read error ends the records as
  // the end of the file does.
  // Inline, as it runs once for every record of the file.
  bool next(employee& e) {
    if (end_ - at_ < record_size && (ended_ || !refill())) return false;
    decode(buf_.data() + at_, e);
    at_ += record_size;
    return true;
  }

 private:
  bool refill();
  data_file& file_;
  std::vector<unsigned char> buf_;
  std::size_t at_ = 0;   // the next record's first byte in buf_
  std::size_t end_ = 0;  // the end of what was read into buf_
  bool ended_ = false;
};

// Fills emp with every whole record of the data file and returns their
// count; nullopt when the file cannot be opened for reading.
std::optional<std::size_t> load();

enum class save_result {
  saved,
  cannot_create,  // the data file may not be written, or no new file made
  write_failed,   // the new file could not be written out; nothing changed
  changed,        // the data file changed since load; nothing was written
};

// Replaces the data file with slots 0 to n - 1. The records go to a new
// file that is flushed to disk and renamed over the data file, so at every
// moment the data file is either the old one or the new one, whole.
save_result save(std::size_t n);

}  // namespace emp

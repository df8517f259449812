// The data file's name, the record being typed, and the reader that
// streams the records of the file.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "os/file.h"
#include "store/record.h"

namespace emp {

extern const std::string data_path;  // "emp.txt" in the working directory

// The record an operation is building from typed fields.
extern employee newemp;

// Reads whole records in large blocks, from offset from on, with positional
// reads: other work on the same handle does not move it. A trailing partial
// record is the end of the file, not an error.
class record_reader {
 public:
  // With lock_each_block, each block is read under a shared lock of its
  // own: a listing that prints as it goes holds no lock for its whole scan,
  // and so still never meets a record that another copy is writing.
  explicit record_reader(data_file& f, bool lock_each_block = false)
      : file_(f), lock_each_block_(lock_each_block) {}
  // The next record, or false at the end. A read error ends the records as
  // the end of the file does.
  // Inline, as it runs once for every record of the file.
  bool next(employee& e) {
    if (end_ - at_ < record_size && (ended_ || !refill())) return false;
    decode(buf_.data() + at_, e);
    at_ += record_size;
    return true;
  }
  // Where in the file the record next() returns next starts.
  file_offset offset() const {
    return pos_ - static_cast<file_offset>(end_ - at_);
  }

 private:
  bool refill();
  data_file& file_;
  bool lock_each_block_;
  std::vector<unsigned char> buf_;
  file_offset pos_ = 0;  // where the next read starts
  std::size_t at_ = 0;   // the next record's first byte in buf_
  std::size_t end_ = 0;  // the end of what was read into buf_
  bool ended_ = false;
};

}  // namespace emp

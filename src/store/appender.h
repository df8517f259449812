// Appending a batch of records to the data file, whole or not at all.
//
// Records are written out in blocks as they come, so memory stays the same
// however large the batch. From the first block on, the file is locked
// against other copies of this program, a partial record at its end (a torn
// write) is cut off so that new records start on a record boundary, and its
// length is noted: a failed write cuts the file back to that length.
#pragma once

#include <sys/types.h>

#include <optional>
#include <vector>

#include "store/data_file.h"
#include "store/record.h"

namespace emp {

class appender {
 public:
  // f is open in one of the append modes.
  explicit appender(data_file f) : file_(std::move(f)) {}

  // Queues e for the end of the file.
  void add(const employee& e);
  // Writes out what is queued and flushes the file to disk. False when any
  // write of the batch failed; the file then holds what it held before.
  bool commit();

 private:
  bool start();
  void write_out();
  data_file file_;
  std::vector<unsigned char> buf_;
  std::optional<off_t> start_;
  bool failed_ = false;
};

}  // namespace emp

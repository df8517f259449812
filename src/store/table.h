// The reader through which every scan of the data file goes, block by
// block in file order, and a scan under a shared lock. A listing that may
// wait reads a snapshot (store/snapshot.h); appending and changing records
// are in appender.h and rewrite.h.
#pragma once

#include <cstddef>
#include <vector>

#include "os/file.h"
#include "store/record.h"

namespace emp {

// Reads whole records in large blocks, from offset from on, with positional
// reads: other work on the same handle does not move it. A trailing partial
// record is the end of the file, not an error; a failed read is, and stays
// one: the reader then gives no more records, and failed() says so, which
// every scan asks at its end so that a part of the file never passes for
// the whole of it.
class record_reader {
 public:
  explicit record_reader(data_file& f) : file_(f) {}
  // The next record, or false at the end or after a read error.
  // Inline, as it runs once for every record of the file.
  bool next(employee& e) {
    if (end_ - at_ < record_size && (ended_ || !refill())) return false;
    decode(buf_.data() + at_, e);
    at_ += record_size;
    return true;
  }
  // Whether a read failed, ending the records before the end of the file.
  bool failed() const { return failed_; }
  // Where in the file the record next() returns next starts.
  file_offset offset() const {
    return pos_ - static_cast<file_offset>(end_ - at_);
  }

 private:
  bool refill();
  data_file& file_;
  std::vector<unsigned char> buf_;
  file_offset pos_ = 0;  // where the next read starts
  std::size_t at_ = 0;   // the next record's first byte in buf_
  std::size_t end_ = 0;  // the end of what was read into buf_
  bool ended_ = false;
  bool failed_ = false;
};

// Calls each(e, at) for the records of f in file order, at where e starts
// in the file, until each returns false; under a shared lock of the file
// the path names (data_file::lock_named), for the scan only, so that it
// never meets another copy's delete half way through its move. The caller
// prints nothing meanwhile: a terminal slow to take it would hold up every
// copy waiting to write. False when a read failed: the records each was
// given are then only a part of the file.
template <class F>
[[nodiscard]] bool scan_locked(data_file& f, F each) {
  // Taken where it can be: without it (a file system that has no locks, a
  // name that no longer opens) the scan reads the file it has, and only a
  // delete running meanwhile could make it miss or repeat a record.
  f.lock_named(true);
  record_reader in(f);
  employee e;
  for (file_offset at = in.offset(); in.next(e) && each(e, at);)
    at = in.offset();
  // A lock that unlock could not let go of goes with the close.
  f.unlock();
  return !in.failed();
}

}  // namespace emp

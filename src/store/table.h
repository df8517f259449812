// Reading the data file: its name, the reader through which every scan
// of it goes, block by block in file order, and a scan under a shared
// lock. Also the record that an operation types in, to append it or to
// write it over another. Appending and changing records are in
// appender.h and rewrite.h.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "os/file.h"
#include "store/record.h"

namespace emp {

// "emp.txt" in the working directory, or the file the command line names;
// set once at start-up.
extern std::string data_path;

// The record an operation is building from typed fields.
extern employee newemp;

// Reads whole records in large blocks, from offset from on, with positional
// reads: other work on the same handle does not move it. A trailing partial
// record is the end of the file, not an error.
class record_reader {
 public:
  // With lock_each_block, each block is read under a shared lock of its
  // own: a listing that prints as it goes holds no lock for its whole scan,
  // and so still never meets a record that another copy is writing. Where
  // no lock can be had, the block is read all the same (see scan_locked).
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
  // Up to n next records into out, as next(e) gives them one by one; how
  // many came, 0 at the end. For a reader that hands records on in runs.
  std::size_t next(employee* out, std::size_t n);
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

// Calls each(e, at) for the records of f in file order, at where e starts
// in the file, until each returns false; under a shared lock of the file
// the path names (data_file::lock_named), for the scan only, so that it
// never meets another copy's delete half way through its move. The caller
// prints nothing meanwhile: a terminal slow to take it would hold up every
// copy waiting to write.
template <class F>
void scan_locked(data_file& f, F each) {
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
}

}  // namespace emp

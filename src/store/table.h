// Reading the data file: its name, the reader through which every scan
// of it goes, block by block in file order, and a scan under a shared
// lock. Also the record that an operation types in, to append it or to
// write it over another. Appending and changing records are in
// appender.h and rewrite.h.
#pragma once

#include <cstddef>
#include <optional>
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

// The file as it was at one moment, for a listing: another copy's delete,
// which moves records forward, can neither hide a record from it nor show
// one twice. Where nothing the listing does may wait long (its output goes
// to a file or to nothing), it reads f itself under a shared lock of the
// file the path names, held until the snapshot goes. Where something may
// (a terminal, a pipe, a clerk who answers half way), a lock held all
// that time would hold up every copy waiting to write, so f's bytes are
// copied under the lock into an unnamed temporary file
// (data_file::create_temp), which the listing then reads with no lock
// held; the records stand at the same offsets as in f. Where no temporary
// file can be made in any of data_file::temp_folders, the listing reads f
// under the lock all the same: a slow reader may then hold up other
// copies' changes, but never falsify the listing.
class snapshot {
 public:
  explicit snapshot(data_file& f, bool may_wait = true);
  ~snapshot();
  snapshot(const snapshot&) = delete;
  snapshot& operator=(const snapshot&) = delete;

  // What to read: the copy, or f under the lock.
  data_file& file() { return copy_ ? *copy_ : source_; }
  // Whether a read of f failed while it was copied: the copy then holds
  // only a part of it, which a listing must not pass off as the file.
  bool failed() const { return failed_; }
  // Whether file() is f itself, under the shared lock, for want of a copy.
  bool holds_lock() const { return !copy_; }

 private:
  data_file& source_;
  std::optional<data_file> copy_;
  bool failed_ = false;
};

}  // namespace emp

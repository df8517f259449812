// The file of one moment, for a listing or a check that reads it while
// another copy may change it. Its own unit because it is a way of
// reading, not a reader: it decides whether to copy the file or to hold
// its lock, and record_reader (store/table.h) then reads what it gives.
#pragma once

#include <optional>

#include "os/file.h"

namespace emp {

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

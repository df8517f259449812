// Appending a batch of records to the data file, whole or not at all.
//
// The batch waits until commit: its last records in memory (up to a size
// the caller picks), those before them in an unnamed temporary file, so
// memory stays the same however large the batch, and the data file is
// neither locked nor touched while the batch is typed. The temporary file
// goes in the system's temporary folder where that takes it, so that the
// batch needs no more room beside the data file than its own bytes; in the
// data file's folder last. A kill before commit leaves nothing of it.
// Commit appends it in one go under the lock, whole or not at all also
// across a crash of the machine.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "os/file.h"
#include "store/record.h"

namespace emp {

class appender {
 public:
  // The bytes of records a batch keeps in memory: 1024 records for one
  // typed by hand, which then never needs a temporary file; 8 MB for an
  // import, whose records then go to the temporary file in few large
  // writes, and a list of up to 190,000 rows in none.
  static constexpr std::size_t typed_memory = 1024 * record_size;
  static constexpr std::size_t import_memory =
      (8 << 20) / record_size * record_size;

  // f is open in one of the append modes. Where handles get in other
  // programs' way it is closed at once, and commit opens the file again.
  explicit appender(data_file f, std::size_t memory = typed_memory);
  // For a data file at path that may not exist yet: nothing is opened,
  // nor made, until commit opens path in mode m.
  appender(std::string path, data_file::mode m,
           std::size_t memory = typed_memory);

  // Queues e for the end of the file.
  void add(const employee& e);
  // Appends what is queued and flushes the file to disk, under the
  // journal (store/journal.h), with the signals the program handles held
  // meanwhile; then closes the file, which lets go of the lock. A partial
  // record at the end of the file goes first. False when the lock, a
  // write or a flush failed; the file then holds what it held before
  // (without a journal, but for that partial record).
  bool commit();
  // Records made while the batch goes in, after those queued: each call
  // puts more records' bytes in out (empty at the call) and sets done at
  // the last; false when the batch is not to go in after all, and the file
  // is then put back as it was. For a list read from a file, which then
  // needs no room of its own on the way; its journal keeps the checksums
  // of the sectors a run at a time, each flushed before its run goes in.
  // They go in with writes of run bytes (to a sector's end), each after a
  // flush of the journal, on a thread of their own while the next run is
  // made: few flushes, and memory well below a list's.
  static constexpr std::size_t stream_run = 2 << 20;
  using more_records =
      std::function<bool(std::vector<unsigned char>& out, bool& done)>;
  bool commit(const more_records& more, std::size_t run = stream_run);

 private:
  void spill();
  // The block the spilled records are copied in.
  std::size_t copy_block() const;
  // Up to n bytes of the spilled records from at: no byte past spilled_
  // is read, whatever a failed write left after it.
  std::size_t rest(std::size_t n, file_offset at) const;
  // Moves the spilled records to a temporary file in the next folder that
  // takes one; false when no folder is left.
  bool move_on();
  // Appends the batch to f, which holds the exclusive lock, through block,
  // a buffer for the spilled records; under the journal when journaled.
  bool append(data_file& f, bool journaled, std::vector<unsigned char>& block,
              const more_records& more, std::size_t run);
  std::optional<data_file> held_;  // the handle of the constructor, kept
  std::string path_;
  data_file::mode mode_;
  bool created_;  // the open made the file: its directory is to be flushed
  std::size_t memory_;              // bytes of records buf_ holds at most
  std::vector<unsigned char> buf_;  // the records after those spilled
  std::optional<data_file> spill_;
  std::vector<std::string> folders_;  // where spill_ may go, in order
  std::size_t next_folder_ = 0;       // the first folder not yet tried
  file_offset spilled_ = 0;           // bytes in spill_
  bool in_memory_ = false;            // no temporary file: all of it in buf_
};

}  // namespace emp

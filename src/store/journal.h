// The rollback journal that keeps the data file whole across a crash of
// the machine. Before a change overwrites any byte of the file or changes
// its length, the bytes it will overwrite and the file's length go into a
// journal beside it, ".NAME.journal" in the directory of the file's own
// path (links resolved, so every name of the file finds the one journal),
// flushed with the directory. Then the change is made and flushed, and
// removing the journal (the directory flushed again) commits it. A journal
// left by a crash is hot: the next copy that holds the exclusive lock puts
// the old bytes back and cuts the file to its old length before it reads
// or writes anything.
//
// Judging and rolling back a journal found on disk: store/recovery.h.
// The journal's bytes: docs/file-format.md (store/journal_format.h).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "os/file.h"

namespace emp {

// The journal's name for the data file at path, as it is named.
std::string journal_path(const std::string& data_path);
// The journal's name for the open file f: beside its own path.
std::string journal_path(const data_file& f);

// What a change will do to the file, for its journal.
struct change {
  file_offset at = 0;      // where the first byte it touches is
  file_offset saved = 0;   // how many bytes from at it overwrites or cuts
  file_offset length = 0;  // the file's length once it is made
  file_offset writes = 0;  // how many bytes from at on it writes
  // When more than 0: the bytes it writes are those it overwrites from
  // at + moves on, moved forward (a delete), and the journal need not
  // keep them twice.
  file_offset moves = 0;
  // Else: puts n of the bytes it writes, from at + from on, into to; false
  // when they cannot be had.
  std::function<bool(unsigned char* to, std::size_t n, file_offset from)>
      fresh = nullptr;
  // The journal keeps a checksum of each 512-byte sector the change writes
  // instead of its bytes, which may be many (a batch): for a change that
  // writes each sector of the file with one write.
  bool sums = false;
  // An append whose bytes and length are not known yet (a list read as it
  // goes in): length, writes and fresh are not used, and the checksums of
  // the sectors come run by run, through cover, before each run is
  // written.
  bool streamed = false;
};

class journal {
 public:
  // Saves what c overwrites of f, f's length and what tells the file, in
  // f's journal, flushed with its directory, before the change. The bytes
  // are copied in blocks, so memory stays small whatever their count. The
  // caller holds the exclusive lock and has rolled back any hot journal
  // (recover). nullopt when no journal can be made (a directory that takes
  // no new file, a full disk, a file size limit, a name taken meanwhile):
  // the change then goes on without one, and nothing was left behind.
  static std::optional<journal> begin(data_file& f, const change& c);

  journal(journal&& other) noexcept;
  journal& operator=(journal&&) = delete;
  journal(const journal&) = delete;
  // A journal neither committed nor undone stays: a hot journal, which the
  // next copy rolls back. That is what a crash leaves, too.
  ~journal() = default;

  // Commits the change, which is made and flushed: removes the journal and
  // flushes the directory. False when the journal could not be made to go
  // for good; it would take the change back at the next start, so the
  // caller undoes the change now and reports it failed.
  bool commit();
  // For a streamed append: adds the checksums of the sectors that the n
  // bytes at p will fill at at to the journal, flushed, before they are
  // written. Each run goes on where the one before it ended, at the end
  // of a sector. False when it cannot be added, or does not follow on.
  bool cover(const unsigned char* p, std::size_t n, file_offset at);
  bool streamed() const { return end_ > 0; }
  // Puts the saved bytes and the length back into f, flushes, and removes
  // the journal: for a change that failed half way. Where a step fails the
  // journal is left hot, and the next operation (of this copy or another)
  // finishes the rollback before it reads or writes.
  void undo(data_file& f);

 private:
  journal(data_file file, file_offset at, file_offset saved, file_offset length,
          bool sums)
      : file_(std::move(file)),
        at_(at),
        saved_(saved),
        length_(length),
        sums_(sums) {}
  data_file file_;  // the journal, open; its saved bytes are read back
  file_offset at_, saved_, length_;
  bool sums_;  // it keeps checksums of the sectors written
  // For a streamed append: where the next run goes in the journal, and how
  // many bytes from at_ on the runs cover.
  file_offset end_ = 0;
  file_offset covered_ = 0;
};

}  // namespace emp

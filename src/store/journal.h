// The rollback journal that keeps the data file whole across a crash of
// the machine. Before a change overwrites any byte of the file or changes
// its length, the bytes it will overwrite and the file's length go into a
// journal beside it, ".NAME.journal" in the file's directory, flushed with
// the directory. Then the change is made and flushed, and removing the
// journal (the directory flushed again) commits it. A journal left by a
// crash is hot: the next copy that holds the exclusive lock puts the old
// bytes back and cuts the file to its old length before it reads or writes
// anything.
//
// The journal's bytes (docs/file-format.md): a header of 64 bytes, then the
// saved bytes. Little-endian:
//   0  8  magic "EMPJRNL1"
//   8  4  id_kind of the system that wrote it (1 POSIX, 2 Windows)
//  12  4  0
//  16  8  the data file's volume     (file_id, as that system gives it)
//  24  8  the data file's id on it
//  32  8  the data file's length before the change
//  40  8  where the saved bytes were in it
//  48  8  how many bytes were saved
//  56  4  CRC-32 of bytes 0 to 55 and of the saved bytes
//  60  4  0
#pragma once

#include <optional>
#include <string>

#include "os/file.h"

namespace emp {

// The journal's name for the data file at path.
std::string journal_path(const std::string& data_path);

class journal {
 public:
  // Saves the count bytes of f at at and f's length in f's journal,
  // flushed with its directory, before a change of f. The bytes are
  // copied in blocks, so memory stays small whatever count is. The caller
  // holds the exclusive lock and has rolled back any hot journal (recover).
  // nullopt when no journal can be made (a directory that takes no new
  // file, a full disk, a file size limit, a journal of another file in the
  // way): the change then goes on without one, and nothing was left behind.
  static std::optional<journal> begin(data_file& f, file_offset at,
                                      file_offset count);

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
  // Puts the saved bytes and the length back into f, flushes, and removes
  // the journal: for a change that failed half way. Where a step fails the
  // journal is left hot, and the next operation (of this copy or another)
  // finishes the rollback before it reads or writes.
  void undo(data_file& f);

 private:
  journal(data_file file, file_offset at, file_offset count, file_offset length)
      : file_(std::move(file)), at_(at), count_(count), length_(length) {}
  data_file file_;  // the journal, open; its saved bytes are read back
  file_offset at_, count_, length_;
};

enum class recovery {
  none,         // no journal
  rolled_back,  // a hot journal was rolled back and removed
  removed,      // a torn journal (the crash came while it was written) went
  left,         // the journal names another file, or its length no longer
                // fits this one: left alone
  failed,       // a hot journal that could not be rolled back; errno says why
};

// Rolls back or removes f's journal, if there is one. The caller holds
// f's exclusive lock and f is open for update.
recovery recover(data_file& f);

// Before an operation reads or writes the data file at path: when a
// journal is there, opens the file for update, takes its exclusive lock
// and recovers. failed (with errno set) when this copy cannot write the
// file or its directory; the file is then read as it is.
recovery recover_before_use(const std::string& path);

}  // namespace emp

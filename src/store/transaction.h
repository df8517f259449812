// One change of the data file, from the recovery before it to its commit:
// what every change does whatever it changes (a delete, a modify, an
// append, the cut of a torn tail), so that each is a short body of its
// own reads and writes on a transaction. Nothing here prints; the body
// returns its result as a value.
//
// The rules every change keeps, in the order it meets them:
//  1. It holds the exclusive lock of the file from before it reads anything
//     until its commit is on the disk. The caller takes the lock: none is taken
//     or let go while signals are held (os/file.h).
//  2. It recovers first (store/recovery.h): a hot journal that belongs to
//     the file is rolled back, one that does not is set aside, and
//     anything at the journal's name that cannot be moved refuses the
//     change.
//  3. No byte of the file is written, nor its length changed, before the
//     journal of what the change overwrites is flushed with its folder.
//     An append whose bytes come as it goes (a streamed change) has each
//     write's sector checksums added to the journal and flushed before
//     the write: its writes follow on from one another, each but the last
//     ending on a sector's end.
//  4. Where no journal can be made (a folder that takes no new file, a
//     full disk, a file size limit), the change goes on without one, and
//     a failure is undone by the body's own way back (rewrite.h says what
//     a delete's leaves).
//  5. The ending signals wait from the journal's begin until the change is
//     committed or undone: a change never stops half way but by a kill or
//     a crash, which the journal undoes.
//  6. The file is flushed before the journal goes, and the journal's
//     removal is flushed with its folder before the change counts as done;
//     a file the change made has its name flushed with its folder too.
//  7. A failure is sticky: once a read, write, cut or flush fails, nothing
//     more is written but the undo, and the change is failed.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>

#include "os/file.h"
#include "store/journal.h"
#include "store/recovery.h"

namespace emp {

class transaction {
 public:
  // For a change of f, open for update (or, without recover, for
  // appending only) under its exclusive lock: recovers first (rule 2).
  explicit transaction(data_file& f, bool recover = true);
  transaction(const transaction&) = delete;
  transaction& operator=(const transaction&) = delete;

  // Whether the change may go on: recovery let it, and nothing failed.
  bool ok() const { return ok_; }
  // Holds the signals and makes the journal of c (rules 3 to 5); with
  // journaled false, holds the signals only (a file open for appending
  // only, which a journal could not put back).
  void begin(const change& c, bool journaled = true);
  bool journaled() const { return j_.has_value(); }

  // The file's own calls, sticky (rule 7): each does nothing and returns
  // false once one has failed. read_at reads all n bytes or fails.
  bool read_at(void* buf, std::size_t n, file_offset at);
  bool write_at(const void* buf, std::size_t n, file_offset at);
  bool truncate(file_offset length);
  // Flushes the file (and with made its folder, for a file the change
  // made) and commits the journal (rule 6). False when anything failed:
  // the change is then undone, from the journal or by without_journal
  // (rule 4), before it returns.
  bool commit(bool made = false,
              const std::function<void()>& without_journal = nullptr);
  // Undoes the change after a failure of the body's own: from the
  // journal, or by without_journal. Always false, for `return t.fail();`.
  bool fail(const std::function<void()>& without_journal = nullptr);

 private:
  data_file& f_;
  bool ok_ = true;
  bool ended_ = false;
  std::optional<held_signals> held_;
  std::optional<journal> j_;
};

}  // namespace emp

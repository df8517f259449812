// What the program does with a journal it finds beside the data file:
// rolls it back, removes it, or sets it aside. Its own unit because it
// reads what another copy, perhaps killed, left, where store/journal.h
// writes this copy's own.
//
// A journal is rolled back only where it provably belongs to the file:
// its owner is the file's or the running user's; it names the file (this
// system's id, where this system wrote it), the file's length is one the
// change could leave, the last MB before the change is the one it left
// (their checksum), and each byte of the changed range is the one the
// journal saved, the one the change wrote, or zero (for a batch, each
// 512-byte sector, by a checksum of what the batch writes there; for an
// append of a list read as it goes in, the checksums come in runs, each
// added and flushed before its sectors are written, and the file may not
// reach past what the whole runs cover). One that fails is renamed aside,
// never applied, never in the way: ".NAME.journal.stale-YYYYMMDD-HHMMSS".
#pragma once

#include <cstdint>
#include <string>

#include "os/file.h"

namespace emp {

enum class recovery {
  none,         // no journal
  rolled_back,  // a hot journal was rolled back and removed
  removed,      // a torn journal (the crash came while it was written) went
  set_aside,    // a journal that does not belong to the file was renamed
  left,         // one that may belong to another name of the file (a hard
                // link), or one a copy that may not write cannot move
  in_the_way,   // something at the journal's name that cannot be moved:
                // no change may be made
  failed,       // a hot journal that could not be rolled back; errno says why
};

// What recovery tells the clerk, through the hook the operations set.
struct journal_notice {
  enum kind {
    set_aside,   // journal was renamed to detail
    in_the_way,  // journal is a what of owner's that cannot be moved
    many_names,  // the file has links names; names in other folders have
                 // journals this copy cannot see
  } what;
  std::string journal;
  std::string detail;
  data_file::name_kind is = data_file::name_kind::file;
  std::string owner;
  std::uint64_t links = 0;
};
// The hook; none by default, when nothing is told.
void tell_journal_notices(void (*tell)(const journal_notice&));

// Whether a change may go on after recovery r.
inline bool may_change(recovery r) {
  return r != recovery::failed && r != recovery::in_the_way;
}

// Rolls back, removes or sets aside f's journal, if there is one, also
// one left beside another name of f in its folder. The caller holds f's
// exclusive lock and f is open for update.
recovery recover(data_file& f);

// Before an operation reads or writes the data file at path: when a
// journal is there, opens the file for update, takes its exclusive lock
// and recovers. When this copy cannot write the file: failed (errno set)
// when the journal belongs to the file and the file is half changed, so
// that it must not be read as it is; left when the file is as it was
// before the change, or the journal is not its own.
recovery recover_before_use(const std::string& path);

// What a read-only look finds beside the file at path.
enum class journal_state {
  none,       // no journal
  untouched,  // a journal of a change that had not touched the file yet,
              // or one that is not the file's
  half_done,  // a journal of the file, which is half changed
};
journal_state look_at_journal(const std::string& path);

}  // namespace emp

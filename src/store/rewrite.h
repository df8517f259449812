// Changing the data file while other copies of the program work on it
// too: finding a record again in the file as it now is, taking one record
// out, cutting off a torn tail, writing one record over another. The
// caller holds the exclusive lock of the file its path names
// (data_file::open_locked) for each call but rewrite_record, which takes
// it; f is open in update mode. Each change first rolls back a hot
// journal (store/recovery.h). Nothing here prints; results come back as
// values.
#pragma once

#include <cstddef>

#include "os/file.h"
#include "store/record.h"

namespace emp {

// A record as an operation saw it: its 44 bytes, where they were, and how
// many identical copies of them came before it in the same scan.
struct seen {
  unsigned char bytes[record_size];
  file_offset at = 0;
  std::size_t rank = 0;
};

enum class result {
  done,
  gone,    // no copy of the record is left: another copy changed or deleted it
  failed,  // a read or write failed; errno says why
};

struct found {
  result how;
  file_offset at;  // with done: where the record now is
};

// Where the record is in the file as it now is. A record only ever moves
// forward, so it is the copy of its bytes at rank s.rank among the copies
// up to s.at: there when nothing before it went, earlier when something
// did. Gone when there is none: then the record itself was changed or
// deleted, even where an identical copy of it is left after it (and, among
// identical records, when another copy deleted one before it: which was
// meant cannot be told, so nothing is written). Reads only; memory stays
// at one block whatever the file's size.
found find_again(data_file& f, const seen& s);

// Finds s again and takes it out, with nothing written when s is gone.
// Every whole record after s moves one record forward, front to back in
// blocks of about 1 MB, then the file is cut to one record less than its
// whole records (which also drops a torn tail) and flushed, all under the
// journal (store/journal.h) of the bytes from s to the end: a crash of the
// machine or a kill at any moment leaves, once the journal is rolled
// back, the old file or the new one. The file stays the very file it was
// (links, owner, ACLs, inode flags). A failed read, write, cut or flush
// rolls the file back from the journal and returns failed.
//
// Where no journal can be made (a directory that takes no new file, a
// full disk, a file size limit) the move goes on without one. A kill then
// leaves every other record present and in order: at worst the record
// before the point the move reached is there twice, next to itself (also
// when the move is done and the cut is not). A SIGKILL in the middle of a
// write may leave that second copy torn instead, its front the next
// record's, for the kernel stops a write at a page boundary; a power cut
// during the move may find the pages written in any order. A failure then
// moves the moved records back and writes s back (as far as the failure
// allows), flushes, and returns failed; where a read fails again while
// they move back, the rest stay where they are, and the file is as a kill
// at that point would leave it: s gone, one record twice.
result remove(data_file& f, const seen& s);

// Cuts a partial record off the end of the file, if there is one, under
// the journal, and flushes; done when there was none.
result cut_tail(data_file& f);

// Writes fresh in place of old, found again in the file as it now is,
// under the journal, and flushes. Unlike the others, it takes the
// exclusive lock itself (data_file::lock_named), so that a file another
// program put under the name meanwhile is the one written; gone when no
// file has the name any more, or old is gone from it. The caller lets go
// of the lock. A failed write or flush puts old's bytes back, flushes, and
// returns failed.
result rewrite_record(data_file& f, const seen& old, const employee& fresh);

}  // namespace emp

// Changing the data file while other copies of the program work on it
// too: finding a record again in the file as it now is, taking one record
// out, cutting off a torn tail, writing one record over another. The
// caller holds the exclusive lock of the file its path names
// (data_file::open_locked) for each call but rewrite_record, which takes
// it; f is open in update mode. Nothing here prints; results come back as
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

// Finds s again and takes it out, in one of two ways, with nothing
// written when s is gone.
//
// Replaced, where a new file can stand for the old one (f.replaceable()
// and the new file can be given its owner, group and permission bits): a
// new unnamed file in the same directory gets every whole record but s
// (a torn tail is dropped), is flushed to disk, and is renamed over the
// path (data_file::put_over). A kill or a power cut at any moment leaves
// the old file or the new one, whole; only a SIGKILL or a power cut
// between the link and the rename can leave the new file beside it too,
// as ".NAME.XXXXXX.new". f then names no file (the caller closes it);
// other copies waiting for its lock find the new file by its name, and
// readers that opened the old one read it to its end.
//
// In place, where it cannot (a symbolic link, a second hard link,
// extended attributes, an owner the program cannot give back, a directory
// that takes no new file, a full disk, a file size limit): every whole
// record after s moves one record forward, front to back in blocks of
// about 1 MB, then the file is cut to one record less than its whole
// records (which also drops a torn tail) and flushed to disk. A kill at
// any moment leaves every other record present and in order: at worst the
// record before the point the move reached is there twice, next to itself
// (also when the move is done and the cut is not). A SIGKILL in the
// middle of a write may leave that second copy torn instead, its front
// the next record's, for the kernel stops a write at a page boundary. The
// file is flushed once, at the end: a power cut during the move may find
// the pages written in any order. A failed read, write, cut or flush
// moves the moved records back and writes s back (as far as the failure
// allows), flushes, and returns failed. Where a read fails again while
// they move back, the rest stay where they are, and the file is as a kill
// at that point would leave it: s gone, one record twice.
result remove(data_file& f, const seen& s);

// Cuts a partial record off the end of the file, if there is one, and
// flushes; done when there was none.
result cut_tail(data_file& f);

// Writes fresh in place of old, found again in the file as it now is, and
// flushes. Unlike the others, it takes the exclusive lock itself
// (data_file::lock_named), so that a file another copy renamed over the
// one f opened is the one written; gone when no file has the name any
// more, or old is gone from it. The caller lets go of the lock. A failed
// write or flush writes old's bytes back, flushes, and returns failed.
result rewrite_record(data_file& f, const seen& old, const employee& fresh);

}  // namespace emp

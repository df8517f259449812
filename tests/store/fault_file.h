// A file system in memory that fails on request: the platform's half of
// os/file.h (data_file and held_signals) for tests, linked in place of
// os/posix/file.cc or os/win32/file.cc. The store is built from the same
// sources and header as the program; only the link differs, so no call in
// the program goes through anything virtual.
//
// Files live by name in one table, and handles are indices into another.
// What a power cut leaves follows a disk with a cache:
//  - A file's writes since its last flush (sync) are pieces, each of which
//    reaches the disk or not on its own: a write within one 512-byte
//    sector of the file is one piece, a longer one a piece for each sector
//    it touches. A truncation is one piece too, kept or lost whole.
//  - After the cut a file holds what was flushed, with the kept pieces put
//    in the order they were made: a kept write makes the file long enough
//    for it, bytes past the old end that no kept piece wrote are zeros,
//    and a kept truncation cuts or lengthens it.
//  - A flush makes the file's bytes and length last, not its name. Names
//    made and removed last once their directory is flushed
//    (sync_directory): a name made since is gone after the cut, one
//    removed since is back, naming its file as it was.
//  - A cut ends every process: every handle is closed.
// What another program does (put, unlink, cut) lasts at once.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace emp_test::fake {

// The kinds of call that fail on request, each counted on its own.
enum class call {
  open,      // data_file::open, also lock_named's reopen
  read,      // read_at
  write,     // write, write_at
  sync,      // sync
  close,     // close, also the destructor's
  create,    // create_new, create_temp, create_beside
  remove,    // remove_name, rename_over
  dirsync,   // sync_directory
  lock,      // lock, lock_shared
  truncate,  // truncate
  size,      // size
};

// Empties the file system: no files, no faults, no watcher, counts at 0.
void reset();

// Makes the file named path hold bytes, flushed, as another program
// would: a file already there loses its name to the new one and stays for
// the handles open on it.
void put(const std::string& path, const std::string& bytes);
// Takes the name away, or cuts the file to length bytes, as another
// program would.
void unlink(const std::string& path);
void cut(const std::string& path, std::size_t length);
// What the file named path holds now, and what a power cut that keeps no
// piece would leave of the name; nullopt when no file has the name.
std::optional<std::string> bytes(const std::string& path);
std::optional<std::string> flushed(const std::string& path);

struct fault {
  call kind;
  int nth;        // the first call of the kind that fails, from 1 on
  int times = 1;  // how many calls from it on fail
  // The failing call does part of its work first: a write writes the
  // first half of its bytes and says ENOSPC, as on a full disk; a flush
  // puts everything on the disk all the same, as when only what follows
  // the writing failed. Else a failure changes nothing, with EIO.
  bool partial = false;
};
inline constexpr int always = INT_MAX;
void fail(const fault& f);
// Drops the faults asked for: from now on every call works, as for the
// next start of the program on a disk that works again.
void mend();

// How many calls of the kind were made since the reset. The millionth
// call of one kind aborts, as a path that would call for ever; so does a
// lock that another handle's lock of the file would keep waiting.
int calls(call kind);
// Handles open now.
int open_handles();
// Writes and truncations of a named file through a handle without its
// exclusive lock; and those made while no held_signals lived. A file
// create_new made (a journal) counts for neither: it is written under the
// lock of the file it serves.
int unlocked_writes();
int unheld_writes();
// How many times a file's bytes, its length or a name changed, now or on
// the disk, since the reset: a test that saves the state after each call
// can pass over the calls that changed nothing.
std::uint64_t changes();

// The pieces not yet flushed that a power cut now would keep or lose,
// those of files a name on the disk still leads to, counted in the order
// they were made.
std::size_t unflushed_pieces();
// A power cut: of the unflushed pieces, those keep says yes to (by their
// number in that order) reach the disk, the others are lost.
void power_cut(const std::function<bool(std::size_t piece)>& keep);
// A power cut that loses every piece: every file goes back to what was
// flushed.
void power_cut();

// The whole file system at one moment: files, names, handles, pieces not
// yet flushed; not the faults asked for nor the counts of calls.
struct state;
std::shared_ptr<const state> snapshot();
// Puts the file system back as it was saved; a handle opened since is
// closed. The saved state stays as it was, for more restores.
void restore(const state& s);

// Called after every call to data_file, between which a power cut could
// come; none with an empty function.
void after_each_call(std::function<void()> watch);

}  // namespace emp_test::fake

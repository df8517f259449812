// A file system in memory that fails on request: the platform's half of
// os/file.h (data_file and held_signals) for tests, linked in place of
// os/posix/file.cc or os/win32/file.cc. The store is built from the same
// sources and header as the program; only the link differs, so no call in
// the program goes through anything virtual.
//
// Files live by name in one table, and handles are indices into another.
// Each file keeps what was written to it and what was last flushed
// (sync): a power cut sets every file back to what was flushed. A name
// given (put_over) lasts at once, as put_over's flush of the directory
// makes it last on a disk.
#pragma once

#include <climits>
#include <cstddef>
#include <functional>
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
  replace,   // put_over
  create,    // create_beside, create_temp
  identity,  // take_identity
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
// What the file named path holds now, and what a power cut would leave
// of it; nullopt when no file has the name.
std::optional<std::string> bytes(const std::string& path);
std::optional<std::string> flushed(const std::string& path);
// Whether a new file may stand for the one named path
// (data_file::replaceable); false as for a symbolic link, a second link
// or extended attributes. True for every file made.
void set_replaceable(const std::string& path, bool yes);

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

// How many calls of the kind were made since the reset. The millionth
// call of one kind aborts, as a path that would call for ever; so does a
// lock that another handle's lock of the file would keep waiting.
int calls(call kind);
// Handles open now.
int open_handles();
// Writes and truncations of a named file through a handle without its
// exclusive lock; and those made while no held_signals lived.
int unlocked_writes();
int unheld_writes();

// Every file goes back to what was flushed.
void power_cut();
// Called after every call to data_file, between which a power cut could
// come; none with an empty function.
void after_each_call(std::function<void()> watch);

}  // namespace emp_test::fake

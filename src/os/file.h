// The one handle through which every access to a data file goes. It owns
// the system's handle of the file and closes it when it goes out of scope,
// so every opening is closed on every path. Failures come back as values
// with errno set; this unit prints nothing.
//
// The header is the same on every platform; os/posix/file.cc and
// os/win32/file.cc implement it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace emp {

// Offsets and sizes in a file: 64 bits on every platform.
using file_offset = std::int64_t;

// What tells one file from another: the same file, whatever has changed
// in it, has the same id.
struct file_id {
  std::uint64_t volume = 0;  // the device or volume the file is on
  std::uint64_t id = 0;      // the file on it (inode, file index)
  bool operator==(const file_id&) const = default;
};

// Which kind of system a file_id is of: ids of one kind mean nothing to
// the other, though both may share a folder (a file server, wine).
enum class id_kind : std::uint32_t { posix = 1, win32 = 2 };
extern const id_kind this_system;

class data_file {
 public:
  // Whether a handle left open gets in other programs' way: on Windows one
  // that opens emp.txt without sharing writes (a backup, a spreadsheet)
  // fails while any handle is open, so none stays open while the program
  // waits for the clerk.
  static const bool handles_get_in_the_way;

  enum class mode {
    read,         // must exist
    update,       // read and write in place; must exist
    append,       // read and append; created when missing
    append_only,  // append; created when missing
    // Write from the start; created when missing. What the file held
    // stays until truncate, so that the caller can first tell (id) which
    // file the path names.
    replace,
  };

  // Opens path; nullopt with errno set on failure. created() then says
  // whether the open made the file (the append modes).
  static std::optional<data_file> open(const std::string& path, mode m);
  // Opens path and takes the exclusive lock (see lock_named).
  static std::optional<data_file> open_locked(const std::string& path, mode m);

  // The folders a temporary file for path's data may go in, in the order
  // to try them: those of the system first ($TMPDIR, then /tmp; on
  // Windows GetTempPathW's), so that it costs path's own file system
  // nothing, and path's own folder last.
  static std::vector<std::string> temp_folders(const std::string& path);
  // Creates an unnamed temporary file in folder for reading and writing,
  // which goes with its last handle, so that no kill leaves it behind.
  // nullopt with errno set when none can be made there.
  static std::optional<data_file> create_temp(const std::string& folder);
  // Creates the file path for reading and writing; EEXIST when the name is
  // taken. No one who may not read like may read it: its permission bits
  // are at most like's, and its group is like's where the system allows
  // (on Windows it takes the folder's inherited access, as like did).
  // nullopt with errno set on failure.
  static std::optional<data_file> create_new(const std::string& path,
                                             const data_file& like);
  // Removes the name path; false with errno set.
  static bool remove_name(const std::string& path);
  // Makes the names made and removed in the directory of path last
  // through a power cut (on Windows the file system's own journal does,
  // once the file is flushed); false with errno set.
  static bool sync_directory(const std::string& path);
  // Whether anything has the name path.
  static bool exists(const std::string& path);

  data_file(data_file&& other) noexcept;
  data_file& operator=(data_file&& other) noexcept;
  data_file(const data_file&) = delete;
  data_file& operator=(const data_file&) = delete;
  ~data_file();

  // Reads up to n bytes at offset at and returns how many came: fewer
  // only at the end of the file, -1 with errno set on error.
  std::int64_t read_at(void* buf, std::size_t n, file_offset at);
  // Writes all n bytes (at the end in the append modes); false on failure.
  bool write(const void* buf, std::size_t n);
  bool write_at(const void* buf, std::size_t n, file_offset at);
  std::optional<file_offset> size() const;
  bool truncate(file_offset length);
  bool sync();
  // Waits for the exclusive advisory lock, or for a shared one, held until
  // unlock or until the handle closes. Meanwhile SIGTSTP waits: the
  // program stops only once no handle of it holds a lock.
  bool lock();
  bool lock_shared();
  bool unlock();
  // Takes the exclusive lock, or with shared a shared one, of the file the
  // path names: another program may have put a new file under the name
  // while this one waited, so while the name names another file, that
  // one is opened and locked instead (a bounded number of times). False
  // with errno set on failure; the handle is then still open, on this file
  // or one the name named since.
  bool lock_named(bool shared = false);
  // True while the path it was opened by still names this open file (a
  // user or an older copy of the program may have put another file there).
  bool still_named() const;
  // Closes now and reports what the close says; the destructor closes
  // without a word when this was not called.
  bool close();

  // Opens the path again in the same mode, for when another file has been
  // put in its place.
  std::optional<data_file> reopen() const { return open(path_, mode_); }

  const std::string& path() const { return path_; }
  mode opened_as() const { return mode_; }
  // What tells this open file from every other; nullopt with errno set.
  std::optional<file_id> id() const;
  bool created() const { return created_; }

 private:
  // The system's handle: a file descriptor, or a Win32 HANDLE.
  using handle = std::intptr_t;
  static constexpr handle no_handle = -1;

  data_file(handle h, std::string path, mode m)
      : h_(h), path_(std::move(path)), mode_(m) {}
  bool lock_as(bool shared);
  void note_locked(bool now);
  handle h_ = no_handle;
  std::string path_;
  mode mode_ = mode::read;
  bool locked_ = false;
  bool created_ = false;
};

// What the program does while another program holds a data file so that
// it cannot be opened, read or written for now (on Windows its sharing
// mode or a lock on its bytes; POSIX has neither, so there it never
// happens). The try is made again about every second for as long as it
// takes: waiting is told the path once before the first wait of each
// open, read or write, and given_up when the user ends the wait (Ctrl-C,
// closing the console), after which the program ends as an interrupt ends
// it. With none set, such a failure comes back at once with errno EBUSY.
struct busy_waiter {
  void (*waiting)(const std::string& path) = nullptr;
  void (*given_up)(const std::string& path) = nullptr;
};
void on_busy(const busy_waiter& w);
const busy_waiter& busy_wait();

// Holds the ways the program can be ended from outside, for as long as it
// lives: for a change of the file that must not stop half way. On POSIX
// these are the signals that end the program (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT), or with every_one each signal that can be held; on Windows the
// console's Ctrl-C, Ctrl-Break and close events, which wait. They come
// when it goes, also when an exception leaves the scope. No lock may be
// taken or let go while one lives, for its end puts back the whole signal
// mask it found, SIGTSTP's bit too (asserted where assertions are on).
class held_signals {
 public:
  enum which { ending, every_one };
  explicit held_signals(which w = ending);
  ~held_signals();
  held_signals(const held_signals&) = delete;
  held_signals& operator=(const held_signals&) = delete;

 private:
  // The signal mask before, on POSIX (a sigset_t).
  alignas(8) unsigned char was_[128];
};

}  // namespace emp

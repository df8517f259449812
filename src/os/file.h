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

// Why the last open failed, as far as the one who asked can act on it:
// read from errno, so it is asked straight after the failure.
enum class open_fault { missing, folder, denied, not_a_file, other };
open_fault last_open_fault();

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
    // Write where it is: a pipe or a device, which must exist; the open
    // waits for a pipe's reader. No regular file is opened so.
    stream,
  };

  // What a name leads to, for a writer that makes a file of it whole.
  enum class kind {
    none,             // nothing has the name
    file,             // a regular file
    folder,           // a directory
    standard_output,  // the very file or pipe of standard output
    stream,           // a pipe, a device, anything else: written directly
  };
  static kind kind_of(const std::string& path);
  // The id of the file path names; nullopt with errno set.
  static std::optional<file_id> id_of(const std::string& path);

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
  // taken. It is never more readable than like, whose bytes it may hold:
  // its permission bits are at most like's, and its group is like's where
  // the system allows (on Windows it takes the access its folder gives to
  // new files). nullopt with errno set on failure.
  static std::optional<data_file> create_new(const std::string& path,
                                             const data_file& like);
  // Creates a new hidden file beside path, ".NAME.XXXXXX" in path's
  // folder, for writing; its path() is that name. Its permission bits are
  // at most like's and what path's own allow (for a new name, what the
  // umask leaves), and its group like's where the system allows. Until
  // rename_over or remove_name takes its name away, a signal that ends the
  // program removes it (only a kill nothing can catch, or a power cut,
  // leaves it). nullopt with errno set.
  static std::optional<data_file> create_beside(const std::string& path,
                                                const data_file& like);
  // The file a symbolic link path leads to, for a writer that puts a new
  // file in its place: the link stays a link. path itself when it is no
  // link or leads nowhere.
  static std::string through_links(const std::string& path);
  // Renames from to to in one step, replacing whatever had the name to;
  // false with errno set, and from then keeps its name.
  static bool rename_over(const std::string& from, const std::string& to);
  // Removes the name path; false with errno set.
  static bool remove_name(const std::string& path);
  // Makes the names made and removed in the directory of path last
  // through a power cut (on Windows the file system's own journal does,
  // once the file is flushed); false with errno set.
  static bool sync_directory(const std::string& path);
  // Whether anything has the name path.
  static bool exists(const std::string& path);

  // What has the name path, a link not followed: for a name that should be
  // a plain file of the program's and may be anything a user put there.
  enum class name_kind { none, file, folder, link, pipe, other };
  struct name_info {
    name_kind kind = name_kind::none;
    std::string owner;  // its owner's user name (or number); empty where
                        // the system gives no owner
  };
  static name_info look_at(const std::string& path);
  // Renames from to to, a name nothing has yet; false with errno set
  // (EEXIST when to is taken).
  static bool rename_name(const std::string& from, const std::string& to);
  // The names in the directory of path, "." and ".." left out; empty when
  // it cannot be read.
  static std::vector<std::string> names_beside(const std::string& path);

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
  // user or another program may have put another file there).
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
  // The open file's own path, with links, "." and "..", and on Windows
  // letter case and drive-relative names resolved, so that every name of a
  // file gives one path; nullopt with errno set.
  std::optional<std::string> final_path() const;
  // How many names (hard links) the file has; nullopt with errno set.
  std::optional<std::uint64_t> links() const;
  // Whether this file belongs to the owner of other or to the user the
  // program runs as: always where the system gives files no owner to tell.
  bool owned_like(const data_file& other) const;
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

// A file that takes the place of path whole or not at all: its bytes go to
// a hidden file beside it (data_file::create_beside), which commit
// flushes and renames over path, so that until then path stays as it was.
// Dropped uncommitted, on any path out, the hidden file goes.
class staged_file {
 public:
  static std::optional<staged_file> create(const std::string& path,
                                           const data_file& like);
  staged_file(staged_file&& other) noexcept;
  staged_file& operator=(staged_file&&) = delete;
  staged_file(const staged_file&) = delete;
  ~staged_file();

  bool write(const void* buf, std::size_t n) { return f_.write(buf, n); }
  // Flushes, closes and puts the file in path's place, with the name made
  // to last; false with errno set, the hidden file then gone and path as
  // it was.
  bool commit();

 private:
  staged_file(data_file f, std::string path)
      : f_(std::move(f)), path_(std::move(path)) {}
  data_file f_;
  std::string path_;
  bool done_ = false;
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
// console's Ctrl-C, Ctrl-Break and close events, which wait. Those that
// came meanwhile arrive when it goes, also when an exception leaves the
// scope. No lock may be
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

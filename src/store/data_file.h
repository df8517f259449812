// The one handle through which every access to a data file goes. It owns a
// file descriptor and closes it when it goes out of scope, so every opening
// is closed on every path. Failures come back as values with errno set; this
// unit prints nothing.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

namespace emp {

class data_file {
 public:
  enum class mode {
    read,         // must exist
    update,       // read and write in place; must exist
    append,       // read and append; created when missing
    append_only,  // append; created when missing
  };

  // Opens path; nullopt with errno set on failure.
  static std::optional<data_file> open(const std::string& path, mode m);
  // Opens path and takes the exclusive lock (see lock_named).
  static std::optional<data_file> open_locked(const std::string& path, mode m);

  // Creates an unnamed temporary file for reading and writing, which goes
  // with its last handle, so that no kill leaves it behind: in the
  // directory of path when its file system allows, else in $TMPDIR or
  // /tmp. nullopt with errno set when none can be made.
  static std::optional<data_file> create_temp(const std::string& path);
  // Creates an unnamed file of mode 0600 in the directory of path, which
  // put_over can give path's name later; nullopt with errno set where the
  // directory or its file system allows none.
  static std::optional<data_file> create_beside(const std::string& path);

  data_file(data_file&& other) noexcept;
  data_file& operator=(data_file&& other) noexcept;
  data_file(const data_file&) = delete;
  data_file& operator=(const data_file&) = delete;
  ~data_file();

  // Reads up to n bytes at offset at, fewer only at the end of the file;
  // -1 on error.
  long read_at(void* buf, std::size_t n, off_t at);
  // Writes all n bytes (at the end in the append modes); false on failure.
  bool write(const void* buf, std::size_t n);
  bool write_at(const void* buf, std::size_t n, off_t at);
  std::optional<off_t> size() const;
  std::optional<struct stat> status() const;
  bool truncate(off_t length);
  bool sync();
  // Waits for the exclusive advisory lock, or for a shared one, held until
  // unlock or until the handle closes. Meanwhile SIGTSTP waits: the
  // program stops only once no handle of it holds a lock.
  bool lock();
  bool lock_shared();
  bool unlock();
  // Takes the exclusive lock, or with shared a shared one, of the file the
  // path names: another copy may have renamed a new file over the one open
  // here while this one waited, so while the name names another file, that
  // one is opened and locked instead (a bounded number of times). False
  // with errno set on failure; the handle is then still open, on this file
  // or one the name named since.
  bool lock_named(bool shared = false);
  // True while the path it was opened by still names this open file (a
  // user may have put another file there).
  bool still_named() const;
  // True when a new file renamed over the path could stand for this one:
  // the path names it directly (no symbolic link), it is its only link,
  // and it has no extended attributes (ACLs, security labels), which a new
  // file would not have.
  bool replaceable() const;
  // Gives this file the owner, group and permission bits of was; false
  // when it cannot have all three.
  bool take_identity(const struct stat& was);
  // Gives this unnamed file (from create_beside) the name path, in place
  // of the file there, in one rename: linked first under a name of its own
  // beside it, ".NAME.XXXXXX.new", with every signal held until the rename
  // is done and the directory flushed. False with errno set when it could
  // not be linked or renamed; then nothing is left beside path. Only a
  // SIGKILL or a power cut between the link and the rename can leave that
  // name (holding the whole new file).
  bool put_over(const std::string& path);
  // Closes now and reports what the close says; the destructor closes
  // without a word when this was not called.
  bool close();

  // Opens the path again in the same mode, for when another file has been
  // put in its place.
  std::optional<data_file> reopen() const { return open(path_, mode_); }

  const std::string& path() const { return path_; }

 private:
  data_file(int fd, std::string path, mode m)
      : fd_(fd), path_(std::move(path)), mode_(m) {}
  bool lock_as(int how);
  void note_locked(bool now);
  int fd_ = -1;
  std::string path_;
  mode mode_ = mode::read;
  bool locked_ = false;
};

// Holds the signals that end the program (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT), or with every_one each signal that can be held, for as long as
// it lives: for a change of the file that must not stop half way. They
// come when it goes, also when an exception leaves the scope.
class held_signals {
 public:
  enum which { ending, every_one };
  explicit held_signals(which w = ending);
  ~held_signals();
  held_signals(const held_signals&) = delete;
  held_signals& operator=(const held_signals&) = delete;

 private:
  sigset_t was_;
};

}  // namespace emp

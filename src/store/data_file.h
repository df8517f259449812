// The one handle through which every access to a data file goes. It owns a
// file descriptor and closes it when it goes out of scope, so every opening
// is closed on every path. Failures come back as values with errno set; this
// unit prints nothing.
#pragma once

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

  // Creates an unnamed temporary file for reading and writing, which goes
  // with its last handle, so that no kill leaves it behind: in the
  // directory of path when its file system allows, else in $TMPDIR or
  // /tmp. nullopt with errno set when none can be made.
  static std::optional<data_file> create_temp(const std::string& path);

  data_file(data_file&& other) noexcept;
  data_file& operator=(data_file&& other) noexcept;
  data_file(const data_file&) = delete;
  data_file& operator=(const data_file&) = delete;
  ~data_file();

  // Reads up to n bytes, fewer only at the end of the file; -1 on error.
  long read(void* buf, std::size_t n);
  long read_at(void* buf, std::size_t n, off_t at);
  // Writes all n bytes (at the end in the append modes); false on failure.
  bool write(const void* buf, std::size_t n);
  bool write_at(const void* buf, std::size_t n, off_t at);
  std::optional<off_t> size() const;
  std::optional<struct stat> status() const;
  bool truncate(off_t length);
  bool sync();
  // Waits for the exclusive advisory lock, or for a shared one, held until
  // unlock or until the handle closes.
  bool lock();
  bool lock_shared();
  bool unlock();
  // True while the path it was opened by still names this open file (a
  // user may have put another file there).
  bool still_named() const;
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
  int fd_ = -1;
  std::string path_;
  mode mode_ = mode::read;
};

}  // namespace emp

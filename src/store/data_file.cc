/*
 * Wraps a regular file's descriptor so that partial transfers and interrupted calls stay hidden
 * from callers. Opening yields an object only once the descriptor is known to name a regular file,
 * and from then on that object alone owns it: a move leaves -1 behind, which the destructor and
 * close skip. Reads and writes loop until the whole count is done, the file ends or an error
 * comes. Locks belong to the open file, not to its name, so still_named is there to tell whether
 * the path has since been given to another file.
 */
#include "store/data_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace emp {
namespace {

int flags_of(data_file::mode m) {
  switch (m) {
    case data_file::mode::read: return O_RDONLY;
    case data_file::mode::update: return O_RDWR;
    // With O_APPEND the system moves each write to the current end, so records another process
    // added meanwhile are not overwritten.
    case data_file::mode::append: return O_RDWR | O_APPEND | O_CREAT;
    case data_file::mode::append_only: return O_WRONLY | O_APPEND | O_CREAT;
  }
  return O_RDONLY;
}

// A signal handled during the wait makes flock fail with EINTR; the wait then starts again.
bool take(int fd, int how) {
  int r;
  do r = ::flock(fd, how);
  while (r != 0 && errno == EINTR);
  return r == 0;
}

}  // namespace

std::optional<data_file> data_file::open(const std::string& path, mode m) {
  // Opened without waiting, for a pipe would wait for a writer for ever.
  int fd;
  do fd = ::open(path.c_str(), flags_of(m) | O_CLOEXEC | O_NONBLOCK, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  // A directory opens for reading, a pipe or a device such as /dev/zero for
  // anything; none of them is a data file.
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // When fstat itself failed, the reason given is ENODEV as well.
    int why = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
    ::close(fd);
    // Set after the close, which may change errno.
    errno = why;
    return std::nullopt;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return data_file(fd, path, m);
}

namespace {

int open_unnamed(const std::string& dir) {
  int fd;
  // O_TMPFILE takes a directory, not a file name, and O_EXCL bars the file from being linked to a
  // name later.
  do fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

std::optional<data_file> data_file::create_temp(const std::string& path) {
  const char* env = std::getenv("TMPDIR");
  std::string tmp = env && *env ? env : "/tmp";
  // The directory with its slash: "" for a bare name, the working one.
  std::string dir = path.substr(0, path.rfind('/') + 1);
  // For "a/emp.txt" the slash is at 1, so dir is "a/"; for "emp.txt" npos + 1 wraps to 0 and dir
  // is empty.
  int fd = open_unnamed(dir.empty() ? "." : dir);
  if (fd < 0) fd = open_unnamed(tmp);
  if (fd < 0) {
    // A file system without unnamed files: a named one, unlinked at once.
    // A signal between the two would leave it behind, so signals wait.
    std::string name = tmp + "/.emp.XXXXXX";
    sigset_t all, was;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &was);
    // mkostemp writes the name it chose over the X's, so the unlink below removes the right file.
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
    sigprocmask(SIG_SETMASK, &was, nullptr);
  }
  if (fd < 0) return std::nullopt;
  return data_file(fd, std::string(), mode::update);
}

data_file::data_file(data_file&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      mode_(other.mode_) {}

data_file& data_file::operator=(data_file&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far would leak if it were overwritten unclosed.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    mode_ = other.mode_;
  }
  return *this;
}

data_file::~data_file() {
  if (fd_ >= 0) ::close(fd_);
}

long data_file::read(void* buf, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd_, static_cast<char*>(buf) + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<long>(got);
}

// Leaves the file position alone, unlike read. If 100 bytes are asked for and 60 remain, the
// second pread gives 0 and the result is 60.
long data_file::read_at(void* buf, std::size_t n, off_t at) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd_, static_cast<char*>(buf) + got, n - got,
                        at + static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<long>(got);
}

// On failure the bytes already written stay in the file; cutting them off is the caller's task.
bool data_file::write(const void* buf, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t w = ::write(fd_, static_cast<const char*>(buf) + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A write of 0 bytes sets no errno, so callers get a reason here.
      if (w == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(w);
  }
  return true;
}

bool data_file::write_at(const void* buf, std::size_t n, off_t at) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t w = ::pwrite(fd_, static_cast<const char*>(buf) + done, n - done,
                         at + static_cast<off_t>(done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(w);
  }
  return true;
}

std::optional<off_t> data_file::size() const {
  auto st = status();
  if (!st) return std::nullopt;
  return st->st_size;
}

std::optional<struct stat> data_file::status() const {
  struct stat st;
  if (fstat(fd_, &st) != 0) return std::nullopt;
  return st;
}

bool data_file::truncate(off_t length) {
  int r;
  do r = ::ftruncate(fd_, length);
  while (r != 0 && errno == EINTR);
  return r == 0;
}

bool data_file::sync() { return ::fsync(fd_) == 0; }

bool data_file::lock() { return take(fd_, LOCK_EX); }
bool data_file::lock_shared() { return take(fd_, LOCK_SH); }
bool data_file::unlock() { return take(fd_, LOCK_UN); }

bool data_file::still_named() const {
  struct stat mine, named;
  if (fstat(fd_, &mine) != 0 || ::stat(path_.c_str(), &named) != 0)
    return false;
  // Inode numbers repeat across file systems, so the device must match too.
  return mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
}

bool data_file::close() {
  // Cleared first, so the destructor cannot close a number the system has since given to another
  // file; a second call returns true.
  int fd = std::exchange(fd_, -1);
  return fd < 0 || ::close(fd) == 0;
}

}  // namespace emp

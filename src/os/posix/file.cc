#include "os/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <utility>

namespace emp {
namespace {

static_assert(sizeof(sigset_t) <= 128, "held_signals keeps a sigset_t");

int fd(std::intptr_t h) { return static_cast<int>(h); }

int flags_of(data_file::mode m) {
  switch (m) {
    case data_file::mode::read: return O_RDONLY;
    case data_file::mode::update: return O_RDWR;
    case data_file::mode::append: return O_RDWR | O_APPEND | O_CREAT;
    case data_file::mode::append_only: return O_WRONLY | O_APPEND | O_CREAT;
  }
  return O_RDONLY;
}

file_id id_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev),
          static_cast<std::uint64_t>(st.st_ino)};
}

bool take(int fd, int how) {
  int r;
  do r = ::flock(fd, how);
  while (r != 0 && errno == EINTR);
  return r == 0;
}

// How many handles of this process hold a lock. While one does, a stop
// (Ctrl-Z) waits until it is let go: a copy stopped with the lock would
// hold up every other copy until it is continued.
int locks_held = 0;

void hold_stops(bool hold) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &stop, nullptr);
}

}  // namespace

held_signals::held_signals(which w) {
  sigset_t held;
  sigemptyset(&held);
  if (w == every_one)
    sigfillset(&held);
  else
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&held, sig);
  sigprocmask(SIG_BLOCK, &held, reinterpret_cast<sigset_t*>(was_));
}

held_signals::~held_signals() {
  sigprocmask(SIG_SETMASK, reinterpret_cast<sigset_t*>(was_), nullptr);
}

void data_file::note_locked(bool now) {
  if (now == locked_) return;
  locked_ = now;
  if (now ? locks_held++ == 0 : --locks_held == 0) hold_stops(now);
}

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
    int why = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
    ::close(fd);
    errno = why;
    return std::nullopt;
  }
  // Unchecked: on a regular file O_NONBLOCK changes nothing anyway.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return data_file(fd, path, m);
}

namespace {

// O_EXCL: a file that can never be given a name.
int open_unnamed(const std::string& dir, bool linkable = false) {
  int flags = O_TMPFILE | O_RDWR | O_CLOEXEC | (linkable ? 0 : O_EXCL);
  int fd;
  do fd = ::open(dir.c_str(), flags, 0600);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// Where the name in path starts: after its last slash, or at 0 for a bare
// name. What is before it is the directory, with its slash.
std::size_t after_dir(const std::string& path) {
  return path.rfind('/') + 1;  // npos + 1 is 0
}

std::string random_letters(std::size_t n) {
  static constexpr std::string_view abc =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char raw[16] = {};
  if (getrandom(raw, n, GRND_NONBLOCK) != static_cast<ssize_t>(n)) {
    auto seed = static_cast<unsigned long>(::getpid()) ^
                static_cast<unsigned long>(std::time(nullptr)) ^
                reinterpret_cast<unsigned long>(&raw);
    for (std::size_t i = 0; i < n; ++i, seed = seed * 6364136223846793005u + 1)
      raw[i] = static_cast<unsigned char>(seed >> 33);
  }
  std::string s(n, 'x');
  for (std::size_t i = 0; i < n; ++i) s[i] = abc[raw[i] % abc.size()];
  return s;
}

}  // namespace

std::optional<data_file> data_file::create_beside(const std::string& path) {
  std::string dir = path.substr(0, after_dir(path));
  int fd = open_unnamed(dir.empty() ? "." : dir, true);
  if (fd < 0) return std::nullopt;
  return data_file(fd, std::string(), mode::update);
}

std::optional<data_file> data_file::create_temp(const std::string& path) {
  const char* env = std::getenv("TMPDIR");
  std::string tmp = env && *env ? env : "/tmp";
  // The directory with its slash: "" for a bare name, the working one.
  std::string dir = path.substr(0, after_dir(path));
  int fd = open_unnamed(dir.empty() ? "." : dir);
  if (fd < 0) fd = open_unnamed(tmp);
  if (fd < 0) {
    // A file system without unnamed files: a named one, unlinked at once.
    // A signal between the two would leave it behind, so signals wait.
    std::string name = tmp + "/.emp.XXXXXX";
    held_signals held(held_signals::every_one);
    fd = mkostemp(name.data(), O_CLOEXEC);
    // A name that will not go stays, as a kill here would leave it; the
    // batch in the file is whole all the same.
    if (fd >= 0) ::unlink(name.c_str());
  }
  if (fd < 0) return std::nullopt;
  return data_file(fd, std::string(), mode::update);
}

long data_file::read_at(void* buf, std::size_t n, file_offset at) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd(h_), static_cast<char*>(buf) + got, n - got,
                        at + static_cast<file_offset>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<long>(got);
}

namespace {

// Writes all n bytes, at offset at or, without one, where the descriptor
// is (its end in the append modes). Not the terminal's loop: a regular
// file never says EAGAIN, so there is nothing to wait for, and a write
// that takes nothing is a full disk.
bool write_all(int fd, const void* buf, std::size_t n,
               std::optional<file_offset> at) {
  const char* p = static_cast<const char*>(buf);
  std::size_t done = 0;
  while (done < n) {
    ssize_t w = at ? ::pwrite(fd, p + done, n - done,
                              *at + static_cast<file_offset>(done))
                   : ::write(fd, p + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

bool data_file::write(const void* buf, std::size_t n) {
  return write_all(fd(h_), buf, n, std::nullopt);
}

bool data_file::write_at(const void* buf, std::size_t n, file_offset at) {
  return write_all(fd(h_), buf, n, at);
}

std::optional<file_offset> data_file::size() const {
  struct stat st;
  if (fstat(fd(h_), &st) != 0) return std::nullopt;
  return st.st_size;
}

bool data_file::truncate(file_offset length) {
  int r;
  do r = ::ftruncate(fd(h_), length);
  while (r != 0 && errno == EINTR);
  return r == 0;
}

bool data_file::sync() { return ::fsync(fd(h_)) == 0; }

bool data_file::lock_as(bool shared) {
  // Stops wait from before the lock is ours, so that none comes between.
  bool was = locked_;
  note_locked(true);
  if (take(fd(h_), shared ? LOCK_SH : LOCK_EX)) return true;
  note_locked(was);
  return false;
}

bool data_file::unlock() {
  bool ok = take(fd(h_), LOCK_UN);
  note_locked(false);
  return ok;
}

bool data_file::still_named() const {
  struct stat mine, named;
  if (fstat(fd(h_), &mine) != 0 || ::stat(path_.c_str(), &named) != 0)
    return false;
  return id_of(mine) == id_of(named);
}

bool data_file::replaceable() const {
  struct stat mine, named;
  if (fstat(fd(h_), &mine) != 0 || ::lstat(path_.c_str(), &named) != 0)
    return false;
  if (!S_ISREG(named.st_mode) || mine.st_nlink != 1 ||
      id_of(mine) != id_of(named))
    return false;
  // A file system without extended attributes has none to lose.
  ssize_t n = ::flistxattr(fd(h_), nullptr, 0);
  return n == 0 || (n < 0 && errno == ENOTSUP);
}

bool data_file::take_identity(const data_file& other) {
  struct stat mine, was;
  if (fstat(fd(h_), &mine) != 0 || fstat(fd(other.h_), &was) != 0) return false;
  if (mine.st_uid != was.st_uid || mine.st_gid != was.st_gid) {
    uid_t uid = mine.st_uid != was.st_uid ? was.st_uid : static_cast<uid_t>(-1);
    gid_t gid = mine.st_gid != was.st_gid ? was.st_gid : static_cast<gid_t>(-1);
    if (::fchown(fd(h_), uid, gid) != 0) return false;
  }
  // After the owner, which may clear the set-id bits. The kernel drops a
  // set-group-id bit it may not set without a word: look again.
  if (::fchmod(fd(h_), was.st_mode & 07777) != 0 || fstat(fd(h_), &mine) != 0)
    return false;
  // A default ACL of the directory gives a new file an ACL of its own.
  ssize_t n = ::flistxattr(fd(h_), nullptr, 0);
  return mine.st_uid == was.st_uid && mine.st_gid == was.st_gid &&
         (mine.st_mode & 07777) == (was.st_mode & 07777) &&
         (n == 0 || (n < 0 && errno == ENOTSUP));
}

bool data_file::put_over(const std::string& path) {
  const std::size_t split = after_dir(path);
  const std::string dir = path.substr(0, split), base = path.substr(split);
  const std::string self = "/proc/self/fd/" + std::to_string(fd(h_));
  std::string name;
  name.reserve(dir.size() + base.size() + 12);
  // Held from the link to the rename, so that no signal leaves the name.
  held_signals held(held_signals::every_one);
  bool linked = false;
  for (int tries = 0; tries < 5 && !linked; ++tries) {
    name.assign(dir).append(".").append(base).append(".");
    name.append(random_letters(6)).append(".new");
    linked = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(),
                      AT_SYMLINK_FOLLOW) == 0;
    if (!linked && errno != EEXIST) break;
  }
  bool renamed = linked && ::rename(name.c_str(), path.c_str()) == 0;
  int why = errno;
  // A name that will not go stays, as a kill between the two would leave it.
  if (linked && !renamed) ::unlink(name.c_str());
  if (renamed) {
    // The rename lasts through a power cut once the directory is on disk.
    // It is done whatever that flush says: a delete reported failed would
    // tell the clerk the record is still there, which the file now denies.
    int d = ::open(dir.empty() ? "." : dir.c_str(),
                   O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d >= 0) {
      ::fsync(d);
      ::close(d);
    }
    path_ = path;
  }
  errno = why;
  return renamed;
}

bool data_file::close() {
  int fd = static_cast<int>(std::exchange(h_, no_handle));
  bool ok = fd < 0 || ::close(fd) == 0;
  note_locked(false);
  return ok;
}

}  // namespace emp

#include "os/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "os/posix/input.h"

namespace emp {

const id_kind this_system = id_kind::posix;
const bool data_file::handles_get_in_the_way = false;

namespace {

static_assert(sizeof(sigset_t) <= 128, "held_signals keeps a sigset_t");

int fd(std::intptr_t h) { return static_cast<int>(h); }

int flags_of(data_file::mode m) {
  switch (m) {
    case data_file::mode::read: return O_RDONLY;
    case data_file::mode::update: return O_RDWR;
    case data_file::mode::append: return O_RDWR | O_APPEND | O_CREAT;
    case data_file::mode::append_only: return O_WRONLY | O_APPEND | O_CREAT;
    case data_file::mode::stream: return O_WRONLY;
  }
  return O_RDONLY;
}

file_id id_from(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev),
          static_cast<std::uint64_t>(st.st_ino)};
}

// The one byte the lock covers, far past any data: the byte emp.exe locks
// with LockFileEx, so that the two programs exclude each other on one
// file (wine's server and a Samba server carry Windows byte-range locks
// over to POSIX record locks, which open file description locks conflict
// with).
constexpr off_t lock_byte = off_t{1} << 62;

// An open file description lock (Linux), which belongs to the open handle
// rather than to the process, where the system has them; else a plain
// record lock, which the process holds as a whole: two handles of one
// process then do not exclude each other, and closing any handle of the
// file lets it go.
#ifdef EMP_HAVE_OFD_LOCKS
constexpr int set_lock_waiting = F_OFD_SETLKW;
#else
constexpr int set_lock_waiting = F_SETLKW;
#endif

bool take(int fd, short type) {
  struct flock l {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = lock_byte;
  l.l_len = 1;
  int r;
  do r = ::fcntl(fd, set_lock_waiting, &l);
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

// How many held_signals live. Each puts back the whole signal mask it
// found, SIGTSTP's bit too, so a lock taken or let go while one lives
// would leave stops held or let through against locks_held.
int holds_live = 0;

}  // namespace

held_signals::held_signals(which w) {
  sigset_t held = term::ending_signals();
  if (w == every_one) sigfillset(&held);
  sigprocmask(SIG_BLOCK, &held, reinterpret_cast<sigset_t*>(was_));
  ++holds_live;
}

held_signals::~held_signals() {
  --holds_live;
  sigprocmask(SIG_SETMASK, reinterpret_cast<sigset_t*>(was_), nullptr);
}

void data_file::note_locked(bool now) {
  if (now == locked_) return;
  assert(holds_live == 0 && "a lock taken or let go while signals are held");
  locked_ = now;
  if (now ? locks_held++ == 0 : --locks_held == 0) hold_stops(now);
}

std::optional<data_file> data_file::open(const std::string& path, mode m) {
  if (m == mode::stream) {
    // Waits for a pipe's reader, and writes as a pipe takes it.
    int fd;
    do fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::nullopt;
    return data_file(fd, path, m);
  }
  // Opened without waiting, for a pipe would wait for a writer for ever.
  // A file that may be made is opened first as one that must exist, so
  // that the open tells whether it made it.
  const int flags = flags_of(m) | O_CLOEXEC | O_NONBLOCK;
  bool created = false;
  int fd;
  do fd = ::open(path.c_str(), flags & ~O_CREAT, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == ENOENT && (flags & O_CREAT)) {
    do fd = ::open(path.c_str(), flags | O_EXCL, 0666);
    while (fd < 0 && errno == EINTR);
    created = fd >= 0;
    // Made by another copy meanwhile: opened as it is.
    if (fd < 0 && errno == EEXIST) {
      do fd = ::open(path.c_str(), flags, 0666);
      while (fd < 0 && errno == EINTR);
    }
  }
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
  data_file f(fd, path, m);
  f.created_ = created;
  return f;
}

namespace {

// A file with no name in dir, which goes with its last descriptor, so that
// no kill can leave it behind; O_EXCL makes sure no link can ever give it
// a name. Without O_TMPFILE (Linux) there is none: create_temp then names
// one and unlinks it at once, and a SIGKILL, which nothing holds off, may
// come between the two.
int open_unnamed(const std::string& dir) {
#ifdef EMP_HAVE_O_TMPFILE
  int flags = O_TMPFILE | O_RDWR | O_CLOEXEC | O_EXCL;
  int fd;
  do fd = ::open(dir.c_str(), flags, 0600);
  while (fd < 0 && errno == EINTR);
  return fd;
#else
  static_cast<void>(dir);
  errno = EOPNOTSUPP;
  return -1;
#endif
}

// mkstemp with its descriptor closed on exec. Without mkostemp the flag is
// set a moment later, which loses nothing: the program starts no other
// program in between.
int make_temp(std::string& name) {
#ifdef EMP_HAVE_MKOSTEMP
  return mkostemp(name.data(), O_CLOEXEC);
#else
  int fd = mkstemp(name.data());
  if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
#endif
}

// Where the name in path starts: after its last slash, or at 0 for a bare
// name. What is before it is the directory, with its slash.
std::size_t after_dir(const std::string& path) {
  return path.rfind('/') + 1;  // npos + 1 is 0
}

}  // namespace

std::vector<std::string> data_file::temp_folders(const std::string& path) {
  std::vector<std::string> folders;
  auto add = [&](std::string f) {
    if (!f.empty() &&
        std::find(folders.begin(), folders.end(), f) == folders.end())
      folders.push_back(std::move(f));
  };
  const char* env = std::getenv("TMPDIR");
  if (env) add(env);
  add("/tmp");
  // The directory with its slash: "" for a bare name, the working one.
  std::string dir = path.substr(0, after_dir(path));
  add(dir.empty() ? "." : dir);
  return folders;
}

std::optional<data_file> data_file::create_temp(const std::string& folder) {
  int fd = open_unnamed(folder);
  // EISDIR, EOPNOTSUPP, EINVAL: a kernel or file system without unnamed
  // files. A named one then, unlinked at once.
  if (fd < 0 && (errno == EISDIR || errno == EOPNOTSUPP || errno == EINVAL)) {
    // A signal between the two would leave it behind, so signals wait.
    std::string name = folder + "/.emp.XXXXXX";
    held_signals held(held_signals::every_one);
    fd = make_temp(name);
    // Where the unlink fails the name stays, as a kill here would leave
    // it; the batch in the file is whole either way.
    if (fd >= 0) ::unlink(name.c_str());
  }
  if (fd < 0) return std::nullopt;
  return data_file(fd, std::string(), mode::update);
}

std::optional<data_file> data_file::create_new(const std::string& path,
                                               const data_file& like) {
  struct stat was;
  if (fstat(fd(like.h_), &was) != 0) return std::nullopt;
  // Made with no access for anyone but the owner, then given like's group
  // and at most like's bits: the wages are never readable by another
  // user, not even for a moment.
  int fd;
  do fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  struct stat mine;
  // Unchecked: a group that cannot be given leaves the owner's, with the
  // group bits cleared below.
  if (fstat(fd, &mine) == 0 && mine.st_gid != was.st_gid)
    (void)::fchown(fd, static_cast<uid_t>(-1), was.st_gid);
  bool same_group = fstat(fd, &mine) == 0 && mine.st_gid == was.st_gid;
  mode_t bits = was.st_mode & (same_group ? 0660 : 0600) & 0666;
  if (::fchmod(fd, bits) != 0) {
    int why = errno;
    ::close(fd);
    ::unlink(path.c_str());
    errno = why;
    return std::nullopt;
  }
  return data_file(fd, path, mode::update);
}

namespace {

// The hidden file an export writes before it is renamed into place, for
// a signal's handler to remove; set only while every signal is held.
char unfinished[4096];
volatile std::sig_atomic_t is_unfinished = 0;

void forget_unfinished(const std::string& path) {
  if (is_unfinished != 0 && path == unfinished) is_unfinished = 0;
}

}  // namespace

namespace term {

void remove_unfinished_file() {
  if (is_unfinished == 0) return;
  int saved = errno;
  ::unlink(unfinished);
  errno = saved;
}

}  // namespace term

std::optional<data_file> data_file::create_beside(const std::string& path,
                                                  const data_file& like) {
  struct stat was;
  if (fstat(fd(like.h_), &was) != 0) return std::nullopt;
  // What a new file's bits may be: those path has, or else the umask's
  // (read back at once; no thread runs yet that could make a file).
  mode_t allowed;
  struct stat old;
  if (::stat(path.c_str(), &old) == 0) {
    allowed = old.st_mode & 0666;
  } else {
    mode_t mask = ::umask(022);
    ::umask(mask);
    allowed = 0666 & ~mask;
  }
  const std::size_t at = after_dir(path);
  std::string name = path.substr(0, at) + "." + path.substr(at) + ".XXXXXX";
  if (name.size() >= sizeof unfinished) {
    errno = ENAMETOOLONG;
    return std::nullopt;
  }
  int fd;
  {
    // A signal between the making and the noting would leave it behind.
    held_signals held(held_signals::every_one);
    fd = make_temp(name);
    if (fd < 0) return std::nullopt;
    std::memcpy(unfinished, name.c_str(), name.size() + 1);
    is_unfinished = 1;
  }
  // Like's group where it can be given, else no group bits: another
  // group's members may not be among those who can read like.
  struct stat mine;
  if (fstat(fd, &mine) == 0 && mine.st_gid != was.st_gid)
    (void)::fchown(fd, static_cast<uid_t>(-1), was.st_gid);
  bool same_group = fstat(fd, &mine) == 0 && mine.st_gid == was.st_gid;
  mode_t bits = was.st_mode & (same_group ? 0666 : 0606) & allowed;
  if (::fchmod(fd, bits) != 0) {
    int why = errno;
    ::close(fd);
    remove_name(name);
    errno = why;
    return std::nullopt;
  }
  return data_file(fd, name, mode::update);
}

std::string data_file::through_links(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return path;
  std::string target(real);
  std::free(real);
  return target;
}

bool data_file::rename_over(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return false;
  forget_unfinished(from);
  return true;
}

bool data_file::remove_name(const std::string& path) {
  bool ok = ::unlink(path.c_str()) == 0;
  int why = errno;
  forget_unfinished(path);
  errno = why;
  return ok;
}

data_file::kind data_file::kind_of(const std::string& path) {
  struct stat st, out;
  if (::stat(path.c_str(), &st) != 0) return kind::none;
  if (fstat(STDOUT_FILENO, &out) == 0 && id_from(st) == id_from(out))
    return kind::standard_output;
  if (S_ISREG(st.st_mode)) return kind::file;
  if (S_ISDIR(st.st_mode)) return kind::folder;
  return kind::stream;
}

std::optional<file_id> data_file::id_of(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return id_from(st);
}

bool data_file::sync_directory(const std::string& path) {
  std::string dir = path.substr(0, after_dir(path));
  int d;
  do
    d = ::open(dir.empty() ? "." : dir.c_str(),
               O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (d < 0 && errno == EINTR);
  if (d < 0) return false;
  bool ok = ::fsync(d) == 0;
  int why = errno;
  ::close(d);  // Unchecked: a directory opened for reading loses nothing.
  errno = why;
  return ok;
}

bool data_file::exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

data_file::name_info data_file::look_at(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return {};
  name_info n;
  n.kind = S_ISREG(st.st_mode)    ? name_kind::file
           : S_ISDIR(st.st_mode)  ? name_kind::folder
           : S_ISLNK(st.st_mode)  ? name_kind::link
           : S_ISFIFO(st.st_mode) ? name_kind::pipe
                                  : name_kind::other;
  // Unchecked: a user the system has no name for shows as a number.
  struct passwd* pw = ::getpwuid(st.st_uid);
  n.owner = pw ? pw->pw_name : std::to_string(st.st_uid);
  return n;
}

bool data_file::rename_name(const std::string& from, const std::string& to) {
  // A new name for the same file, then the old one goes: the new name is
  // never one that was taken. Where the file system has no hard links,
  // a rename after a look.
  if (::link(from.c_str(), to.c_str()) == 0) return ::unlink(from.c_str()) == 0;
  if (errno == EEXIST) return false;
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return std::rename(from.c_str(), to.c_str()) == 0;
}

std::vector<std::string> data_file::names_beside(const std::string& path) {
  std::string dir = path.substr(0, after_dir(path));
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return names;
  while (struct dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  ::closedir(d);
  return names;
}

std::optional<std::string> data_file::final_path() const {
  // The name it was opened by, resolved; a file that has lost that name
  // is known by it all the same.
  char* real = ::realpath(path_.c_str(), nullptr);
  if (!real) return std::nullopt;
  std::string p = real;
  std::free(real);
  return p;
}

std::optional<std::uint64_t> data_file::links() const {
  struct stat st;
  if (fstat(fd(h_), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_nlink);
}

bool data_file::owned_like(const data_file& other) const {
  struct stat mine, theirs;
  if (fstat(fd(h_), &mine) != 0 || fstat(fd(other.h_), &theirs) != 0)
    return false;
  return mine.st_uid == theirs.st_uid || mine.st_uid == ::geteuid();
}

std::optional<file_id> data_file::id() const {
  struct stat st;
  if (fstat(fd(h_), &st) != 0) return std::nullopt;
  return id_from(st);
}

std::int64_t data_file::read_at(void* buf, std::size_t n, file_offset at) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd(h_), static_cast<char*>(buf) + got, n - got,
                        at + static_cast<file_offset>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<std::int64_t>(got);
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
  // Stops are held before the lock is asked for, so that none can come
  // between taking the lock and holding them.
  bool was = locked_;
  note_locked(true);
  if (take(fd(h_), shared ? F_RDLCK : F_WRLCK)) return true;
  note_locked(was);
  return false;
}

bool data_file::unlock() {
  bool ok = take(fd(h_), F_UNLCK);
  note_locked(false);
  return ok;
}

bool data_file::still_named() const {
  struct stat mine, named;
  if (fstat(fd(h_), &mine) != 0 || ::stat(path_.c_str(), &named) != 0)
    return false;
  return id_from(mine) == id_from(named);
}

bool data_file::close() {
  int fd = static_cast<int>(std::exchange(h_, no_handle));
  bool ok = fd < 0 || ::close(fd) == 0;
  note_locked(false);
  return ok;
}

}  // namespace emp

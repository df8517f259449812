// The members of data_file whose logic is the same on every platform.
#include "os/file.h"

#include <cerrno>
#include <utility>

namespace emp {

open_fault last_open_fault() {
  switch (errno) {
    case ENOENT:
    case ENOTDIR: return open_fault::missing;
    case EISDIR: return open_fault::folder;
    case EACCES:
    case EPERM:
    case EROFS: return open_fault::denied;
    case ENODEV: return open_fault::not_a_file;
    default: return open_fault::other;
  }
}

namespace {
busy_waiter the_waiter;
}  // namespace

void on_busy(const busy_waiter& w) { the_waiter = w; }
const busy_waiter& busy_wait() { return the_waiter; }

std::optional<data_file> data_file::open_locked(const std::string& path,
                                                mode m) {
  auto f = open(path, m);
  if (!f || !f->lock_named()) return std::nullopt;
  return f;
}

// The source is left with no_handle and unlocked, so its destructor neither closes the descriptor
// nor counts the lock as let go.
data_file::data_file(data_file&& other) noexcept
    : h_(std::exchange(other.h_, no_handle)),
      path_(std::move(other.path_)),
      mode_(other.mode_),
      locked_(std::exchange(other.locked_, false)),
      created_(other.created_) {}

data_file& data_file::operator=(data_file&& other) noexcept {
  if (this != &other) {
    // The file held so far is closed first, and its lock goes with it, before the other's handle
    // and lock are taken over.
    close();
    h_ = std::exchange(other.h_, no_handle);
    path_ = std::move(other.path_);
    mode_ = other.mode_;
    locked_ = std::exchange(other.locked_, false);
    created_ = other.created_;
  }
  return *this;
}

data_file::~data_file() { close(); }

bool data_file::lock() { return lock_as(false); }
bool data_file::lock_shared() { return lock_as(true); }

bool data_file::lock_named(bool shared) {
  for (int tries = 0; tries < 100; ++tries) {
    if (!(shared ? lock_shared() : lock())) return false;
    if (still_named()) return true;
    // A name that is gone lands here too: the append modes then create the file, while read and
    // update fail. The old handle keeps its lock until the assignment closes it.
    auto again = reopen();
    if (!again) return false;
    *this = std::move(*again);
  }
  // After the hundredth pass the handle is the one just reopened, without a lock.
  errno = EAGAIN;
  return false;
}

std::optional<staged_file> staged_file::create(const std::string& path,
                                               const data_file& like) {
  std::string target = data_file::through_links(path);
  auto f = data_file::create_beside(target, like);
  if (!f) return std::nullopt;
  return staged_file(std::move(*f), std::move(target));
}

staged_file::staged_file(staged_file&& other) noexcept
    : f_(std::move(other.f_)),
      path_(std::move(other.path_)),
      done_(std::exchange(other.done_, true)) {}

staged_file::~staged_file() {
  if (done_) return;
  f_.close();
  data_file::remove_name(f_.path());
}

bool staged_file::commit() {
  // The close may report what the writes did not (a full disk on a
  // network file system), so it is checked before the rename.
  bool ok = f_.sync() && f_.close() && data_file::rename_over(f_.path(), path_);
  if (!ok) {
    int why = errno;
    f_.close();
    data_file::remove_name(f_.path());
    errno = why;
  }
  done_ = true;
  // Unchecked: the file in path's place is whole; only a power cut soon
  // after could take its new name back.
  if (ok) data_file::sync_directory(path_);
  return ok;
}

}  // namespace emp

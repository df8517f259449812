// The members of data_file whose logic is the same on every platform.
#include "os/file.h"

#include <cerrno>
#include <utility>

namespace emp {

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

data_file::data_file(data_file&& other) noexcept
    : h_(std::exchange(other.h_, no_handle)),
      path_(std::move(other.path_)),
      mode_(other.mode_),
      locked_(std::exchange(other.locked_, false)),
      created_(other.created_) {}

data_file& data_file::operator=(data_file&& other) noexcept {
  if (this != &other) {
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
    auto again = reopen();
    if (!again) return false;
    *this = std::move(*again);
  }
  errno = EAGAIN;
  return false;
}

}  // namespace emp

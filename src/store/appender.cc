#include "store/appender.h"

namespace emp {
namespace {

constexpr std::size_t block_bytes = 1024 * record_size;

}  // namespace

void appender::add(const employee& e) {
  buf_.resize(buf_.size() + record_size);
  encode(e, buf_.data() + buf_.size() - record_size);
  if (buf_.size() >= block_bytes) write_out();
}

bool appender::start() {
  // A delete in another window renames a new file over the old one; lock
  // whichever file the name holds once the lock is ours.
  for (int tries = 0; tries < 100; ++tries) {
    if (!file_.lock()) return false;
    if (file_.still_named()) break;
    auto again = file_.reopen();
    if (!again) return false;
    file_ = std::move(*again);
  }
  auto size = file_.size();
  if (!size) return false;
  off_t whole = *size - *size % static_cast<off_t>(record_size);
  if (whole != *size && !file_.truncate(whole)) return false;
  start_ = whole;
  return true;
}

void appender::write_out() {
  if (failed_ || buf_.empty()) {
    buf_.clear();
    return;
  }
  if (!start_ && !start()) {
    failed_ = true;
  } else if (!file_.write(buf_.data(), buf_.size())) {
    failed_ = true;
    file_.truncate(*start_);
  }
  buf_.clear();
}

bool appender::commit() {
  write_out();
  if (!failed_ && start_ && !file_.sync()) {
    failed_ = true;
    file_.truncate(*start_);
  }
  if (failed_ && start_) file_.sync();
  return !failed_;
}

}  // namespace emp

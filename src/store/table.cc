#include "store/table.h"

#include <cstring>
#include <vector>

namespace emp {

std::string data_path = "emp.txt";

employee newemp{};

namespace {

// 90 KB: a block that stays in the processor's cache between the read
// that fills it and the decoding that empties it. The blocks of
// rewrite.cc and appender.cc are only copied, never decoded, and are
// sized for that.
constexpr std::size_t block_records = 2048;

// About 1 MB: a snapshot's bytes are only copied, never decoded, so only
// the count of calls over the file matters.
constexpr std::size_t copy_bytes = (1 << 20) / record_size * record_size;

// Copies the whole of from into to, from its start to its end; false when
// a write to to failed, and with read_failed set when a read of from did.
bool copy_all(data_file& from, data_file& to, std::vector<unsigned char>& buf,
              bool& read_failed) {
  for (file_offset at = 0;;) {
    std::int64_t got = from.read_at(buf.data(), buf.size(), at);
    if (got < 0) read_failed = true;
    if (got <= 0) return got == 0;
    if (!to.write(buf.data(), static_cast<std::size_t>(got))) return false;
    at += got;
  }
}

}  // namespace

snapshot::snapshot(data_file& f, bool may_wait) : source_(f) {
  // Taken where it can be, as scan_locked takes it.
  f.lock_named(true);
  if (!may_wait) return;
  std::vector<unsigned char> buf(copy_bytes);
  for (const std::string& folder : data_file::temp_folders(f.path())) {
    auto copy = data_file::create_temp(folder);
    if (!copy) continue;
    // A folder whose disk is full gives way to the next one.
    bool read_failed = false;
    bool copied = copy_all(f, *copy, buf, read_failed);
    if (read_failed) {
      failed_ = true;
      copy_ = std::move(copy);
      break;
    }
    if (!copied) continue;
    copy_ = std::move(copy);
    break;
  }
  // With a copy, nothing more is read from f, so the lock goes now.
  if (copy_) f.unlock();
}

snapshot::~snapshot() {
  // A lock that unlock could not let go of goes with f's close.
  if (!copy_) source_.unlock();
}

bool record_reader::refill() {
  // Sized once: resizing it for every read would zero it each time.
  if (buf_.empty()) buf_.resize(block_records * record_size);
  // Keep a partial record's bytes and read on after them.
  std::size_t left = end_ - at_;
  std::memmove(buf_.data(), buf_.data() + at_, left);
  at_ = 0;
  std::int64_t got =
      file_.read_at(buf_.data() + left, buf_.size() - left, pos_);
  if (got < 0) {
    end_ = left;
    failed_ = ended_ = true;
    return false;
  }
  pos_ += got;
  end_ = left + static_cast<std::size_t>(got);
  if (got == 0) ended_ = true;
  return end_ >= record_size;
}

}  // namespace emp

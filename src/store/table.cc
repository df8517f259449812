#include "store/table.h"

#include <cstring>

namespace emp {
namespace {

// 90 KB: a block that stays in the processor's cache between the read
// that fills it and the decoding that empties it. The blocks of
// rewrite.cc and appender.cc are only copied, never decoded, and are
// sized for that.
constexpr std::size_t block_records = 2048;

}  // namespace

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

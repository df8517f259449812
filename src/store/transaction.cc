#include "store/transaction.h"

namespace emp {

transaction::transaction(data_file& f, bool recover) : f_(f) {
  if (recover) ok_ = may_change(emp::recover(f));
}

void transaction::begin(const change& c, bool journaled) {
  held_.emplace();
  if (!ok_ || !journaled) return;
  if (auto j = journal::begin(f_, c)) j_.emplace(std::move(*j));
}

bool transaction::read_at(void* buf, std::size_t n, file_offset at) {
  ok_ = ok_ && f_.read_at(buf, n, at) == static_cast<std::int64_t>(n);
  return ok_;
}

bool transaction::write_at(const void* buf, std::size_t n, file_offset at) {
  // A streamed append's journal has the sums of what is written first.
  ok_ = ok_ &&
        (!j_ || !j_->streamed() ||
         j_->cover(static_cast<const unsigned char*>(buf), n, at)) &&
        f_.write_at(buf, n, at);
  return ok_;
}

bool transaction::truncate(file_offset length) {
  ok_ = ok_ && f_.truncate(length);
  return ok_;
}

bool transaction::commit(bool made,
                         const std::function<void()>& without_journal) {
  ok_ = ok_ && f_.sync();
  // A file the change made has a name on the disk once its folder is
  // flushed; the journal's own flush did it already.
  if (made && !j_) ok_ = ok_ && data_file::sync_directory(f_.path());
  ok_ = ok_ && (!j_ || j_->commit());
  if (!ok_) return fail(without_journal);
  ended_ = true;
  return true;
}

bool transaction::fail(const std::function<void()>& without_journal) {
  ok_ = false;
  if (ended_) return false;
  ended_ = true;
  if (j_)
    j_->undo(f_);
  else if (without_journal)
    without_journal();
  return false;
}

}  // namespace emp

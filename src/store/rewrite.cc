#include "store/rewrite.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "store/journal.h"
#include "store/transaction.h"

namespace emp {
namespace {

constexpr file_offset rec = static_cast<file_offset>(record_size);
// About 1 MB of whole records: large enough that the move costs no more
// than copying the file, small enough to be no memory at all. Larger than
// the reader's block (table.cc): these blocks are copied or compared,
// never decoded, so only the count of calls over the file matters.
constexpr std::size_t block_bytes = (1 << 20) / record_size * record_size;

file_offset whole(file_offset size) { return size - size % rec; }

bool same(const unsigned char* a, const unsigned char* b) {
  return std::memcmp(a, b, record_size) == 0;
}

std::size_t up_to(file_offset from, file_offset end) {
  return static_cast<std::size_t>(
      std::min<file_offset>(static_cast<file_offset>(block_bytes), end - from));
}

// Puts the file back as it was before remove began moving: the records
// moved to [p, to) go back to [p + rec, to + rec), back to front, and the
// removed record into p. When a write of the block [to, to + n) failed,
// buf still holds what was at [to + rec, to + rec + n) before, most of
// which that write may have overwritten. Its own failures go unchecked:
// remove returns failed in any case, and each step puts back what it can.
void undo(data_file& f, const seen& s, file_offset p, file_offset to,
          std::vector<unsigned char>& buf, std::size_t failed_block) {
  if (failed_block > record_size)
    f.write_at(buf.data(), failed_block - record_size, to + rec);
  file_offset hi = to;
  while (hi > p) {
    file_offset lo = std::max(p, hi - static_cast<file_offset>(block_bytes));
    auto n = static_cast<std::size_t>(hi - lo);
    if (f.read_at(buf.data(), n, lo) != static_cast<std::int64_t>(n)) break;
    f.write_at(buf.data(), n, lo + rec);
    hi = lo;
  }
  // Below hi the records are still moved, the one at hi there twice: s
  // goes back only into its own place, not over the first of them.
  if (hi == p) f.write_at(s.bytes, record_size, p);
  f.sync();
}

}  // namespace

found find_again(data_file& f, const seen& s) {
  auto size = f.size();
  if (!size) return {result::failed, 0};
  // Records only ever move forward (a delete takes one out before them),
  // so the record is the copy of its bytes at its rank among those up to
  // its place: at its place when nothing before it went, earlier when
  // something did.
  const file_offset end = std::min(whole(*size), s.at + rec);
  std::vector<unsigned char> buf(block_bytes);
  std::size_t copies = 0;
  for (file_offset at = 0; at < end;) {
    std::int64_t got = f.read_at(buf.data(), up_to(at, end), at);
    if (got < 0) return {result::failed, 0};
    auto n = static_cast<std::size_t>(got) / record_size * record_size;
    if (n == 0) break;
    for (std::size_t i = 0; i < n; i += record_size)
      if (same(buf.data() + i, s.bytes) && copies++ == s.rank)
        return {result::done, at + static_cast<file_offset>(i)};
    at += static_cast<file_offset>(n);
  }
  return {result::gone, 0};
}

result remove(data_file& f, const seen& s) {
  transaction t(f);
  if (!t.ok()) return result::failed;
  found where = find_again(f, s);
  if (where.how != result::done) return where.how;
  auto size = f.size();
  if (!size) return result::failed;
  const file_offset end = whole(*size), p = where.at;
  std::vector<unsigned char> buf(block_bytes);
  // Everything from the removed record on, a torn tail too, can be put
  // back after a crash of the machine; what the move writes is those bytes
  // one record forward. An interrupt waits until the move is done, or
  // undone: between, the file holds one record twice.
  t.begin({.at = p,
           .saved = *size - p,
           .length = end - rec,
           .writes = end - rec - p,
           .moves = rec});
  // Everything before `to` holds its final record; from `to` on, the
  // records are where they were. Without a journal a failure moves them
  // back itself.
  file_offset to = p;
  std::size_t failed_block = 0;
  auto back = [&] { undo(f, s, p, to, buf, failed_block); };
  while (to + rec < end) {
    std::size_t n = up_to(to + rec, end);
    if (!t.read_at(buf.data(), n, to + rec))
      return t.fail(back), result::failed;
    if (!t.write_at(buf.data(), n, to)) {
      failed_block = n;
      return t.fail(back), result::failed;
    }
    to += static_cast<file_offset>(n);
  }
  t.truncate(end - rec);
  return t.commit(false, back) ? result::done : result::failed;
}

result cut_tail(data_file& f) {
  transaction t(f);
  if (!t.ok()) return result::failed;
  auto size = f.size();
  if (!size) return result::failed;
  file_offset end = whole(*size);
  if (end == *size) return result::done;
  t.begin({.at = end, .saved = *size - end, .length = end});
  t.truncate(end);
  return t.commit() ? result::done : result::failed;
}

result rewrite_record(data_file& f, const seen& old, const employee& fresh) {
  if (!f.lock_named()) return errno == ENOENT ? result::gone : result::failed;
  transaction t(f);
  if (!t.ok()) return result::failed;
  found where = find_again(f, old);
  if (where.how != result::done) return where.how;
  auto size = f.size();
  if (!size) return result::failed;
  unsigned char b[record_size];
  encode(fresh, b);
  t.begin({.at = where.at,
           .saved = rec,
           .length = *size,
           .writes = rec,
           .fresh = [&](unsigned char* to, std::size_t n, file_offset from) {
             std::memcpy(to, b + from, n);
             return true;
           }});
  t.write_at(b, record_size, where.at);
  // Without a journal, a write that stopped half way (a full disk, a size
  // limit) has left the start of the new record over the old one: the old
  // bytes go back.
  return t.commit(false,
                  [&] {
                    f.write_at(old.bytes, record_size, where.at);
                    f.sync();
                  })
             ? result::done
             : result::failed;
}

}  // namespace emp

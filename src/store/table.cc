#include "store/table.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace emp {

const std::string data_path = "emp.txt";

std::vector<employee> emp;
employee newemp{};

namespace {

// 90 KB: a block that stays in the processor's cache between the read
// that fills it and the decoding that empties it.
constexpr std::size_t block_records = 2048;

// What load saw of the data file, so that save can tell whether another
// program changed it since.
struct file_identity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  bool known = false;
};
file_identity loaded;

file_identity identity_of(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, true};
}

bool same(const file_identity& a, const file_identity& b) {
  return a.known && b.known && a.dev == b.dev && a.ino == b.ino &&
         a.size == b.size && a.mtime.tv_sec == b.mtime.tv_sec &&
         a.mtime.tv_nsec == b.mtime.tv_nsec;
}

std::optional<file_identity> identity_of(const data_file& f) {
  auto st = f.status();
  if (!st) return std::nullopt;
  return identity_of(*st);
}

// The table of a large file is first touched page by page as it fills;
// with huge pages most of those faults are spared. Only a hint.
void hint_huge_pages(void* p, std::size_t n) {
  auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  auto begin = (reinterpret_cast<std::uintptr_t>(p) + page - 1) / page * page;
  auto end = (reinterpret_cast<std::uintptr_t>(p) + n) / page * page;
  if (end > begin)
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

bool record_reader::refill() {
  // Allocated once: growing the block again for every read would clear
  // it first.
  if (buf_.empty()) buf_.resize(block_records * record_size);
  // Keep a partial record's bytes and read on after them.
  std::size_t left = end_ - at_;
  std::memmove(buf_.data(), buf_.data() + at_, left);
  at_ = 0;
  long got = file_.read(buf_.data() + left, buf_.size() - left);
  if (got < 0) got = 0;
  end_ = left + static_cast<std::size_t>(got);
  if (got == 0) ended_ = true;
  return end_ >= record_size;
}

std::optional<std::size_t> load() {
  auto f = data_file::open(data_path, data_file::mode::read);
  if (!f) return std::nullopt;
  auto id = identity_of(*f);
  loaded = id ? *id : file_identity{};
  emp.clear();
  if (id) emp.reserve(static_cast<std::size_t>(id->size) / record_size);
  hint_huge_pages(emp.data(), emp.capacity() * sizeof(employee));
  record_reader in(*f);
  employee e;
  while (in.next(e)) emp.push_back(e);
  return emp.size();
}

save_result save(std::size_t n) {
  // The new file takes the place of the old one, which it may only where
  // the old one could be written itself: a read-only emp.txt stays.
  if (!data_file::may_replace(data_path)) return save_result::cannot_create;
  data_file::remove_abandoned_beside(data_path);
  auto fresh = data_file::create_beside(data_path);
  if (!fresh) return save_result::cannot_create;
  fresh->take_mode_of(data_path);

  std::vector<unsigned char> buf;
  buf.reserve(block_records * record_size);
  bool ok = true;
  for (std::size_t i = 0; i < n && ok; ++i) {
    buf.resize(buf.size() + record_size);
    encode(emp[i], buf.data() + buf.size() - record_size);
    if (buf.size() == block_records * record_size || i + 1 == n) {
      ok = fresh->write(buf.data(), buf.size());
      buf.clear();
    }
  }
  if (!ok || !fresh->sync() || !fresh->close()) {
    fresh->discard();
    return save_result::write_failed;
  }

  // Under the lock no other copy of this program appends or writes in
  // place, so the file cannot change between this check and the rename.
  auto old = data_file::open(data_path, data_file::mode::read);
  bool unchanged = old && old->lock() && old->still_named();
  if (unchanged) {
    auto now = identity_of(*old);
    unchanged = now && same(*now, loaded);
  }
  if (!unchanged) {
    fresh->discard();
    return save_result::changed;
  }
  if (!fresh->rename_over(data_path)) {
    // A failed rename leaves the old file in place; a failed flush of the
    // directory after it does not undo the new one.
    if (fresh->path() != data_path) {
      fresh->discard();
      return save_result::write_failed;
    }
  }
  return save_result::saved;
}

}  // namespace emp

#include "store/appender.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "store/journal.h"
#include "store/transaction.h"

namespace emp {
namespace {

// The most a block the spilled records are copied in takes, at commit and
// when they move to another folder: big enough that the calls cost little
// beside the copying, small beside an import's memory. Not the reader's
// block (table.cc), which is sized for decoding.
constexpr std::size_t copy_most = 1 << 20;
// The unit a disk writes whole or not at all.
constexpr file_offset sector = 512;

// The runs of a streamed append, written on a thread of their own while
// the records of the next run are made, so that the journal's flush before
// each run holds up no reading; where no thread can be had, at once. Only
// this thread uses the transaction from the first run handed over until
// it is let go.
class run_writer {
 public:
  explicit run_writer(transaction& t) : t_(t) {
    try {
      // With every signal held, which it keeps: they reach the thread that
      // holds the ending ones while the batch goes in.
      held_signals hold(held_signals::every_one);
      thread_ = std::thread([this] { serve(); });
    } catch (const std::system_error&) {
    }
  }
  run_writer(const run_writer&) = delete;
  run_writer& operator=(const run_writer&) = delete;
  ~run_writer() {
    wait();
    {
      std::lock_guard<std::mutex> lock(m_);
      quit_ = true;
    }
    go_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // Hands the first n bytes of stage over, to be written at at once the
  // run before is written; stage keeps the rest. False once a run failed.
  bool write(std::vector<unsigned char>& stage, std::size_t n, file_offset at) {
    if (!wait()) return false;
    buf_.swap(stage);
    stage.assign(buf_.begin() + static_cast<std::ptrdiff_t>(n), buf_.end());
    n_ = n;
    at_ = at;
    if (!thread_.joinable()) {
      ok_ = t_.write_at(buf_.data(), n_, at_);
      return ok_;
    }
    {
      std::lock_guard<std::mutex> lock(m_);
      busy_ = true;
    }
    go_.notify_all();
    return true;
  }
  // Waits until the run handed over is written: false when one failed.
  bool wait() {
    std::unique_lock<std::mutex> lock(m_);
    go_.wait(lock, [this] { return !busy_; });
    return ok_;
  }

 private:
  void serve() {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      go_.wait(lock, [this] { return busy_ || quit_; });
      if (!busy_) return;
      lock.unlock();
      bool ok = t_.write_at(buf_.data(), n_, at_);
      lock.lock();
      ok_ = ok_ && ok;
      busy_ = false;
      go_.notify_all();
    }
  }
  transaction& t_;
  std::vector<unsigned char> buf_;  // the run being written
  std::size_t n_ = 0;
  file_offset at_ = 0;
  std::mutex m_;
  std::condition_variable go_;
  bool busy_ = false, quit_ = false, ok_ = true;
  std::thread thread_;
};

}  // namespace

appender::appender(data_file f, std::size_t memory)
    : path_(f.path()),
      mode_(f.opened_as()),
      created_(f.created()),
      memory_(std::max(memory, record_size)) {
  if (!data_file::handles_get_in_the_way) held_ = std::move(f);
}

appender::appender(std::string path, data_file::mode m, std::size_t memory)
    : path_(std::move(path)),
      mode_(m),
      created_(false),
      memory_(std::max(memory, record_size)) {}

void appender::add(const employee& e) {
  // Room for the whole memory at once: a buffer of megabytes grown by
  // doubling would copy itself over and over.
  if (buf_.capacity() == 0) buf_.reserve(memory_);
  buf_.resize(buf_.size() + record_size);
  encode(e, buf_.data() + buf_.size() - record_size);
  if (buf_.size() >= memory_ && !in_memory_) spill();
}

std::size_t appender::copy_block() const {
  return std::min(memory_, copy_most);
}

void appender::spill() {
  // Where no folder takes the records (every disk full), the rest of the
  // batch stays in memory: a memory that grows is still better than a
  // batch lost.
  if (!spill_ && !move_on()) {
    in_memory_ = true;
    return;
  }
  while (!spill_->write(buf_.data(), buf_.size())) {
    // Should the cut fail too, no byte past spilled_ is ever read.
    spill_->truncate(spilled_);
    if (!move_on()) {
      in_memory_ = true;
      return;
    }
  }
  spilled_ += static_cast<file_offset>(buf_.size());
  buf_.clear();
}

std::size_t appender::rest(std::size_t n, file_offset at) const {
  return static_cast<std::size_t>(
      std::min(static_cast<file_offset>(n), spilled_ - at));
}

bool appender::move_on() {
  if (folders_.empty()) folders_ = data_file::temp_folders(path_);
  std::vector<unsigned char> block;
  while (next_folder_ < folders_.size()) {
    auto next = data_file::create_temp(folders_[next_folder_++]);
    if (!next) continue;
    bool ok = true;
    if (spilled_ > 0) block.resize(copy_block());
    for (file_offset at = 0; ok && at < spilled_;) {
      auto got = spill_->read_at(block.data(), rest(block.size(), at), at);
      ok = got > 0 && next->write(block.data(), static_cast<std::size_t>(got));
      at += got;
    }
    if (!ok) continue;
    spill_ = std::move(next);
    return true;
  }
  return false;
}

bool appender::append(data_file& f, bool journaled,
                      std::vector<unsigned char>& block,
                      const more_records& more, std::size_t run) {
  transaction t(f, journaled);
  if (!t.ok()) return false;
  auto size = f.size();
  if (!size) return false;
  file_offset start = *size - *size % static_cast<file_offset>(record_size);
  const file_offset batch = spilled_ + static_cast<file_offset>(buf_.size());
  // What the batch writes, for the journal's sums: the spilled records,
  // then those in memory.
  auto fresh = [&](unsigned char* to, std::size_t n, file_offset from) {
    for (std::size_t done = 0; done < n;) {
      file_offset at = from + static_cast<file_offset>(done);
      std::size_t got;
      if (at < spilled_) {
        std::int64_t r = spill_->read_at(to + done, rest(n - done, at), at);
        if (r <= 0) return false;
        got = static_cast<std::size_t>(r);
      } else {
        got = n - done;
        std::memcpy(to + done, buf_.data() + (at - spilled_), got);
      }
      done += got;
    }
    return true;
  };
  // The old length, and a torn tail the batch goes over: a crash of the
  // machine during the append then leaves the file as it was, never a part
  // of the batch nor records of zeros. Without a journal the batch goes in
  // all the same, and a failure cuts it off again (a cut that fails as
  // well leaves the part written, which nothing here could take back).
  if (more)
    t.begin({.at = start, .saved = *size - start, .streamed = true}, journaled);
  else
    t.begin({.at = start,
             .saved = *size - start,
             .length = start + batch,
             .writes = batch,
             .fresh = fresh,
             .sums = true},
            journaled);
  auto back = [&] {
    f.truncate(start);
    f.sync();
  };
  if (start != *size) t.truncate(start);

  // Each sector of the file is written by one write, whole, as the
  // journal's checksums judge it after a crash: the bytes wait in stage
  // until they reach a sector's end.
  // A streamed append's runs are copied in small pieces, so that its two
  // runs, one written while the next is made, stay near their size.
  const std::size_t most =
      more ? std::max(run, static_cast<std::size_t>(sector)) : copy_most;
  const std::size_t piece = more ? std::min(copy_most, most) / 4 : copy_most;
  file_offset end = start;
  std::vector<unsigned char> stage;
  std::optional<run_writer> writer;
  if (more && t.ok()) writer.emplace(t);
  bool going = t.ok();
  auto write_out = [&](bool all) {
    auto n = static_cast<std::size_t>(
        all ? static_cast<file_offset>(stage.size())
            : (end + static_cast<file_offset>(stage.size())) / sector * sector -
                  end);
    if (n == 0) return;
    if (writer && !all) {
      going = writer->write(stage, n, end);
    } else {
      going = t.write_at(stage.data(), n, end);
      stage.erase(stage.begin(),
                  stage.begin() + static_cast<std::ptrdiff_t>(n));
    }
    end += static_cast<file_offset>(n);
  };
  auto put = [&](const unsigned char* p, std::size_t n) {
    while (going && n > 0) {
      std::size_t take = std::min(n, piece);
      if (stage.capacity() < most + piece) stage.reserve(most + piece);
      stage.insert(stage.end(), p, p + take);
      p += take;
      n -= take;
      if (stage.size() >= most) write_out(false);
    }
  };
  // The writer's thread lets go of the transaction before anything else
  // uses it.
  auto fail = [&] {
    writer.reset();
    return t.fail(back);
  };
  for (file_offset at = 0; going && at < spilled_;) {
    std::int64_t got =
        spill_->read_at(block.data(), rest(block.size(), at), at);
    if (got <= 0) return fail();
    put(block.data(), static_cast<std::size_t>(got));
    at += got;
  }
  put(buf_.data(), buf_.size());
  std::vector<unsigned char> made;
  for (bool done = !more; going && !done;) {
    made.clear();
    if (!more(made, done)) return fail();
    put(made.data(), made.size());
  }
  if (writer) going = writer->wait() && going;
  writer.reset();
  if (going) write_out(true);
  return t.commit(created_, back);
}

bool appender::commit() { return commit(nullptr); }

bool appender::commit(const more_records& more, std::size_t run) {
  if (spilled_ == 0 && buf_.empty() && !more) return true;
  // Another program may have put a new file under the name since the
  // batch began: the batch goes into the named one. An
  // interrupt while the lock is awaited leaves nothing of the batch; once
  // the batch goes in it goes in whole: an interrupt waits until the file
  // has it all (or none of it, after a failed write), and a stop until the
  // lock is let go.
  //
  // The batch goes in through a handle that may also write in place, as
  // the journal and a rollback do (an append handle writes only at the
  // end); where the file may only be appended to, through the append
  // handle, without a journal.
  bool journaled = true;
  auto f = data_file::open(path_, data_file::mode::update);
  if (!f) {
    journaled = false;
    f = held_ ? std::move(held_) : data_file::open(path_, mode_);
    // A file made now has a name on the disk once its directory is flushed.
    if (f && f->created()) created_ = true;
  }
  held_.reset();
  bool ok = f && f->lock_named();
  if (ok) {
    std::vector<unsigned char> block(spilled_ > 0 ? copy_block() : 0);
    ok = append(*f, journaled, block, more, run);
  }
  // Unchecked: after a flush that succeeded the close cannot lose the
  // batch, and after a failed one the batch is reported failed already.
  if (f) f->close();
  buf_.clear();
  spill_.reset();
  spilled_ = 0;
  return ok;
}

}  // namespace emp

#include "ops/import_threads.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

#include "ops/csv_reader.h"
#include "os/file.h"

namespace emp {

rows_in_parallel::rows_in_parallel(const import_rows& rows, unsigned workers,
                                   numbers_seen* seen)
    : seen_(seen) {
  for (unsigned i = 0; i < workers; ++i)
    if (auto r = rows.twin())
      twins_.push_back(std::make_unique<import_rows>(std::move(*r)));
  outs_.resize(twins_.size());
}

rows_in_parallel::~rows_in_parallel() {
  finish();
  {
    std::lock_guard<std::mutex> lock(m_);
    quit_ = true;
  }
  go_.notify_all();
  for (std::thread& th : threads_) th.join();
}

std::size_t rows_in_parallel::start(std::string_view bytes, bool at_end,
                                    std::int64_t first, bool can_read_again) {
  finish();
  std::size_t whole = bytes.size();
  if (!at_end) {
    std::size_t nl = bytes.rfind('\n');
    if (nl == std::string_view::npos) return 0;
    whole = nl + 1;
  }
  bytes = bytes.substr(0, whole);
  if (whole == 0 || bytes.find('"') != std::string_view::npos) return 0;
  for (auto cr = bytes.find('\r'); cr != std::string_view::npos;
       cr = bytes.find('\r', cr + 1))
    if (cr + 1 == bytes.size() || bytes[cr + 1] != '\n') return 0;
  // A piece for each twin, cut after a line end, with its first line.
  std::size_t n = twins_.size();
  pieces_.clear();
  lines_.clear();
  std::size_t from = 0;
  std::int64_t line = first;
  for (std::size_t i = 0; i < n && from < bytes.size(); ++i) {
    std::size_t to = i + 1 == n ? bytes.size() : bytes.size() * (i + 1) / n;
    if (to < from) to = from;
    if (to < bytes.size()) {
      std::size_t nl = bytes.find('\n', to);
      to = nl == std::string_view::npos ? bytes.size() : nl + 1;
    }
    pieces_.push_back(bytes.substr(from, to - from));
    lines_.push_back(line);
    line += std::count(pieces_.back().begin(), pieces_.back().end(), '\n');
    from = to;
  }
  next_line_ = line;
  can_read_again_ = can_read_again;
  running_ = true;
  // The threads are started once, for every chunk: a start costs about
  // as much as a tenth of a piece's judging.
  if (!started_) {
    started_ = true;
    try {
      // Started with every signal held, which they keep: a signal reaches
      // the main thread, which holds the ending ones while the batch goes
      // in.
      held_signals hold(held_signals::every_one);
      for (std::size_t k = 0; k < twins_.size(); ++k)
        threads_.emplace_back([this, k] { serve(k); });
    } catch (const std::system_error&) {
    }
  }
  {
    std::lock_guard<std::mutex> lock(m_);
    left_ = threads_.size();
    unjudged_ = pieces_.size();
    ++round_;
  }
  go_.notify_all();
  return whole;
}

void rows_in_parallel::finish() {
  if (!running_) return;
  // The pieces no thread takes are judged here, and their numbers sifted
  // here once every piece is judged.
  for (std::size_t k = threads_.size(); k < pieces_.size(); ++k) {
    judge_piece(k);
    judged_one();
  }
  if (seen_) {
    wait_until_judged();
    for (std::size_t k = threads_.size(); k < pieces_.size(); ++k) sift(k);
  }
  {
    std::unique_lock<std::mutex> lock(m_);
    done_.wait(lock, [this] { return left_ == 0; });
  }
  running_ = false;
}

void rows_in_parallel::serve(std::size_t k) {
  std::uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(m_);
      go_.wait(lock, [&] { return quit_ || round_ != seen; });
      if (quit_) return;
      seen = round_;
    }
    if (k < pieces_.size()) {
      judge_piece(k);
      judged_one();
      if (seen_) {
        wait_until_judged();
        sift(k);
      }
    }
    std::lock_guard<std::mutex> lock(m_);
    if (--left_ == 0) done_.notify_one();
  }
}

void rows_in_parallel::judged_one() {
  std::lock_guard<std::mutex> lock(m_);
  if (--unjudged_ == 0) judged_.notify_all();
}

void rows_in_parallel::wait_until_judged() {
  std::unique_lock<std::mutex> lock(m_);
  judged_.wait(lock, [this] { return unjudged_ == 0; });
}

void rows_in_parallel::sift(std::size_t k) {
  for (std::size_t piece = 0; piece < pieces_.size(); ++piece) {
    piece_out& o = outs_[piece];
    // The piece's records whose numbers are in k's parts, in order.
    const std::uint32_t* mine = o.order.data() + o.run_starts[k];
    std::size_t count = o.run_starts[k + 1] - o.run_starts[k];
    for (std::size_t j = 0; j < count; ++j) {
      std::uint32_t i = mine[j];
      if (auto first = seen_->add(o.keys[i], false, 0))
        o.met[i] = first->data_file ? in_data : in_csv;
    }
  }
}

void rows_in_parallel::judge_piece(std::size_t k) {
  std::string_view piece = pieces_[k];
  csv_reader in([piece](char* p, std::size_t want) mutable -> long {
    std::size_t got = std::min(want, piece.size());
    std::memcpy(p, piece.data(), got);
    piece.remove_prefix(got);
    return static_cast<long>(got);
  });
  in.go_on_at(lines_[k]);
  csv_reader::row r;
  verdict v;
  // Gathered apart from the other threads', whose vectors lie beside this
  // one's in memory, and handed over at the end.
  piece_out mine = std::move(outs_[k]);
  mine.records.clear();
  mine.lines.clear();
  mine.others.clear();
  mine.keys.clear();
  while (in.next(r)) {
    judge(r, *twins_[k], can_read_again_, v);
    if (v.kind == verdict::taken) {
      std::size_t had = mine.records.size();
      mine.records.resize(had + record_size);
      encode(v.e, mine.records.data() + had);
      mine.lines.push_back(v.line);
      if (seen_) mine.keys.push_back(numbers_seen::key_of(v.e));
    } else if (v.kind != verdict::skip) {
      mine.others.push_back(std::move(v));
    }
  }
  // Nothing to sift where numbers may repeat.
  if (!seen_) {
    outs_[k] = std::move(mine);
    return;
  }
  mine.met.assign(mine.lines.size(), fresh);
  // The records in the order of the runs of parts their numbers are in,
  // each run in the order of the lines, for the sifting threads.
  std::size_t n = pieces_.size();
  mine.run_starts.assign(n + 1, 0);
  mine.order.resize(mine.keys.size());
  for (std::uint32_t key : mine.keys)
    ++mine.run_starts[numbers_seen::run_of(key, n) + 1];
  for (std::size_t run = 0; run < n; ++run)
    mine.run_starts[run + 1] += mine.run_starts[run];
  std::vector<std::size_t> at(mine.run_starts.begin(),
                              mine.run_starts.end() - 1);
  for (std::size_t i = 0; i < mine.keys.size(); ++i)
    mine.order[at[numbers_seen::run_of(mine.keys[i], n)]++] =
        static_cast<std::uint32_t>(i);
  outs_[k] = std::move(mine);
}

}  // namespace emp

// The rows of a big list judged on threads of their own, half a megabyte
// of the file at a time, which keeps an import of a million rows within
// three times what reading and writing them costs.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "ops/import_judging.h"
#include "ops/import_numbers.h"
#include "ops/import_rows.h"
#include "store/record.h"

namespace emp {

// For a list in a file once its character set is settled: the threads
// judge, and the caller counts the verdicts in, in order. A chunk is whole
// lines with no quote and no CR but one before a LF; anything else is
// left to the one reader.
class rows_in_parallel {
 public:
  // seen: the numbers met, which the threads then look each record's up
  // in, each in parts of its own; nullptr when numbers may repeat.
  rows_in_parallel(const import_rows& rows, unsigned workers,
                   numbers_seen* seen);
  ~rows_in_parallel();
  rows_in_parallel(const rows_in_parallel&) = delete;
  rows_in_parallel& operator=(const rows_in_parallel&) = delete;
  bool usable() const { return twins_.size() >= 2; }
  bool running() const { return running_; }

  // Starts judging the whole lines at the start of bytes, the first on
  // line first (at_end: bytes run to the end of the file, whose last line
  // may have no line end), and returns at once: how many bytes they take,
  // 0 when they are not for here. bytes must stay until finish.
  std::size_t start(std::string_view bytes, bool at_end, std::int64_t first,
                    bool can_read_again);
  // The line after those started last.
  std::int64_t next_line() const { return next_line_; }
  // Waits until the judging started is done; the pieces no thread took are
  // judged here.
  void finish();
  // Hands over what was judged, in the order of the lines: the records
  // of employees to take (with their lines and where each one's number
  // was met before, if it was) and the other verdicts to count in; false
  // when other does.
  template <class Taken, class Other>
  bool each(Taken taken, Other other) const {
    for (std::size_t k = 0; k < pieces_.size(); ++k) {
      const piece_out& o = outs_[k];
      std::size_t i = 0;
      auto take = [&] {
        std::optional<numbers_seen::first> met;
        if (!o.met.empty() && o.met[i] != fresh)
          met = numbers_seen::first{o.met[i] == in_data, 0};
        taken(o.records.data() + i * record_size, o.lines[i], met);
      };
      for (const verdict& v : o.others) {
        for (; i < o.lines.size() && o.lines[i] < v.line; ++i) take();
        if (!other(v)) return false;
      }
      for (; i < o.lines.size(); ++i) take();
    }
    return true;
  }

 private:
  // Thread k, for each chunk started until the end: judges piece k, and
  // once every piece is judged sifts the numbers in the parts that are k's.
  void serve(std::size_t k);
  // A piece judged; the last one lets the sifting begin.
  void judged_one();
  void wait_until_judged();
  // Looks the numbers of every piece's records up in the parts of seen_
  // that are k's, in the order of the lines, and notes where each was met.
  void sift(std::size_t k);
  void judge_piece(std::size_t k);

  // Where a record's number was met before: not, in the data file, or in
  // the CSV file.
  enum : unsigned char { fresh, in_data, in_csv };

  // Each apart in memory: the threads write to their own.
  std::vector<std::unique_ptr<import_rows>> twins_;
  // What a thread made of its piece: each apart, handed over at its end.
  struct piece_out {
    std::vector<unsigned char> records;  // of the employees taken
    std::vector<std::int64_t> lines;     // each one's line
    std::vector<verdict> others;
    // Where each record's number was met before: each sifting thread
    // writes those of its own parts.
    std::vector<unsigned char> met;
    std::vector<std::uint32_t> keys;      // of the numbers, for sift
    std::vector<std::uint32_t> order;     // keys' places, by run
    std::vector<std::size_t> run_starts;  // each run's first in order
  };
  std::vector<piece_out> outs_;  // one a twin, of its piece
  std::vector<std::string_view> pieces_;
  std::vector<std::int64_t> lines_;
  std::vector<std::thread> threads_;
  // A chunk started is a new round; left counts the threads not yet done,
  // unjudged the pieces not yet judged, which the sifting waits for.
  std::mutex m_;
  std::condition_variable go_, judged_, done_;
  std::uint64_t round_ = 0;
  std::size_t left_ = 0;
  std::size_t unjudged_ = 0;
  bool quit_ = false;
  bool started_ = false;
  std::int64_t next_line_ = 0;
  bool can_read_again_ = false;
  bool running_ = false;
  numbers_seen* seen_;
};

}  // namespace emp

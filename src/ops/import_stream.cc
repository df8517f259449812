#include "ops/import_stream.h"

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ops/import_threads.h"
#include "store/record.h"

namespace emp {

bool stream_rows(appender& batch, data_file& csv, csv_reader& in,
                 file_offset& at, import_rows& rows, numbers_seen& seen,
                 const reading& how, tally& t) {
  // Records in runs of 4096 (180 KB), as they are read; then, once the
  // character set is settled, half a megabyte of the file at a time on
  // threads: small enough that the chunk, what is judged of it and the
  // runs being written leave room for the numbers' table.
  constexpr std::int64_t run = 4096;
  constexpr std::size_t chunk_size = 1 << 19;
  // One chunk: the one before it is done with once its records are handed
  // over, before the next is read. Made before the threads, so that it
  // outlives them.
  std::string chunk;
  bool last_chunk = false;
  std::optional<rows_in_parallel> parallel;
  bool parallel_off = false;
  return batch.commit([&](std::vector<unsigned char>& out, bool& done) {
    const take_employee put = [&out](const employee& e) {
      std::size_t n = out.size();
      out.resize(n + record_size);
      encode(e, out.data() + n);
    };
    // The chunk judged meanwhile goes in first, while the next one is
    // judged: the threads work as the records are written.
    if (parallel && parallel->running()) {
      parallel->finish();
      auto taken = [&](const unsigned char* record, std::int64_t line,
                       std::optional<numbers_seen::first> met) {
        if (met) {
          refuse_met_before(decode(record), line, *met, how, t);
          return;
        }
        if (t.refused == 0) out.insert(out.end(), record, record + record_size);
        ++t.rows;
      };
      auto other = [&](const verdict& v) {
        return count_in(v, rows, seen, how, t, put);
      };
      if (!parallel->each(taken, other)) return false;
      if (last_chunk) {
        done = true;
        return !refused_any(t, rows);
      }
    }
    if (!parallel_off && rows.settled() && in.next_line() > 1 &&
        !rows.gbk_given()) {
      if (!parallel)
        parallel.emplace(
            rows, std::clamp(std::thread::hardware_concurrency(), 1u, 4u),
            how.allow_duplicates ? nullptr : &seen);
      parallel_off = !parallel->usable();
    }
    if (!parallel_off && parallel) {
      // From where the reader is: what it has buffered is read again.
      file_offset here = at - static_cast<file_offset>(in.buffered());
      chunk.resize(chunk_size);
      std::size_t n = 0;
      while (n < chunk.size()) {
        long got = csv.read_at(chunk.data() + n, chunk.size() - n,
                               here + static_cast<file_offset>(n));
        if (got < 0) {
          t.read_failed = true;
          return false;
        }
        if (got == 0) break;
        n += static_cast<std::size_t>(got);
      }
      bool at_end = n < chunk.size();
      if (n == 0) {
        done = true;
        return !refused_any(t, rows);
      }
      std::size_t used =
          parallel->start(std::string_view(chunk.data(), n), at_end,
                          in.next_line(), how.can_read_again);
      if (used > 0) {
        at = here + static_cast<file_offset>(used);
        in.go_on_at(parallel->next_line());
        last_chunk = at_end && used == n;
        return true;
      }
      // Not for threads: the one reader goes on from its place.
      parallel_off = true;
      if (!out.empty()) return true;
    }
    done = !read_rows(in, rows, seen, how, t, put, run);
    return !(t.again_as_gbk || t.read_failed || (done && refused_any(t, rows)));
  });
}

}  // namespace emp

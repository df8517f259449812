#include "store/journal.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "store/journal_format.h"

namespace emp {

using namespace journal_format;

std::string journal_path(const std::string& data_path) {
  std::size_t name = data_path.find_last_of("/\\") + 1;  // npos + 1 is 0
  return data_path.substr(0, name) + "." + data_path.substr(name) + ".journal";
}

std::string journal_path(const data_file& f) {
  auto real = f.final_path();
  return journal_path(real ? *real : f.path());
}

std::optional<journal> journal::begin(data_file& f, const change& c) {
  auto length = f.size();
  auto id = f.id();
  if (!length || !id) return std::nullopt;
  auto left = crc_before(f, c.at);
  if (!left) return std::nullopt;
  const bool streamed = c.streamed && c.moves == 0;
  header h{this_system,
           *id,
           *length,
           c.at,
           c.saved,
           streamed ? 0 : c.length,
           streamed ? 0 : c.writes,
           c.moves,
           *left,
           (c.sums || streamed) && c.moves == 0,
           streamed};

  const std::string path = journal_path(f);
  auto j = data_file::create_new(path, f);
  if (!j) return std::nullopt;
  unsigned char b[header_size];
  encode(h, b);
  std::uint32_t crc = crc_add(0, b, crc_at);
  // The saved bytes and the written ones, then the header with their
  // checksum, then one flush: a journal a crash cut short fails its
  // checksum, and the file it names was not touched yet.
  bool ok =
      each_block(f, c.at, c.saved,
                 [&](const unsigned char* p, std::size_t n, file_offset done) {
                   crc = crc_add(crc, p, n);
                   return j->write_at(p, n, saved_at + done);
                 });
  // The written bytes, or a checksum of each sector of them, in blocks
  // that end on sector boundaries.
  std::vector<unsigned char> buf, sums;
  file_offset put_at = written_at(h);
  for (file_offset from = 0; ok && c.moves == 0 && from < h.writes;) {
    file_offset abs = c.at + from;
    file_offset to =
        std::min(c.writes, abs / sector * sector +
                               static_cast<file_offset>(block_bytes) - c.at);
    buf.resize(static_cast<std::size_t>(to - from));
    ok = c.fresh && c.fresh(buf.data(), buf.size(), from);
    if (ok && c.sums) {
      sums.clear();
      for (file_offset a = from; a < to;) {
        file_offset e = std::min(to, ((c.at + a) / sector + 1) * sector - c.at);
        sums.resize(sums.size() + 4);
        put32(sums.data() + sums.size() - 4,
              crc_add(0, buf.data() + (a - from),
                      static_cast<std::size_t>(e - a)));
        a = e;
      }
      buf.swap(sums);
    }
    crc = crc_add(crc, buf.data(), buf.size());
    ok = ok && j->write_at(buf.data(), buf.size(), put_at);
    put_at += static_cast<file_offset>(buf.size());
    from = to;
  }
  put32(b + crc_at, crc);
  ok = ok && j->write_at(b, header_size, 0) && j->sync() &&
       data_file::sync_directory(path);
  if (!ok) {
    int why = errno;
    j.reset();
    remove_journal(path);
    errno = why;
    return std::nullopt;
  }
  journal made(std::move(*j), c.at, c.saved, *length, h.sums);
  if (streamed) made.end_ = journal_size(h);
  return made;
}

journal::journal(journal&& other) noexcept
    : file_(std::move(other.file_)),
      at_(other.at_),
      saved_(other.saved_),
      length_(other.length_),
      sums_(other.sums_),
      end_(other.end_),
      covered_(other.covered_) {}

bool journal::cover(const unsigned char* p, std::size_t n, file_offset at) {
  // The runs follow one another, each from a sector's start but the
  // first, as the judgement reads them.
  const file_offset from = at - at_;
  if (end_ == 0 || from != covered_ || n == 0 || (from > 0 && at % sector != 0))
    return false;
  const auto count = static_cast<file_offset>(n);
  std::vector<unsigned char> run(
      run_head + static_cast<std::size_t>(4 * sectors(at, count)) + 4);
  put64(run.data(), static_cast<std::uint64_t>(from));
  put64(run.data() + 8, static_cast<std::uint64_t>(count));
  std::size_t k = run_head;
  for (file_offset a = at; a < at + count; k += 4) {
    file_offset e = std::min(at + count, (a / sector + 1) * sector);
    put32(run.data() + k,
          crc_add(0, p + (a - at), static_cast<std::size_t>(e - a)));
    a = e;
  }
  put32(run.data() + k, crc_add(0, run.data(), k));
  if (!file_.write_at(run.data(), run.size(), end_) || !file_.sync())
    return false;
  end_ += static_cast<file_offset>(run.size());
  covered_ += count;
  return true;
}

bool journal::commit() {
  const std::string path = file_.path();
  if (!data_file::remove_name(path)) return false;
  // The name is gone for good once the directory is flushed. Where that
  // fails, the journal is emptied instead: should the name come back after
  // a crash, it names a journal cut short, which takes nothing back.
  bool ok =
      data_file::sync_directory(path) || (file_.truncate(0) && file_.sync());
  if (ok) file_.close();
  return ok;
}

void journal::undo(data_file& f) {
  // Where the bytes will not go back, or not to the disk, the journal
  // stays hot, and the next operation of any copy puts them back; one whose
  // name will not go only puts the same bytes back again.
  if (roll_back(file_, f, at_, saved_, length_, sums_)) {
    commit();
    return;
  }
  // An append whose torn tail will not go back is cut where it began, as
  // the append itself cut it first: what it wrote goes now, and the hot
  // journal puts the tail back at the next use.
  if (sums_ && f.truncate(at_)) f.sync();
}

}  // namespace emp

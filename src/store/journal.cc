#include "store/journal.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace emp {
namespace {

constexpr char magic[8] = {'E', 'M', 'P', 'J', 'R', 'N', 'L', '1'};
constexpr std::size_t header_size = 64;
constexpr std::size_t crc_at = 56;
// The saved bytes are copied in blocks of this size: 1 MB, as a delete
// moves its records.
constexpr std::size_t block_bytes = 1 << 20;

// CRC-32 (the polynomial of zip and PNG), to tell a whole journal from
// one a crash cut short.
constexpr auto crc_table = [] {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}();

std::uint32_t crc_add(std::uint32_t crc, const unsigned char* p,
                      std::size_t n) {
  crc = ~crc;
  for (std::size_t i = 0; i < n; ++i)
    crc = crc_table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void put64(unsigned char* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
std::uint64_t get64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= std::uint64_t{p[i]} << (8 * i);
  return v;
}
void put32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
std::uint32_t get32(const unsigned char* p) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t{p[i]} << (8 * i);
  return v;
}

struct header {
  id_kind kind;
  file_id file;
  file_offset length, at, count;
};

void encode(const header& h, unsigned char* b) {
  std::memset(b, 0, header_size);
  std::memcpy(b, magic, sizeof magic);
  put32(b + 8, static_cast<std::uint32_t>(h.kind));
  put64(b + 16, h.file.volume);
  put64(b + 24, h.file.id);
  put64(b + 32, static_cast<std::uint64_t>(h.length));
  put64(b + 40, static_cast<std::uint64_t>(h.at));
  put64(b + 48, static_cast<std::uint64_t>(h.count));
}

header decode(const unsigned char* b) {
  return {static_cast<id_kind>(get32(b + 8)),
          {get64(b + 16), get64(b + 24)},
          static_cast<file_offset>(get64(b + 32)),
          static_cast<file_offset>(get64(b + 40)),
          static_cast<file_offset>(get64(b + 48))};
}

// Reads count bytes of from, from at on, a block at a time, and hands each
// block to each(bytes, n, done), done being how many came before it. False
// when a read comes up short or each returns false.
template <class F>
bool each_block(data_file& from, file_offset at, file_offset count, F each) {
  std::vector<unsigned char> buf(
      static_cast<std::size_t>(std::min<file_offset>(count, block_bytes)));
  for (file_offset done = 0; done < count;) {
    auto n = static_cast<std::size_t>(
        std::min<file_offset>(count - done, block_bytes));
    if (from.read_at(buf.data(), n, at + done) !=
            static_cast<std::int64_t>(n) ||
        !each(buf.data(), n, done))
      return false;
    done += static_cast<file_offset>(n);
  }
  return true;
}

constexpr file_offset saved_at = static_cast<file_offset>(header_size);

// The journal's header, when the journal is whole: its bytes are all there
// and its checksum holds.
std::optional<header> whole(data_file& j) {
  unsigned char b[header_size];
  if (j.read_at(b, header_size, 0) != static_cast<std::int64_t>(header_size) ||
      std::memcmp(b, magic, sizeof magic) != 0)
    return std::nullopt;
  header h = decode(b);
  auto size = j.size();
  if (!size || h.count < 0 || h.at < 0 || h.length < 0 ||
      *size != saved_at + h.count)
    return std::nullopt;
  std::uint32_t crc = crc_add(0, b, crc_at);
  bool read =
      each_block(j, saved_at, h.count,
                 [&](const unsigned char* p, std::size_t n, file_offset) {
                   crc = crc_add(crc, p, n);
                   return true;
                 });
  if (!read || crc != get32(b + crc_at)) return std::nullopt;
  return h;
}

// Puts the saved bytes and the length back into f, flushed. Only the bytes
// from the first that differs to the last that differs in each block are
// written, and the length only when it differs: a change that failed on a
// file size limit stopped at the limit, and what lies past it is as it
// was.
bool roll_back(data_file& j, data_file& f, const header& h) {
  std::vector<unsigned char> now(
      static_cast<std::size_t>(std::min<file_offset>(h.count, block_bytes)));
  bool put = each_block(
      j, saved_at, h.count,
      [&](const unsigned char* saved, std::size_t n, file_offset done) {
        std::int64_t had = f.read_at(now.data(), n, h.at + done);
        std::size_t lo = 0, hi = n;
        if (had == static_cast<std::int64_t>(n)) {
          while (lo < n && saved[lo] == now[lo]) ++lo;
          while (hi > lo && saved[hi - 1] == now[hi - 1]) --hi;
        }
        return lo == hi ||
               f.write_at(saved + lo, hi - lo,
                          h.at + done + static_cast<file_offset>(lo));
      });
  if (!put) return false;
  auto size = f.size();
  if (!size || (*size != h.length && !f.truncate(h.length))) return false;
  return f.sync();
}

// Removes the journal's name for good.
bool remove_journal(const std::string& path) {
  return data_file::remove_name(path) && data_file::sync_directory(path);
}

}  // namespace

std::string journal_path(const std::string& data_path) {
  std::size_t name = data_path.find_last_of("/\\") + 1;  // npos + 1 is 0
  return data_path.substr(0, name) + "." + data_path.substr(name) + ".journal";
}

std::optional<journal> journal::begin(data_file& f, file_offset at,
                                      file_offset count) {
  auto length = f.size();
  auto id = f.id();
  if (!length || !id) return std::nullopt;
  const std::string path = journal_path(f.path());
  auto j = data_file::create_new(path, f);
  if (!j) return std::nullopt;
  header h{this_system, *id, *length, at, count};
  unsigned char b[header_size];
  encode(h, b);
  std::uint32_t crc = crc_add(0, b, crc_at);
  // The saved bytes, then the header with their checksum, then one flush:
  // a journal a crash cut short fails its checksum, and the file it names
  // was not touched yet.
  bool ok =
      each_block(f, at, count,
                 [&](const unsigned char* p, std::size_t n, file_offset done) {
                   crc = crc_add(crc, p, n);
                   return j->write_at(p, n, saved_at + done);
                 });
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
  return journal(std::move(*j), at, count, *length);
}

journal::journal(journal&& other) noexcept
    : file_(std::move(other.file_)),
      at_(other.at_),
      count_(other.count_),
      length_(other.length_) {}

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
  header h{this_system, {}, length_, at_, count_};
  // Where the bytes will not go back, or not to the disk, the journal
  // stays hot, and the next operation of any copy puts them back; one whose
  // name will not go only puts the same bytes back again.
  if (roll_back(file_, f, h)) commit();
}

recovery recover(data_file& f) {
  const std::string path = journal_path(f.path());
  if (!data_file::exists(path)) return recovery::none;
  auto j = data_file::open(path, data_file::mode::read);
  if (!j) return errno == ENOENT ? recovery::none : recovery::failed;
  auto h = whole(*j);
  if (!h) {
    // Cut short by a crash while it was written: the data file was not
    // touched yet.
    j.reset();
    return remove_journal(path) ? recovery::removed : recovery::failed;
  }
  // A journal of another file (a folder shared by systems that number
  // files their own way is judged by the length alone) stays as it is.
  auto id = f.id();
  auto size = f.size();
  if (!id || !size) return recovery::failed;
  bool ours = h->kind != this_system || h->file == *id;
  bool fits = h->at + h->count <= h->length && h->at <= *size;
  if (!ours || !fits) return recovery::left;
  if (!roll_back(*j, f, *h)) return recovery::failed;
  j.reset();
  return remove_journal(path) ? recovery::rolled_back : recovery::failed;
}

recovery recover_before_use(const std::string& path) {
  if (!data_file::exists(journal_path(path))) return recovery::none;
  auto f = data_file::open_locked(path, data_file::mode::update);
  if (!f) return recovery::failed;
  return recover(*f);
}

}  // namespace emp

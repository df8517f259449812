/*
 * Turns a journal's header into bytes and back, checks a journal read from disk, and copies its
 * saved bytes back over the data file. On recovery read_header comes first, since it refuses
 * negative or mismatched sizes before the others compute positions from them. For a streamed
 * journal read_runs then fills in h.writes, which the header holds as 0. One CRC-32, carried from
 * call to call, ties the steps together. roll_back flushes the data file before it returns true,
 * and only then may remove_journal take the journal away.
 */
#include "store/journal_format.h"

#include <array>
#include <cstring>

namespace emp::journal_format {
namespace {

// One table for each byte of an eight-byte step (slicing by eight).
constexpr auto crc_tables = [] {
  std::array<std::array<std::uint32_t, 256>, 8> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  // t[k][i] is the effect of byte i with k zero bytes after it, so each table is built from the
  // one before and t[0] must be complete first.
  for (std::size_t k = 1; k < 8; ++k)
    for (std::uint32_t i = 0; i < 256; ++i)
      t[k][i] = t[0][t[k - 1][i] & 0xFF] ^ (t[k - 1][i] >> 8);
  return t;
}();

}  // namespace

std::uint32_t crc_add(std::uint32_t crc, const unsigned char* p,
                      std::size_t n) {
  const auto& t = crc_tables;
  // Undoes the inversion of the last return, so a checksum can go on across calls: start with 0
  // and pass each result back in. With n 0 the value comes back unchanged.
  crc = ~crc;
  for (; n >= 8; n -= 8, p += 8) {
    std::uint32_t lo =
        crc ^ (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
               std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24);
    // The first byte has seven more after it in this step, hence t[7], and the last has none,
    // hence t[0].
    crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^
          t[4][lo >> 24] ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
  }
  for (; n > 0; --n, ++p) crc = t[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void encode(const header& h, unsigned char* b) {
  // Bytes 12 to 15 belong to no field but are under the checksum, so they must have a fixed value.
  std::memset(b, 0, header_size);
  std::memcpy(b, magic, sizeof magic);
  put32(b + 8, static_cast<std::uint32_t>(h.kind));
  put64(b + 16, h.file.volume);
  put64(b + 24, h.file.id);
  put64(b + 32, static_cast<std::uint64_t>(h.length));
  put64(b + 40, static_cast<std::uint64_t>(h.at));
  put64(b + 48, static_cast<std::uint64_t>(h.saved));
  put64(b + 56, static_cast<std::uint64_t>(h.after));
  put64(b + 64, static_cast<std::uint64_t>(h.writes));
  put64(b + 72, static_cast<std::uint64_t>(h.moves));
  put32(b + 80, h.left);
  // streamed wins over sums, and decode sets both for a 2.
  put32(b + 84, h.streamed ? 2 : h.sums ? 1 : 0);
}

header decode(const unsigned char* b) {
  return {static_cast<id_kind>(get32(b + 8)),
          {get64(b + 16), get64(b + 24)},
          static_cast<file_offset>(get64(b + 32)),
          static_cast<file_offset>(get64(b + 40)),
          static_cast<file_offset>(get64(b + 48)),
          static_cast<file_offset>(get64(b + 56)),
          static_cast<file_offset>(get64(b + 64)),
          static_cast<file_offset>(get64(b + 72)),
          get32(b + 80),
          get32(b + 84) == 1 || get32(b + 84) == 2,
          get32(b + 84) == 2};
}

std::optional<std::uint32_t> crc_before(data_file& f, file_offset at) {
  // With at 1,500,000 this starts at 451,424; with at 0 nothing is read and the checksum is 0.
  const file_offset from =
      std::max<file_offset>(0, at - static_cast<file_offset>(block_bytes));
  std::uint32_t crc = 0;
  if (!each_block(f, from, at - from,
                  [&](const unsigned char* p, std::size_t n, file_offset) {
                    crc = crc_add(crc, p, n);
                    return true;
                  }))
    return std::nullopt;
  return crc;
}

bool read_all(data_file& f, unsigned char* to, std::size_t n, file_offset at) {
  return f.read_at(to, n, at) == static_cast<std::int64_t>(n);
}

reading read_header(data_file& j, header& h) {
  unsigned char b[header_size];
  std::int64_t got = j.read_at(b, header_size, 0);
  // Looked at before the full length is required, so an old journal shorter than 96 bytes is still
  // known for what it is.
  if (got >= static_cast<std::int64_t>(sizeof magic_1) &&
      std::memcmp(b, magic_1, sizeof magic_1) == 0)
    return reading::old_kind;
  if (got != static_cast<std::int64_t>(header_size) ||
      std::memcmp(b, magic, sizeof magic) != 0)
    return reading::torn;
  h = decode(b);
  auto size = j.size();
  // The sign checks and the 2^56 caps come before journal_size, which adds and multiplies these
  // fields. A streamed journal may be longer, as its runs follow; any other must match to the
  // byte. A move takes its written bytes from the saved ones: saved 132, moves 44 and writes 88
  // just fit.
  if (!size || h.saved < 0 || h.at < 0 || h.length < 0 || h.after < 0 ||
      h.writes < 0 || h.moves < 0 || h.saved > (std::int64_t{1} << 56) ||
      h.writes > (std::int64_t{1} << 56) ||
      (h.streamed ? *size < journal_size(h) || h.writes != 0 || h.after != 0 ||
                        h.moves > 0
                  : *size != journal_size(h)) ||
      (h.moves > 0 && (h.sums || h.moves + h.writes > h.saved)))
    return reading::torn;
  // A streamed journal's runs have checksums of their own.
  std::uint32_t crc = crc_add(0, b, crc_at);
  bool read =
      each_block(j, saved_at, journal_size(h) - saved_at,
                 [&](const unsigned char* p, std::size_t n, file_offset) {
                   crc = crc_add(crc, p, n);
                   return true;
                 });
  if (!read || crc != get32(b + crc_at)) return reading::torn;
  return reading::whole;
}

bool read_runs(data_file& j, header& h, std::vector<unsigned char>& sums) {
  auto size = j.size();
  if (!size) return false;
  // Also the place the next run must start from, counted from h.at.
  h.writes = 0;
  unsigned char head[run_head];
  std::vector<unsigned char> body;
  constexpr auto least = static_cast<file_offset>(run_head + 4);
  for (file_offset p = journal_size(h); *size - p >= least;) {
    if (!read_all(j, head, run_head, p)) return false;
    auto from = static_cast<file_offset>(get64(head));
    auto count = static_cast<file_offset>(get64(head + 8));
    if (from != h.writes || count <= 0 || count > (std::int64_t{1} << 56) ||
        (from > 0 && (h.at + from) % sector != 0))
      break;
    // With h.at 100 and a first run of 924 bytes, two sectors are touched, so 12 bytes follow the
    // head. The room is checked before body grows, so a garbage count cannot ask for more than the
    // journal holds.
    file_offset k = sectors(h.at + from, count);
    if (*size - p - static_cast<file_offset>(run_head) < 4 * k + 4) break;
    body.resize(static_cast<std::size_t>(4 * k + 4));
    if (!read_all(j, body.data(), body.size(), p + run_head)) return false;
    std::uint32_t crc =
        crc_add(crc_add(0, head, run_head), body.data(), body.size() - 4);
    if (crc != get32(body.data() + body.size() - 4)) break;
    // Added only once the run's checksum holds, so sums and h.writes stay in step.
    sums.insert(sums.end(), body.begin(), body.end() - 4);
    h.writes += count;
    p += static_cast<file_offset>(run_head + body.size());
  }
  return true;
}

bool roll_back(data_file& j, data_file& f, file_offset at, file_offset saved,
               file_offset length, bool sums) {
  auto size = f.size();
  if (!size) return false;
  file_offset zeros = 0;
  // With at 88 and saved 924 the saved bytes end at 1012, so 12 zeros reach 1024, or 3 if the file
  // ends at 1015.
  if (sums && saved > 0) {
    file_offset end = at + saved;
    zeros = std::max<file_offset>(
        0, std::min(*size, (end + sector - 1) / sector * sector) - end);
  }
  std::vector<unsigned char> now(
      static_cast<std::size_t>(std::min<file_offset>(saved, block_bytes)) +
      static_cast<std::size_t>(zeros)),
      was(now.size());
  bool put = each_block(
      j, saved_at, saved,
      [&](const unsigned char* from, std::size_t n, file_offset done) {
        std::copy(from, from + n, was.begin());
        // The zeros go with the last block.
        if (done + static_cast<file_offset>(n) == saved) {
          std::fill(was.begin() + static_cast<std::ptrdiff_t>(n),
                    was.begin() + static_cast<std::ptrdiff_t>(n + zeros), 0);
          n += static_cast<std::size_t>(zeros);
        }
        std::int64_t had = f.read_at(now.data(), n, at + done);
        std::size_t lo = 0, hi = n;
        // A short read means the file ends inside this range, so there is nothing to compare and
        // the whole block is written.
        if (had == static_cast<std::int64_t>(n)) {
          while (lo < n && was[lo] == now[lo]) ++lo;
          while (hi > lo && was[hi - 1] == now[hi - 1]) --hi;
        }
        return lo == hi || f.write_at(was.data() + lo, hi - lo,
                                      at + done + static_cast<file_offset>(lo));
      });
  if (!put) return false;
  // Asked again, as the writes may have made the file longer.
  size = f.size();
  if (!size || (*size != length && !f.truncate(length))) return false;
  return f.sync();
}

bool remove_journal(const std::string& path) {
  return data_file::remove_name(path) && data_file::sync_directory(path);
}

}  // namespace emp::journal_format

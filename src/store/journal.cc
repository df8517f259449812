#include "store/journal.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace emp {
namespace {

constexpr char magic[8] = {'E', 'M', 'P', 'J', 'R', 'N', 'L', '2'};
// What the journals of the program's first format begin with: they tell
// too little of the file to be judged, so they are set aside.
constexpr char magic_1[8] = {'E', 'M', 'P', 'J', 'R', 'N', 'L', '1'};
constexpr std::size_t header_size = 96;
constexpr std::size_t crc_at = 88;
constexpr file_offset saved_at = static_cast<file_offset>(header_size);
// The saved bytes are copied in blocks of this size: 1 MB, as a delete
// moves its records.
constexpr std::size_t block_bytes = 1 << 20;

// CRC-32 (the polynomial of zip and PNG), eight bytes a step: it runs over
// every byte before a change, so its speed is the journal's.
constexpr auto crc_tables = [] {
  std::array<std::array<std::uint32_t, 256>, 8> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  for (std::size_t k = 1; k < 8; ++k)
    for (std::uint32_t i = 0; i < 256; ++i)
      t[k][i] = t[0][t[k - 1][i] & 0xFF] ^ (t[k - 1][i] >> 8);
  return t;
}();

std::uint32_t crc_add(std::uint32_t crc, const unsigned char* p,
                      std::size_t n) {
  const auto& t = crc_tables;
  crc = ~crc;
  for (; n >= 8; n -= 8, p += 8) {
    std::uint32_t lo =
        crc ^ (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
               std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24);
    crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^
          t[4][lo >> 24] ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
  }
  for (; n > 0; --n, ++p) crc = t[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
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
  file_offset length, at, saved, after, writes;
  file_offset moves;   // the written bytes are the saved ones from at + moves
  std::uint32_t left;  // CRC-32 of the file's last MB before at
  bool sums;           // the journal keeps a checksum of each sector written
  // The sums come in runs after the saved bytes, each added before its
  // bytes are written; writes and after are 0 in the header.
  bool streamed;
};

// A run of a streamed journal: where its bytes begin (from at), how many
// there are, a checksum of each sector they touch, and a CRC-32 of all that.
constexpr std::size_t run_head = 16;

// The unit a disk writes whole or not at all: where the journal keeps
// checksums, one for each sector the change writes.
constexpr file_offset sector = 512;
file_offset sectors(file_offset at, file_offset count) {
  return count <= 0 ? 0 : (at + count - 1) / sector - at / sector + 1;
}

// Where the written bytes, or their checksums, are in the journal.
file_offset written_at(const header& h) { return saved_at + h.saved; }
file_offset journal_size(const header& h) {
  return written_at(h) + (h.moves > 0 || h.streamed ? 0
                          : h.sums ? 4 * sectors(h.at, h.writes)
                                   : h.writes);
}
// Where in the journal the byte the change writes at at + i is, when it
// keeps the bytes.
file_offset written_byte(const header& h, file_offset i) {
  return h.moves > 0 ? saved_at + h.moves + i : written_at(h) + i;
}

void encode(const header& h, unsigned char* b) {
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

// The checksum of the bytes of f the change at at leaves just before it:
// the last block of them (1 MB), or all where there are fewer. Enough to
// tell the file from another with the same changed range; not all of
// them, which would cost a modify or an append near the end of a large
// file a read of the whole. nullopt when they cannot all be read.
std::optional<std::uint32_t> crc_before(data_file& f, file_offset at) {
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

// What a journal's bytes say.
enum class reading {
  whole,     // its header and checksum hold
  torn,      // cut short or never finished by a crash
  old_kind,  // a journal of the first format
};

reading read_header(data_file& j, header& h) {
  unsigned char b[header_size];
  std::int64_t got = j.read_at(b, header_size, 0);
  if (got >= static_cast<std::int64_t>(sizeof magic_1) &&
      std::memcmp(b, magic_1, sizeof magic_1) == 0)
    return reading::old_kind;
  if (got != static_cast<std::int64_t>(header_size) ||
      std::memcmp(b, magic, sizeof magic) != 0)
    return reading::torn;
  h = decode(b);
  auto size = j.size();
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

// The sums of a streamed journal's whole runs, in order, into sums, and
// how many bytes they cover into h.writes. The runs end at the first that
// is cut short, fails its checksum or does not go on where the one before
// it ended (on a sector's end): a crash came while it was added, and its
// bytes were not written yet. False when a read fails.
bool read_runs(data_file& j, header& h, std::vector<unsigned char>& sums) {
  auto size = j.size();
  if (!size) return false;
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
    file_offset k = sectors(h.at + from, count);
    if (*size - p - static_cast<file_offset>(run_head) < 4 * k + 4) break;
    body.resize(static_cast<std::size_t>(4 * k + 4));
    if (!read_all(j, body.data(), body.size(), p + run_head)) return false;
    std::uint32_t crc =
        crc_add(crc_add(0, head, run_head), body.data(), body.size() - 4);
    if (crc != get32(body.data() + body.size() - 4)) break;
    sums.insert(sums.end(), body.begin(), body.end() - 4);
    h.writes += count;
    p += static_cast<file_offset>(run_head + body.size());
  }
  return true;
}

// Copies n bytes of a streamed journal's sums, from at on, to the start
// of to; false when there are not so many.
bool copy_sums(const std::vector<unsigned char>& sums,
               std::vector<unsigned char>& to, file_offset at, std::size_t n) {
  if (at < 0 || static_cast<std::size_t>(at) + n > sums.size()) return false;
  std::copy_n(sums.begin() + static_cast<std::ptrdiff_t>(at), n, to.begin());
  return true;
}

// Whether f is a file the change of h could have left, half made or not:
// its length one the change passes through, its bytes before the change
// those the change left (their checksum), and each byte of the changed
// range the saved one, the written one or zero (a crash may leave a file
// made longer, or cut, before its bytes came). Where the journal keeps
// checksums instead of the written bytes, a sector at a time: the saved
// bytes, the written ones (their checksum), or zeros; a sector the file
// ends in before the written bytes do is a write a crash cut short.
// untouched says whether it is the file as it was before the change. A
// read that fails fails the judgement.
bool fits(data_file& j, data_file& f, const header& h,
          const std::vector<unsigned char>& streamed_sums, bool& untouched) {
  auto size = f.size();
  if (!size || h.at + h.saved > h.length) return false;
  const file_offset s = *size;
  if (s != h.length && !(h.at <= s && s <= h.after)) return false;
  auto left = crc_before(f, h.at);
  if (!left || *left != h.left) return false;
  untouched = s == h.length;

  const file_offset old_end = h.at + h.saved, new_end = h.at + h.writes;
  const file_offset end = std::min(s, std::max(old_end, new_end));
  std::vector<unsigned char> now(block_bytes), was(block_bytes),
      wrote(block_bytes);
  for (file_offset from = h.at; from < end;) {
    // Blocks end on sector boundaries, so that no sector is cut in two.
    file_offset to = std::min(
        end, from / sector * sector + static_cast<file_offset>(block_bytes));
    file_offset saved_to = std::clamp(old_end, from, to);
    file_offset wrote_to = std::clamp(new_end, from, to);
    file_offset first = sectors(h.at, std::min(from, new_end) - h.at);
    std::size_t sums =
        static_cast<std::size_t>(4 * (sectors(h.at, wrote_to - h.at) - first));
    bool read =
        read_all(f, now.data(), static_cast<std::size_t>(to - from), from) &&
        read_all(j, was.data(), static_cast<std::size_t>(saved_to - from),
                 saved_at + (from - h.at)) &&
        (h.streamed ? copy_sums(streamed_sums, wrote, 4 * first, sums)
         : h.sums   ? read_all(j, wrote.data(), sums, written_at(h) + 4 * first)
                    : read_all(j, wrote.data(),
                               static_cast<std::size_t>(wrote_to - from),
                               written_byte(h, from - h.at)));
    if (!read) return false;
    auto saved_byte = [&](file_offset x) {
      auto i = static_cast<std::size_t>(x - from);
      return x < old_end ? now[i] == was[i] : now[i] == 0;
    };
    for (file_offset a = from; a < to;) {
      file_offset b = std::min(to, (a / sector + 1) * sector);
      const unsigned char* here = now.data() + (a - from);
      auto n = static_cast<std::size_t>(b - a);
      bool as_saved = true, as_written = true, zeros = true;
      for (file_offset x = a; x < b; ++x) {
        auto i = static_cast<std::size_t>(x - from);
        bool saved = saved_byte(x);
        as_saved = as_saved && saved;
        zeros = zeros && now[i] == 0;
        if (!h.sums) {
          bool written = x < new_end && now[i] == wrote[i];
          if (!saved && !written && now[i] != 0) return false;
        }
      }
      if (h.sums && !as_saved && !zeros) {
        file_offset e = std::min((a / sector + 1) * sector, new_end);
        auto k = static_cast<std::size_t>(sectors(h.at, a - h.at) - first);
        as_written =
            a < new_end &&
            (b < e ? b == s
                   : crc_add(0, here, static_cast<std::size_t>(e - a)) ==
                             get32(wrote.data() + 4 * k) &&
                         std::all_of(here + (e - a), here + n,
                                     [](unsigned char c) { return c == 0; }));
        if (!as_written) return false;
      }
      if (!as_saved) untouched = false;
      a = b;
    }
    from = to;
  }
  return true;
}

// Puts the saved bytes and the length back into f, flushed. Only the bytes
// from the first that differs to the last that differs in each block are
// written, and the length only when it differs: a change that failed on a
// file size limit stopped at the limit, and what lies past it is as it
// was. Where the journal keeps checksums of sectors, the sector the saved
// bytes end in is written in the same write to its end with zeros, before
// the file is cut: a crash in the middle leaves each sector as the
// checksums or the saved bytes say, never half of each.
bool roll_back(data_file& j, data_file& f, file_offset at, file_offset saved,
               file_offset length, bool sums) {
  auto size = f.size();
  if (!size) return false;
  file_offset zeros = 0;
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
        if (had == static_cast<std::int64_t>(n)) {
          while (lo < n && was[lo] == now[lo]) ++lo;
          while (hi > lo && was[hi - 1] == now[hi - 1]) --hi;
        }
        return lo == hi || f.write_at(was.data() + lo, hi - lo,
                                      at + done + static_cast<file_offset>(lo));
      });
  if (!put) return false;
  size = f.size();
  if (!size || (*size != length && !f.truncate(length))) return false;
  return f.sync();
}

// Removes the journal's name for good.
bool remove_journal(const std::string& path) {
  return data_file::remove_name(path) && data_file::sync_directory(path);
}

void (*notices)(const journal_notice&) = nullptr;

void tell(const journal_notice& n) {
  if (notices) notices(n);
}

// The name a journal that does not belong is kept under: its own and the
// local time, and a number where that is taken.
bool move_aside(const std::string& path, std::string& to) {
  std::time_t now = std::time(nullptr);
  char when[32] = "unknown";
  if (const std::tm* t = std::localtime(&now))
    std::strftime(when, sizeof when, "%Y%m%d-%H%M%S", t);
  for (int n = 1; n < 100; ++n) {
    to = path;
    to += ".stale-";
    to += when;
    if (n > 1) {
      to += '-';
      to += std::to_string(n);
    }
    if (data_file::rename_name(path, to)) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

// Something at the journal's name that is not to be used and cannot be
// moved: no change may be made until someone takes it away.
recovery in_the_way(const std::string& path) {
  auto n = data_file::look_at(path);
  tell({journal_notice::in_the_way, path, "", n.kind, n.owner, 0});
  errno = EEXIST;
  return recovery::in_the_way;
}

recovery set_aside(const std::string& path) {
  std::string to;
  if (!move_aside(path, to)) return in_the_way(path);
  data_file::sync_directory(path);  // Unchecked: a name back after a crash
                                    // is judged again, and moved again.
  tell(
      {journal_notice::set_aside, path, to, data_file::name_kind::file, "", 0});
  return recovery::set_aside;
}

// How the journal at path stands to f.
enum class verdict {
  none,        // nothing there
  not_file,    // a folder, a pipe, a link: no journal of this program
  unusable,    // cannot be opened or read
  unreadable,  // this copy may not read it
  torn,        // the program's, never finished
  foreign,     // not f's, or not provably
  other_name,  // this system's journal of another file
  untouched,   // f's, over the file as it was
  half_done,   // f's, over the file half changed
};

verdict judge(data_file& f, const std::string& path,
              std::optional<data_file>& j, header& h) {
  auto n = data_file::look_at(path);
  if (n.kind == data_file::name_kind::none) return verdict::none;
  if (n.kind != data_file::name_kind::file) return verdict::not_file;
  j = data_file::open(path, data_file::mode::read);
  // One this copy may not even read cannot be shown to be the file's.
  if (!j && errno == EACCES) return verdict::unreadable;
  if (!j) return errno == ENOENT ? verdict::none : verdict::unusable;
  const bool owned = j->owned_like(f);
  reading r = read_header(*j, h);
  if (!owned || r == reading::old_kind) return verdict::foreign;
  if (r == reading::torn) return verdict::torn;
  auto id = f.id();
  if (!id) return verdict::unusable;
  if (h.kind == this_system && !(h.file == *id)) return verdict::other_name;
  std::vector<unsigned char> sums;
  if (h.streamed) {
    if (!read_runs(*j, h, sums)) return verdict::unusable;
    h.after = h.at + h.writes;
  }
  bool untouched = false;
  if (!fits(*j, f, h, sums, untouched)) return verdict::foreign;
  return untouched ? verdict::untouched : verdict::half_done;
}

// Acts on the journal at path, as the one beside f's own name (mine) or
// beside another of its names in the folder.
recovery recover_at(data_file& f, const std::string& path, bool mine) {
  std::optional<data_file> j;
  header h{};
  verdict v = judge(f, path, j, h);
  // Beside another name only a journal that provably is f's is used; any
  // other is that name's to judge.
  if (!mine && v != verdict::untouched && v != verdict::half_done)
    return recovery::none;
  switch (v) {
    case verdict::none: return recovery::none;
    case verdict::not_file: return in_the_way(path);
    case verdict::unusable: return recovery::failed;
    case verdict::torn:
      // Cut short by a crash while it was written: the data file was not
      // touched yet.
      j.reset();
      return remove_journal(path) ? recovery::removed : recovery::failed;
    case verdict::other_name:
    case verdict::unreadable:
    case verdict::foreign: j.reset(); return set_aside(path);
    case verdict::untouched:
    case verdict::half_done: break;
  }
  if (!roll_back(*j, f, h.at, h.saved, h.length, h.sums))
    return recovery::failed;
  j.reset();
  return remove_journal(path) ? recovery::rolled_back : recovery::failed;
}

// The journals beside f's other names in its folder, when it has more than
// one name: a file may be opened by any of them.
std::vector<std::string> beside_other_names(const data_file& f,
                                            const std::string& mine) {
  std::vector<std::string> found;
  auto links = f.links();
  if (!links || *links < 2) return found;
  std::size_t dir = mine.find_last_of("/\\") + 1;  // npos + 1 is 0
  for (const std::string& n : data_file::names_beside(mine)) {
    std::string p = mine.substr(0, dir) + n;
    if (n.size() > 9 && n[0] == '.' && n.ends_with(".journal") && p != mine)
      found.push_back(std::move(p));
  }
  return found;
}

}  // namespace

void tell_journal_notices(void (*t)(const journal_notice&)) { notices = t; }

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

recovery recover(data_file& f) {
  const std::string mine = journal_path(f);
  recovery r = recover_at(f, mine, true);
  if (r != recovery::none && r != recovery::set_aside) return r;
  for (const std::string& p : beside_other_names(f, mine)) {
    recovery other = recover_at(f, p, false);
    if (other != recovery::none) return other;
  }
  return r;
}

recovery recover_before_use(const std::string& path) {
  // A file this copy may not read is known by its name alone.
  auto seen = data_file::open(path, data_file::mode::read);
  if (!seen && errno == ENOENT) return recovery::none;
  const std::string mine = seen ? journal_path(*seen) : journal_path(path);
  auto links = seen ? seen->links() : std::nullopt;
  if (links && *links > 1)
    tell({journal_notice::many_names, mine, "", data_file::name_kind::file, "",
          *links});
  if (!data_file::exists(mine) &&
      (!seen || beside_other_names(*seen, mine).empty()))
    return recovery::none;
  seen.reset();
  auto f = data_file::open_locked(path, data_file::mode::update);
  if (f) return recover(*f);
  int why = errno;
  if (why == ENOENT) return recovery::none;
  // A copy that may not write the file judges the journal all the same:
  // a half changed file is not to be read as it is.
  if (look_at_journal(path) == journal_state::half_done) {
    errno = why;
    return recovery::failed;
  }
  return recovery::left;
}

journal_state look_at_journal(const std::string& path) {
  auto f = data_file::open(path, data_file::mode::read);
  if (!f) return journal_state::none;
  // Under a shared lock, so that no change is half way while it looks.
  if (!f->lock_shared()) return journal_state::none;
  const std::string mine = journal_path(*f);
  std::vector<std::string> all = beside_other_names(*f, mine);
  all.insert(all.begin(), mine);
  journal_state state = journal_state::none;
  for (const std::string& p : all) {
    std::optional<data_file> j;
    header h{};
    verdict v = judge(*f, p, j, h);
    // One it may not read may be over a half changed file as well.
    if (v == verdict::half_done || (v == verdict::unreadable && p == mine))
      return journal_state::half_done;
    if (v != verdict::none && p == mine) state = journal_state::untouched;
  }
  return state;
}

}  // namespace emp

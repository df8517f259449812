// The bytes of the journal (docs/file-format.md) and the steps on them
// that both sides share: the side that writes a journal before a change
// (store/journal.cc) and the side that judges and rolls back one found
// on disk (store/recovery.cc). Its own unit so that each side reads the
// format from one place. For the store's own units only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "os/file.h"

namespace emp::journal_format {

inline constexpr char magic[8] = {'E', 'M', 'P', 'J', 'R', 'N', 'L', '2'};
// What the journals of the program's first format begin with: they tell
// too little of the file to be judged, so they are set aside.
inline constexpr char magic_1[8] = {'E', 'M', 'P', 'J', 'R', 'N', 'L', '1'};
inline constexpr std::size_t header_size = 96;
inline constexpr std::size_t crc_at = 88;
inline constexpr file_offset saved_at = static_cast<file_offset>(header_size);
// The saved bytes are copied in blocks of this size: 1 MB, as a delete
// moves its records.
inline constexpr std::size_t block_bytes = 1 << 20;

// CRC-32 (the polynomial of zip and PNG), eight bytes a step: it runs over
// every byte before a change, so its speed is the journal's.
std::uint32_t crc_add(std::uint32_t crc, const unsigned char* p, std::size_t n);

inline void put64(unsigned char* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline std::uint64_t get64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= std::uint64_t{p[i]} << (8 * i);
  return v;
}
inline void put32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline std::uint32_t get32(const unsigned char* p) {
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
inline constexpr std::size_t run_head = 16;

// The unit a disk writes whole or not at all: where the journal keeps
// checksums, one for each sector the change writes.
inline constexpr file_offset sector = 512;
inline file_offset sectors(file_offset at, file_offset count) {
  return count <= 0 ? 0 : (at + count - 1) / sector - at / sector + 1;
}

// Where the written bytes, or their checksums, are in the journal.
inline file_offset written_at(const header& h) { return saved_at + h.saved; }
inline file_offset journal_size(const header& h) {
  return written_at(h) + (h.moves > 0 || h.streamed ? 0
                          : h.sums ? 4 * sectors(h.at, h.writes)
                                   : h.writes);
}
// Where in the journal the byte the change writes at at + i is, when it
// keeps the bytes.
inline file_offset written_byte(const header& h, file_offset i) {
  return h.moves > 0 ? saved_at + h.moves + i : written_at(h) + i;
}

// The header's 96 bytes, without its checksum, and back.
void encode(const header& h, unsigned char* b);
header decode(const unsigned char* b);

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
std::optional<std::uint32_t> crc_before(data_file& f, file_offset at);

// Whether n bytes of f at at could all be read into to.
bool read_all(data_file& f, unsigned char* to, std::size_t n, file_offset at);

// What a journal's bytes say.
enum class reading {
  whole,     // its header and checksum hold
  torn,      // cut short or never finished by a crash
  old_kind,  // a journal of the first format
};

reading read_header(data_file& j, header& h);

// The sums of a streamed journal's whole runs, in order, into sums, and
// how many bytes they cover into h.writes. The runs end at the first that
// is cut short, fails its checksum or does not go on where the one before
// it ended (on a sector's end): a crash came while it was added, and its
// bytes were not written yet. False when a read fails.
bool read_runs(data_file& j, header& h, std::vector<unsigned char>& sums);

// Puts the saved bytes and the length back into f, flushed. Only the bytes
// from the first that differs to the last that differs in each block are
// written, and the length only when it differs: a change that failed on a
// file size limit stopped at the limit, and what lies past it is as it
// was. Where the journal keeps checksums of sectors, the sector the saved
// bytes end in is written in the same write to its end with zeros, before
// the file is cut: a crash in the middle leaves each sector as the
// checksums or the saved bytes say, never half of each.
bool roll_back(data_file& j, data_file& f, file_offset at, file_offset saved,
               file_offset length, bool sums);

// Removes the journal's name for good.
bool remove_journal(const std::string& path);

}  // namespace emp::journal_format

// The employee numbers an import has met, 4 bytes each, so that a million
// of them fit in some 5 MB however the list repeats them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "store/record.h"

namespace emp {

// The numbers met so far, and for each whether it was met in the data
// file. A number is at most 4 bytes and never holds a zero byte, so it
// packs into 32 bits one to one; those are mixed by a function that is one
// to one too, and the mix's top byte picks one of 256 open-addressed
// parts, which leaves that byte of each slot for marks. Each part grows by
// a quarter on its own, so the set never holds two copies of itself, and
// threads apart may add to parts apart. Where a number was first met is
// looked for again only for a message; a list from a pipe, which cannot be
// read again, keeps each number's line beside it instead.
class numbers_seen {
 public:
  static constexpr std::uint32_t most_lines = 0xFFFFFFFFu;
  struct first {
    bool data_file;      // met in the data file, else in the CSV file
    std::uint32_t line;  // of the CSV file, where kept; else 0
  };

  explicit numbers_seen(bool keep_lines = false)
      : stride_(keep_lines ? 2 : 1) {}

  // Where key was met first, or nullopt when it is new: it is then kept
  // as met in the data file or on line of the CSV file.
  std::optional<first> add(std::uint32_t key, bool from_data_file,
                           std::uint32_t line);
  void clear() { parts_ = {}; }

  // Which of n runs of the parts holds key: runs apart are for threads
  // apart.
  static std::size_t run_of(std::uint32_t key, std::size_t n) {
    return (mix(key) >> 24) * n / parts;
  }
  static std::uint32_t key_of(std::string_view num);
  static std::uint32_t key_of(const employee& e) { return key_of(text(e.num)); }

 private:
  static constexpr std::size_t parts = 256;
  static constexpr std::uint32_t used = 1u << 31;       // the slot is taken
  static constexpr std::uint32_t data_mark = 1u << 30;  // met in the data file
  static constexpr std::uint32_t low_bits = 0x00FFFFFF;

  // A one-to-one mix of the 32 bits, so that a part's slots are met evenly
  // however alike the numbers are.
  static std::uint32_t mix(std::uint32_t h) {
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
  }

  // A cache line each: threads apart write parts apart.
  struct alignas(64) part {
    std::vector<std::uint32_t> words;  // slots of stride words each
    std::size_t used = 0;
    std::size_t width = 1;
    std::size_t slots() const { return words.size() / width; }
    // Taken up to 85 in a hundred slots at most.
    bool full() const { return 100 * (used + 1) > 85 * slots(); }
    void rebuild(std::size_t n, std::size_t stride);
  };
  std::array<part, parts> parts_;
  std::size_t stride_;
};

}  // namespace emp

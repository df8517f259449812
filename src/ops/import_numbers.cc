/*
 * Keeps a set of 32-bit keys in 256 tables with linear probing. add mixes the key, picks a part by
 * the top byte and stores the other 24 bits, so a match within a part is exact; rebuild moves a
 * part into a larger table.
 */
#include "ops/import_numbers.h"

#include <algorithm>
#include <cstring>

namespace emp {

std::optional<numbers_seen::first> numbers_seen::add(std::uint32_t key,
                                                     bool from_data_file,
                                                     std::uint32_t line) {
  std::uint32_t h = mix(key);
  part& p = parts_[h >> 24];
  // Growing before the search leaves an empty slot, without which the probe for a new key would
  // not end. Slots go from 0 to 16, then 36, then 61.
  if (p.full()) p.rebuild(p.slots() + p.slots() / 4 + 16, stride_);
  std::uint32_t mark = used | (h & low_bits);
  std::size_t n = p.slots();
  // Scales the 24 bits to 0 up to n - 1 for any n: 0x800000 with 16 slots starts at slot 8.
  for (std::size_t i = (std::uint64_t{h & low_bits} * n) >> 24;;
       i = i + 1 == n ? 0 : i + 1) {
    std::uint32_t* s = &p.words[i * stride_];
    if (*s == 0) {
      *s = mark | (from_data_file ? data_mark : 0);
      if (stride_ == 2) s[1] = line;
      ++p.used;
      return std::nullopt;
    }
    if ((*s & ~data_mark) == mark)
      return first{(*s & data_mark) != 0, stride_ == 2 ? s[1] : 0};
  }
}

std::uint32_t numbers_seen::key_of(std::string_view num) {
  std::uint32_t k = 0;
  std::memcpy(&k, num.data(), std::min<std::size_t>(num.size(), 4));
  return k;
}

void numbers_seen::part::rebuild(std::size_t n, std::size_t stride) {
  std::vector<std::uint32_t> old = std::move(words);
  words.assign(n * stride, 0);
  width = stride;
  for (std::size_t i = 0; i < old.size(); i += stride) {
    if (old[i] == 0) continue;
    // The keys are distinct already, so only an empty slot is looked for.
    std::size_t j = (std::uint64_t{old[i] & low_bits} * n) >> 24;
    while (words[j * stride] != 0) j = j + 1 == n ? 0 : j + 1;
    std::copy_n(&old[i], stride, &words[j * stride]);
  }
}

}  // namespace emp

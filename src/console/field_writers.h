// Writers of the fields of a listing's row: a text padded to its width, an
// integer, a text field of a record. Each writes at out the bytes printf
// writes for the same conversion (row_test.cc compares them) and returns
// their end. A number is written as whole words, with no call and no
// loop, so a writer may write up to row_block bytes past the end it
// returns: the caller leaves that room.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace emp {

// A number is written as a whole word, which is faster than a loop for a
// handful of digits; so a row needs this much room past its end.
inline constexpr std::size_t row_block = 32;
// The words are stored with their first byte lowest, as on every target
// the program is built for (store/record.h refuses others).
static_assert(std::endian::native == std::endian::little);

inline char* put_bytes(char* out, std::string_view s) {
  // An empty view may have no data, which memcpy may not be given.
  if (!s.empty()) std::memcpy(out, s.data(), s.size());
  return out + s.size();
}

inline char* put_spaces(char* out, std::size_t n) {
  std::memset(out, ' ', n);
  return out + n;
}

inline char* put_text(char* out, std::string_view s, std::size_t width,
                      bool left) {
  std::size_t fill = s.size() < width ? width - s.size() : 0;
  if (!left) out = put_spaces(out, fill);
  out = put_bytes(out, s);
  return left ? put_spaces(out, fill) : out;
}

inline constexpr auto digit_pairs = [] {
  std::array<char, 200> a{};
  for (int i = 0; i < 100; ++i) {
    a[2 * i] = static_cast<char>('0' + i / 10);
    a[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return a;
}();

// The number of decimal digits of u.
template <class U>
std::size_t digit_count(U u) {
  std::size_t n = 1;
  for (; u >= 10; u /= 10) ++n;
  return n;
}

// Every number below 10,000 as four bytes: its digits, then spaces. With
// four more spaces, most wages are written by one load and one store; four
// bytes an entry keep the table small enough to stay in the fastest cache.
inline constexpr std::size_t small_count = 10000;
inline constexpr auto small_numbers = [] {
  std::array<std::uint32_t, small_count> a{};
  for (std::size_t i = 0; i < a.size(); ++i) {
    char digits[4] = {' ', ' ', ' ', ' '};
    std::size_t n = 1 + (i > 9) + (i > 99) + (i > 999);
    for (std::size_t k = n, v = i; k-- > 0; v /= 10)
      digits[k] = static_cast<char>('0' + v % 10);
    for (std::size_t k = 4; k-- > 0;)
      a[i] = a[i] << 8 | static_cast<unsigned char>(digits[k]);
  }
  return a;
}();

inline std::uint64_t small_number(std::size_t u) {
  return small_numbers[u] | std::uint64_t{0x20202020} << 32;
}

// The number of digits in a word from small_number: a digit has bit 4
// set, a space does not.
inline std::size_t small_length(std::uint64_t word) {
  return static_cast<std::size_t>(
             std::countr_zero(~word & 0x1010101010101010)) /
         8;
}

// An integer in a field of any width. A left-aligned number below 10,000,
// as most wages are, is written with the spaces after it as one word; any
// other, two digits at a time from its end.
template <class I>
[[gnu::always_inline]] inline char* put_int(char* out, I v, std::size_t width,
                                            bool left) {
  using U = std::make_unsigned_t<I>;
  auto u = static_cast<U>(v);
  if (u < small_count && (width <= 1 || (left && width >= 4 && width <= 8)))
      [[likely]] {
    // One word holds the digits and the spaces to the end of the field
    // (of 4 to 8), or the digits alone are kept (a width of 0 or 1).
    std::uint64_t word = small_number(u);
    std::memcpy(out, &word, 8);
    return out + (width > 1 ? width : small_length(word));
  }
  if (v < 0) u = U(0) - u;
  std::size_t n = digit_count(u) + (v < 0);
  std::size_t fill = n < width ? width - n : 0;
  if (!left) out = put_spaces(out, fill);
  if (v < 0) *out = '-';
  char* p = out + n;
  for (; u >= 100; u /= 100) {
    p -= 2;
    std::memcpy(p, &digit_pairs[2 * (u % 100)], 2);
  }
  if (u >= 10)
    std::memcpy(p - 2, &digit_pairs[2 * u], 2);
  else
    p[-1] = static_cast<char>('0' + u);
  out += n;
  return left ? put_spaces(out, fill) : out;
}

// A text field of a record, n bytes: the text ends at its first zero byte
// or fills the field. A reader in whole words may need 16 bytes readable
// at at, as a field of the 44-byte record has.
template <std::size_t n>
struct stored_text {
  static_assert(n <= 16);
  const char* at;
};

template <std::size_t n>
std::string_view view(stored_text<n> t) {
  std::size_t len = 0;
  while (len < n && t.at[len] != '\0') ++len;
  return {t.at, len};
}

}  // namespace emp

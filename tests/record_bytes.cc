/*
 * Builds a record's bytes from field values and reads fields back out of such bytes, by shifts, so
 * the host's byte order plays no part.
 */
#include "record_bytes.h"

#include <algorithm>

namespace emp_test {
namespace {

constexpr std::size_t num_width = 5, name_width = 11;

void put32(std::string& s, std::size_t at, std::int32_t v) {
  auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(u >> (8 * i));
}

}  // namespace

std::string encode(const stored& r) {
  std::string s(record_size, '\0');
  // Both lengths are clipped alike, so the record keeps its size; "123456" is stored as "12345"
  // with no zero byte.
  s.replace(0, std::min(r.num.size(), num_width), r.num.substr(0, num_width));
  s.replace(num_width, std::min(r.name.size(), name_width),
            r.name.substr(0, name_width));
  // In 32 bits with wrap-around, as the program adds them.
  auto u = [](std::int32_t v) { return static_cast<std::uint32_t>(v); };
  // Wages 1000, 500 and 300 give 1800; less 50 and 80, total is 1670.
  std::uint32_t three = u(r.basic) + u(r.post) + u(r.allowance);
  put32(s, 16, r.basic);
  put32(s, 20, r.post);
  put32(s, 24, r.fund);
  put32(s, 28, r.medical);
  put32(s, 32, r.allowance);
  put32(s, 36,
        r.total ? *r.total
                : static_cast<std::int32_t>(three - u(r.medical) - u(r.fund)));
  put32(s, 40, r.sum3 ? *r.sum3 : static_cast<std::int32_t>(three));
  return s;
}

// The view points into bytes, which must reach at + width: indexing is unchecked.
std::string_view decoded::text(std::size_t at, std::size_t width) const {
  std::size_t n = 0;
  while (n < width && bytes[at + n] != '\0') ++n;
  return bytes.substr(at, n);
}

std::int32_t decoded::i32(std::size_t at) const {
  // Without the unsigned char step, a byte like 0xFF could sign-extend over the higher ones.
  auto b = [&](std::size_t k) {
    return std::uint32_t(static_cast<unsigned char>(bytes[at + k]));
  };
  return static_cast<std::int32_t>(b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24);
}

bool decoded::zero_filled(std::size_t at, std::size_t width) const {
  std::size_t n = text(at, width).size();
  if (n == width) return false;  // no zero byte at all
  for (std::size_t k = at + n; k < at + width; ++k)
    if (bytes[k] != '\0') return false;
  return true;
}

}  // namespace emp_test

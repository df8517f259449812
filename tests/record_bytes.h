// The 44-byte record as the tests know it, written from the file format's
// table and not from the program's codec (src/store/record.h): the tests
// check the program's files against it. num at 0 (5 bytes) and name at 5
// (11), each ending at its first zero byte or its width; then basic, post,
// fund, medical, allowance, total and sum3 as little-endian 32-bit
// integers at 16, 20, ... 40. Standard library only, so that the fuzz
// target builds it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace emp_test {

constexpr std::size_t record_size = 44;

// One record's fields as stored: texts are bytes, cut to their widths.
// total and sum3 are derived, as the program stores them, unless given.
struct stored {
  std::string_view num, name;
  std::int32_t basic = 0, post = 0, allowance = 0, medical = 0, fund = 0;
  std::optional<std::int32_t> total = std::nullopt, sum3 = std::nullopt;
};
std::string encode(const stored& r);

// The fields of 44 bytes of a file.
struct decoded {
  std::string_view bytes;
  std::string_view num() const { return text(0, 5); }
  std::string_view name() const { return text(5, 11); }
  std::int32_t basic() const { return i32(16); }
  std::int32_t post() const { return i32(20); }
  std::int32_t fund() const { return i32(24); }
  std::int32_t medical() const { return i32(28); }
  std::int32_t allowance() const { return i32(32); }
  std::int32_t total() const { return i32(36); }
  std::int32_t sum3() const { return i32(40); }
  // Whether the text has a zero byte and only zeros after it, as a text
  // the program stores has.
  bool num_zero_filled() const { return zero_filled(0, 5); }
  bool name_zero_filled() const { return zero_filled(5, 11); }

 private:
  std::string_view text(std::size_t at, std::size_t width) const;
  bool zero_filled(std::size_t at, std::size_t width) const;
  std::int32_t i32(std::size_t at) const;
};

}  // namespace emp_test

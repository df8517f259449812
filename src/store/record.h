// The employee record: the unit of the data file.
//
// On disk a record is 44 bytes, with no header or padding around it:
//
//   offset width field      type
//        0     5 num        text: at most 4 bytes and a zero byte
//        5    11 name       text: at most 10 bytes and a zero byte
//       16     4 basic      signed 32-bit, little-endian two's complement
//       20     4 post       "
//       24     4 fund       "
//       28     4 medical    "
//       32     4 allowance  "
//       36     4 total      derived: basic + post + allowance - medical - fund
//       40     4 sum3       derived: basic + post + allowance
//
// A text ends at its first zero byte; a stored text without one fills its
// field. What follows the zero byte means nothing on reading, and this program
// always writes zeros there. Only this unit knows the offsets.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace emp {

inline constexpr std::size_t record_size = 44;
inline constexpr std::size_t num_max = 4;    // bytes of text in num
inline constexpr std::size_t name_max = 10;  // bytes of text in name

struct employee {
  char num[num_max + 1];
  char name[name_max + 1];
  std::int32_t basic;
  std::int32_t post;
  std::int32_t fund;
  std::int32_t medical;
  std::int32_t allowance;
  std::int32_t total;
  std::int32_t sum3;
};

// Where each field lies in the 44 bytes.
namespace record_layout {
inline constexpr std::size_t num_at = 0;
inline constexpr std::size_t name_at = 5;
inline constexpr std::size_t basic_at = 16;
inline constexpr std::size_t post_at = 20;
inline constexpr std::size_t fund_at = 24;
inline constexpr std::size_t medical_at = 28;
inline constexpr std::size_t allowance_at = 32;
inline constexpr std::size_t total_at = 36;
inline constexpr std::size_t sum3_at = 40;
}  // namespace record_layout

// The record in memory is the record on disk, byte for byte, so a record
// is copied whole; every target the program is built for is so, and a
// build for another stops here rather than read the file wrongly.
static_assert(std::endian::native == std::endian::little,
              "the data file's integers are little-endian");
static_assert(sizeof(employee) == record_size &&
                  offsetof(employee, num) == record_layout::num_at &&
                  offsetof(employee, name) == record_layout::name_at &&
                  offsetof(employee, basic) == record_layout::basic_at &&
                  offsetof(employee, post) == record_layout::post_at &&
                  offsetof(employee, fund) == record_layout::fund_at &&
                  offsetof(employee, medical) == record_layout::medical_at &&
                  offsetof(employee, allowance) ==
                      record_layout::allowance_at &&
                  offsetof(employee, total) == record_layout::total_at &&
                  offsetof(employee, sum3) == record_layout::sum3_at,
              "struct employee is laid out as the 44 bytes on disk");

// Decodes the 44 bytes at in into e; never reads past them. Readers of
// many records decode into one record of their own, with no copy between.
// Inline, as it runs for every record of a scan.
inline void decode(const unsigned char* in, employee& e) {
  std::memcpy(&e, in, record_size);
}
inline employee decode(const unsigned char* in) {
  employee e;
  decode(in, e);
  return e;
}

// Writes the record as 44 bytes at out.
inline void encode(const employee& e, unsigned char* out) {
  std::memcpy(out, &e, record_size);
}

// basic + post + allowance, wrapping around in 32 bits as the stored
// fields do: unsigned arithmetic wraps by definition, and the conversion
// back to signed is modular. Inline, as a listing works it out for every
// record.
inline std::int32_t sum_of_three(const employee& e) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(e.basic) +
                                   static_cast<std::uint32_t>(e.post) +
                                   static_cast<std::uint32_t>(e.allowance));
}

// Sets total and sum3 from the five items, wrapping around in 32 bits.
void derive(employee& e);

// A stored text as a view: up to its zero byte, or the whole field.
template <std::size_t n>
std::string_view text(const char (&field)[n]) {
  std::size_t len = 0;
  while (len < n && field[len] != '\0') ++len;
  return {field, len};
}

// Whether the stored text is t, as text(field) == t; without measuring
// the text first, since a scan compares every record with the same key.
template <std::size_t n>
bool text_is(const char (&field)[n], std::string_view t) {
  if (t.size() > n || (t.size() < n && field[t.size()] != '\0')) return false;
  for (std::size_t i = 0; i < t.size(); ++i)
    if (field[i] != t[i] || t[i] == '\0') return false;
  return true;
}

// A key that the text fields of n bytes of many records are compared with,
// as text_is compares them, in two words and with no loop: the bytes of
// the key and its zero byte (or all n), under a mask. The field must have
// 16 bytes readable from its start, as the texts of a record have (see
// num_bytes and name_bytes).
template <std::size_t n>
class text_key {
  static_assert(n <= 16);

 public:
  explicit text_key(std::string_view t) {
    // A key longer than the field or holding a zero byte matches nothing,
    // which the words as they start say: want has a bit outside the mask.
    if (t.size() > n || t.find('\0') != std::string_view::npos) return;
    char want[16] = {}, mask[16] = {};
    std::memcpy(want, t.data(), t.size());
    std::memset(mask, 0xFF, std::min(t.size() + 1, n));
    std::memcpy(want_, want, sizeof want_);
    std::memcpy(mask_, mask, sizeof mask_);
  }

  bool matches(const char* field) const {
    std::uint64_t w[2];
    std::memcpy(w, field, sizeof w);
    bool lo = (w[0] & mask_[0]) == want_[0];
    if constexpr (n <= 8) return lo;
    return lo & ((w[1] & mask_[1]) == want_[1]);
  }

 private:
  std::uint64_t want_[2] = {1, 0};
  std::uint64_t mask_[2] = {0, 0};
};

// The bytes of e's texts, each with 16 bytes readable from its start, as
// both lie within the record: for reading them in whole words. The
// pointers are into the bytes of the whole record.
inline const char* num_bytes(const employee& e) {
  static_assert(offsetof(employee, num) + 16 <= sizeof(employee));
  return reinterpret_cast<const char*>(&e) + offsetof(employee, num);
}
inline const char* name_bytes(const employee& e) {
  static_assert(offsetof(employee, name) + 16 <= sizeof(employee));
  return reinterpret_cast<const char*>(&e) + offsetof(employee, name);
}

// Stores t (at most n - 1 bytes) and zeros the rest of the field. A zero
// byte in t ends the text, as it ends a stored one.
template <std::size_t n>
void set_text(char (&field)[n], std::string_view t) {
  std::size_t i = 0;
  for (; i < t.size() && i + 1 < n && t[i] != '\0'; ++i) field[i] = t[i];
  for (; i < n; ++i) field[i] = '\0';
}

}  // namespace emp

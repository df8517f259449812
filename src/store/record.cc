/*
 * Turns an employee into its 44 stored bytes and back, and works out its two derived fields.
 * Decoding and encoding carry total and sum3 as they stand, so after an item changes, derive must
 * run before encode.
 */
#include "store/record.h"

#include <bit>
#include <cstddef>
#include <cstring>

namespace emp {

using namespace record_layout;

namespace {

std::int32_t get32(const unsigned char* p) {
  // Each byte is widened to unsigned before its shift: promoted to int, a top byte of 0x80 or more
  // would reach the sign bit. FE FF FF FF gives 0xFFFFFFFE, returned as -2.
  std::uint32_t v = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                    std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
  return static_cast<std::int32_t>(v);
}

void put32(unsigned char* p, std::int32_t value) {
  auto v = static_cast<std::uint32_t>(value);
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

}  // namespace

void decode_fields(const unsigned char* in, employee& e) {
  std::memcpy(e.num, in + num_at, sizeof e.num);
  std::memcpy(e.name, in + name_at, sizeof e.name);
  e.basic = get32(in + basic_at);
  e.post = get32(in + post_at);
  e.fund = get32(in + fund_at);
  e.medical = get32(in + medical_at);
  e.allowance = get32(in + allowance_at);
  e.total = get32(in + total_at);
  e.sum3 = get32(in + sum3_at);
}

void encode(const employee& e, unsigned char* out) {
  if constexpr (same_layout) {
    std::memcpy(out, &e, record_size);
    return;
  }
  // Copied whole, so whatever follows the zero byte in e reaches the file; set_text is what zeros
  // it.
  std::memcpy(out + num_at, e.num, sizeof e.num);
  std::memcpy(out + name_at, e.name, sizeof e.name);
  put32(out + basic_at, e.basic);
  put32(out + post_at, e.post);
  put32(out + fund_at, e.fund);
  put32(out + medical_at, e.medical);
  put32(out + allowance_at, e.allowance);
  put32(out + total_at, e.total);
  put32(out + sum3_at, e.sum3);
}

// Unsigned arithmetic wraps by definition, and the conversion back to
// signed is modular, so none of this is undefined on overflow.
namespace {
std::uint32_t u(std::int32_t v) { return static_cast<std::uint32_t>(v); }
}  // namespace

void derive(employee& e) {
  // Set first, as total starts from it: items 100 + 20 + 5 give 125, less medical 10 and fund 15
  // leaves 100.
  e.sum3 = sum_of_three(e);
  e.total = static_cast<std::int32_t>(u(e.sum3) - u(e.medical) - u(e.fund));
}

}  // namespace emp

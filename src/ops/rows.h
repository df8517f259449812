// The texts of a record as arguments of a listing's row: read in whole
// words, as both lie within the record with 16 bytes readable from their
// start.
#pragma once

#include <cstddef>

#include "console/row.h"
#include "store/record.h"

namespace emp {

// The pointers are into the bytes of the whole record, which the 16 bytes
// read from them stay within.
inline stored_text<sizeof employee::num> num_of(const employee& e) {
  static_assert(offsetof(employee, num) + 16 <= sizeof(employee));
  return {reinterpret_cast<const char*>(&e) + offsetof(employee, num)};
}

inline stored_text<sizeof employee::name> name_of(const employee& e) {
  static_assert(offsetof(employee, name) + 16 <= sizeof(employee));
  return {reinterpret_cast<const char*>(&e) + offsetof(employee, name)};
}

}  // namespace emp

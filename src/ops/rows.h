// The texts of a record as arguments of a listing's row: read in whole
// words, as both lie within the record with 16 bytes readable from their
// start.
#pragma once

#include <cstddef>

#include "console/row.h"
#include "store/record.h"

namespace emp {

inline stored_text<sizeof employee::num> num_of(const employee& e) {
  return {num_bytes(e)};
}

inline stored_text<sizeof employee::name> name_of(const employee& e) {
  return {name_bytes(e)};
}

}  // namespace emp

// What the store's tests on the file system in memory share: the data
// file's name there, and records taken from a file's bytes and put back.
#pragma once

#include <cstring>
#include <string>

#include "record_bytes.h"
#include "store/record.h"
#include "store/rewrite.h"

namespace emp_test {

inline const std::string path = "emp.txt";

// Record k of file, as an operation that read it there saw it.
inline emp::seen seen_at(const std::string& file, std::size_t k) {
  emp::seen s;
  std::memcpy(s.bytes, file.data() + k * record_size, record_size);
  s.at = static_cast<emp::file_offset>(k * record_size);
  return s;
}

// The whole records of file but record k.
inline std::string without(const std::string& file, std::size_t k) {
  std::size_t end = file.size() / record_size * record_size;
  return file.substr(0, k * record_size) +
         file.substr((k + 1) * record_size, end - (k + 1) * record_size);
}

// file with record in place of its record k.
inline std::string with(std::string file, std::size_t k,
                        const std::string& record) {
  return file.replace(k * record_size, record_size, record);
}

inline emp::employee employee_of(const std::string& record) {
  return emp::decode(reinterpret_cast<const unsigned char*>(record.data()));
}

inline std::string bytes_of(const emp::employee& e) {
  unsigned char b[record_size];
  emp::encode(e, b);
  return std::string(reinterpret_cast<const char*>(b), record_size);
}

}  // namespace emp_test

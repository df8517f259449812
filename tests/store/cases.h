// What the store's tests on the file system in memory share: the data
// file's name there, and records taken from a file's bytes and put back.
#pragma once

#include <cstring>
#include <string>

#include "store/record.h"
#include "store/rewrite.h"

namespace emp_test {

inline const std::string path = "emp.txt";
inline constexpr std::size_t rec = emp::record_size;

// Record k of file, as an operation that read it there saw it.
inline emp::seen seen_at(const std::string& file, std::size_t k) {
  emp::seen s;
  std::memcpy(s.bytes, file.data() + k * rec, rec);
  s.at = static_cast<emp::file_offset>(k * rec);
  return s;
}

// The whole records of file but record k.
inline std::string without(const std::string& file, std::size_t k) {
  std::size_t end = file.size() / rec * rec;
  return file.substr(0, k * rec) +
         file.substr((k + 1) * rec, end - (k + 1) * rec);
}

// file with record in place of its record k.
inline std::string with(std::string file, std::size_t k,
                        const std::string& record) {
  return file.replace(k * rec, rec, record);
}

inline emp::employee employee_of(const std::string& record) {
  return emp::decode(reinterpret_cast<const unsigned char*>(record.data()));
}

inline std::string bytes_of(const emp::employee& e) {
  unsigned char b[rec];
  emp::encode(e, b);
  return std::string(reinterpret_cast<const char*>(b), rec);
}

}  // namespace emp_test

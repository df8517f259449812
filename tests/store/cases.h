// What the store's tests on the file system in memory share: the data
// file's name there, records taken from a file's bytes and put back, how
// a file differs from what it should hold, and the journals set aside.
#pragma once

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "os/file.h"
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

// What a file holds against what it should, short enough for a message
// about files of megabytes.
inline std::string differs(const std::optional<std::string>& got,
                           const std::optional<std::string>& due) {
  if (!got) return "no file has the name";
  if (!due) return "a file where there was none";
  const std::string& want = *due;
  std::size_t at = 0;
  while (at < got->size() && at < want.size() && (*got)[at] == want[at]) ++at;
  return std::to_string(got->size()) + " bytes where " +
         std::to_string(want.size()) + " were due, apart from byte " +
         std::to_string(at) + " (record " + std::to_string(at / record_size) +
         ")";
}

// The names beside the data file that a journal set aside was given.
inline std::vector<std::string> set_aside_names() {
  std::vector<std::string> v;
  for (const std::string& n : emp::data_file::names_beside(path))
    if (n.starts_with(".emp.txt.journal.stale-")) v.push_back(n);
  return v;
}

}  // namespace emp_test

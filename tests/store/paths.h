// Every path of the store that writes the data file, from a file as the
// operation finds it: the one table that both the writers' fault sweep
// (writers_test.cc) and the power-cut sweep (power_test.cc) run, so that
// a new path cannot be missed by one of them.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "os/file.h"
#include "store/fault_file.h"
#include "store/rewrite.h"

namespace emp_test {

struct writing_path {
  const char* name;
  std::optional<std::string> before;  // the file as it starts; nullopt: none
  emp::result want;   // what the path returns when nothing fails
  std::string after;  // and the file it then leaves
  emp::data_file::mode mode;
  bool locked;  // the operation opens the file with its lock
  std::function<emp::result(emp::data_file&)> act;
  // Instead of act on a file the test opens: a path that opens the file
  // by its name itself (an import into a folder that may have none).
  std::function<emp::result()> by_name = nullptr;
  // A kind of call that fails every time: no temporary file, say.
  std::optional<fake::call> never = std::nullopt;
  // The file on the disk is the old one at every moment: nothing is
  // written.
  bool whole_at_every_moment = false;
  // Every write of the data file is made with the ending signals held.
  bool signals_held = false;
  // What a failed path may leave instead of the old file, also to a power
  // cut: the new one where the flush failed after a torn tail was cut off,
  // the old one without its torn tail.
  std::optional<std::string> or_failed = std::nullopt;
  // A delete in place whose moving back fails too leaves the new file with
  // one record twice, next to itself, as a kill in the middle would.
  bool failed_may_leave_one_twice = false;
  // Where a power-cut state has too many pieces to try every subset of
  // them: how many subsets it is cut with, and how many a cut in the
  // middle of the rollback that follows is.
  std::size_t samples = 3000;
  std::size_t samples_in_rollback = 200;
};

// Cases of megabytes are made once and named by their index, which a
// test's name gives as the case's name.
const std::vector<writing_path>& writing_paths();

}  // namespace emp_test

// The data file's name, which every layer above the store reads and the
// command line's -f sets. Its own header so that a unit that needs only
// the name does not take in a reader or a journal with it.
#pragma once

#include <string>

namespace emp {

// "emp.txt" in the working directory, or the file the command line names;
// set once at start-up.
inline std::string data_path = "emp.txt";

}  // namespace emp

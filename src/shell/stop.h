// Ending the program from inside an operation. An operation that must end
// the process throws stop; main catches it, so destructors close files and
// the terminal gets its colours back on the way out.
#pragma once

namespace emp {

struct stop {
  int status;
};

}  // namespace emp

// Ending the program from inside an operation. An operation that must end
// the process throws program_exit; the session catches it, so destructors
// close files and the terminal gets its colours back on the way out.
#pragma once

namespace emp {

struct program_exit {
  int status;

  // The statuses an operation stops with, as the manual lists them. When
  // the file cannot be opened, choices 3, 6 and 7 end with success, as
  // choice 8 does; choices 1, 2, 4 and 5 end with failure.
  static constexpr int success = 0;
  static constexpr int failure = 1;
};

}  // namespace emp

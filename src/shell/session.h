// One run of the program over a console: the menu until choice 8, the end
// of input or a file error that ends the program. It makes anew all that
// the program keeps between operations, so a process may run it again and
// again (the fuzz target does).
#pragma once

#include <optional>
#include <string>

namespace emp {

// Reads answers from in_fd and writes the dialogue to out_fd; codeset is
// the terminal's character set, or nullopt when GBK passes as it is.
// Returns the exit status.
int session(int in_fd, int out_fd, std::optional<std::string> codeset);

}  // namespace emp

// One run of the program over a console: the menu until choice 8, the end
// of input or a file error that ends the program. It makes anew all that
// the program keeps between operations, so a process may run it again and
// again (the fuzz target does).
#pragma once

#include <optional>
#include <string>

#include "shell/args.h"

namespace emp {

// Reads answers from in_fd and writes the dialogue to out_fd; codeset is
// the terminal's character set, or nullopt when GBK passes as it is.
// Returns the exit status.
int session(int in_fd, int out_fd, std::optional<std::string> codeset);

// Runs the mode a asks for (--export, --import or --check) on a.data, with
// messages on the standard streams in the character set codeset. Returns
// the exit status.
int run_mode(const asked& a, std::optional<std::string> codeset);

}  // namespace emp

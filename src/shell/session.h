// One run of the program: the menu, or a mode of the command line, up to
// its exit status. A run sets up afresh all that the program keeps between
// operations, so one process may run the menu again and again (the fuzz
// target does).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "shell/args.h"

namespace emp {

// Runs the menu, reading answers from in_fd and writing the dialogue to
// out_fd; codeset is the terminal's character set, or nullopt when GBK
// passes as it is. Returns the exit status: 0 after choice 8 or the end of
// input, a program_exit's status, 1 when memory runs out. A signal that
// interrupts a read ends the process instead, as the signal would have.
int session(int in_fd, int out_fd, std::optional<std::string> codeset);

// Runs the mode a asks for (--export, --import or --check) on a.data, with
// messages on the standard streams in the character set codeset. Returns
// the exit status; a signal that interrupts a read ends the process.
int run_mode(const asked& a, std::optional<std::string> codeset);

// Whether the program, ending with status, keeps its window open until
// Enter: after an error, in a console that no other process shares (on
// Windows one made for it by a double-click, which closes with it), so
// that the message can be read. processes is term::processes_on_console().
bool keeps_window_open(int status, std::size_t processes);

// Ends the program's run with status: when keeps_window_open, first asks
// for Enter to close the window and waits for a line (or the end of
// input). Returns status.
int closing(int status, const std::optional<std::string>& codeset);

}  // namespace emp

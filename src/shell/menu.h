// The menu loop: shows the banner, reads a choice and runs its operation,
// until choice 8.
#pragma once

namespace emp {

// Returns after the farewell when the clerk chooses 8. What an operation
// throws (program_exit, end_of_input, ending_signal) goes on to the
// caller.
void menu();

}  // namespace emp

// What the console's control handler needs of held_signals (os/file.h):
// Ctrl-C, Ctrl-Break and closing the window come on a thread of their own,
// which must not end the program while a change of the file is half way.
#pragma once

namespace emp {

// Blocks the calling thread while any held_signals lives, on any thread;
// from then on a held_signals made on a thread that holds none waits for
// ever, so that none begins before the program ends. Called once, by the
// control handler, just before it ends the program.
void wait_while_held();

// Removes the hidden file of an export not yet renamed into place
// (data_file::create_beside), if any; called by the control handler
// before it ends the program.
void remove_unfinished_file();

// Ends the wait for a file another program holds, when one is going on:
// the waiting thread then ends the program itself. False when none is.
// Called by the control handler, which then waits for that end.
bool give_up_busy_wait();

}  // namespace emp

// The console's colours: bright white on light red for the whole window,
// set through the terminal (os/terminal.h: ANSI codes on POSIX, the
// console's attributes on Windows), and the terminal's own colours given
// back on every way the program ends or stops.
#pragma once

namespace emp {

// Colours and clears the screen when standard output is a terminal that
// takes colour (on POSIX TERM set and not "dumb"; on Windows a console)
// and NO_COLOR is unset or empty; otherwise writes nothing.
void start_colour();

// Gives the terminal its own colours back, if start_colour changed them.
// Async-signal-safe, for the handler of a fatal signal.
void end_colour();

// For a stop (Ctrl-Z): pause_colour gives the terminal its own colours
// while the shell has it, and resume_colour sets the program's again on
// the continue, without clearing the screen. Both are async-signal-safe,
// and do nothing unless start_colour set colours and end_colour has not
// run.
void pause_colour();
void resume_colour();

}  // namespace emp

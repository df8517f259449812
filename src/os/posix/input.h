// What the POSIX terminal and its line editor share: the wait for input
// that a signal can end, and the terminal modes a stop must put back.
#pragma once

#include <signal.h>
#include <termios.h>

#include <csignal>
#include <cstddef>
#include <cstdint>

namespace emp::term {

// The signals that end the program unless it handles them, which it does:
// SIGINT, SIGTERM, SIGHUP, SIGQUIT, and those no one should send it but
// that would end it all the same (SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
// SIGPROF, SIGXCPU, SIGPWR, the real-time ones). They wait while the file
// is changed (held_signals) and restore the terminal on the way out.
sigset_t ending_signals();

// Removes the hidden file of an export not yet renamed into place
// (data_file::create_beside), if any: async-signal-safe, for the handler
// of a signal that ends the program.
void remove_unfinished_file();

// What read_waiting returns when the program went on after a stop, and
// when the window changed its size.
constexpr std::int64_t woken = -3;
constexpr std::int64_t resized = -4;

// read_some, which it implements; with until_resumed it also returns
// woken once the program goes on after a stop (Ctrl-Z, fg), and resized
// once the window changes its size, so that the line editor draws its
// line again.
std::int64_t read_waiting(int fd, char* buf, std::size_t n, bool until_resumed);

// While the line editor reads, the terminal is in its modes; a stop gives
// the shell back the modes the line editor found, and puts the editor's
// back when the program goes on.
struct editing_tty {
  volatile std::sig_atomic_t active = 0;
  termios shell{};
};
extern editing_tty the_editing_tty;

}  // namespace emp::term

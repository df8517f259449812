// The program's terminal, as the platform gives it: reading standard
// input, writing standard output, whether it is an interactive console and
// its character set, its colours, and the ways out from outside (signals,
// console control events). os/posix/terminal.cc and os/win32/terminal.cc
// implement it.
//
// On Windows a console is read and written in UTF-16 (ReadConsoleW,
// WriteConsoleW), which this unit turns into UTF-8 and back; codeset()
// then says UTF-8, and the console converts GBK to and from it as it does
// for a UTF-8 terminal on POSIX.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace emp::term {

// The standard streams by number, as the console takes them.
constexpr int standard_input = 0;
constexpr int standard_output = 1;
constexpr int standard_error = 2;

// Reads what has come on fd, up to n bytes, waiting for some: the count,
// 0 at the end of input, -1 on an error. A stream left non-blocking is
// waited on as a blocking one would be.
long read_some(int fd, char* buf, std::size_t n);
// Writes all n bytes to fd, waiting where it is non-blocking; false when
// it takes no more (a closed pipe).
bool write_all(int fd, const char* p, std::size_t n);
// Writes to standard output from a signal handler or a console control
// handler: async-signal-safe, and errno is left as it was.
void write_raw(const char* p, std::size_t n);

// The locale the terminal's characters are in. On POSIX the program's
// locale is set from the environment here: name is its name for
// characters, and codeset its character set when it is installed (else the
// name still tells it). On Windows a console is "UTF-8" (its UTF-16 is
// turned into UTF-8 here), and anything else is the C locale: the bytes as
// they are.
struct locale_name {
  std::string name;
  std::optional<std::string> codeset;
};
locale_name character_locale();

// The program's arguments after its name, in the terminal's character set
// (as character_locale() gives it). On Windows they come from the UTF-16
// command line: the C library's argv has them only in the system's code
// page, where a Chinese one may be lost.
std::vector<std::string> arguments(int argc, char** argv);

// Whether standard output is an interactive terminal that shows colour.
bool takes_colour();
// Bright white on light red, for the whole screen when clear is set (it is
// then cleared), and the terminal's own colours back. Both are
// async-signal-safe.
void paint(bool clear);
void unpaint();

// What the program does on the ways out that come from outside.
struct ways_out {
  void (*ending)();      // before the program is ended
  void (*stopping)();    // before it stops (Ctrl-Z), where jobs stop
  void (*continuing)();  // after it is continued
};
// Installs the handlers for them, and makes a closed output or a file-size
// limit a failed write instead of the program's end. On Windows the
// standard streams are also put in binary mode: "\n" stays one byte, and
// a byte 0x1A is not the end of input.
void prepare(const ways_out& w);

}  // namespace emp::term

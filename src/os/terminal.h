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
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace emp::term {

// Whether this is the Windows program, whose help tells another story.
extern const bool is_windows;

// The standard streams by number, as the console takes them.
constexpr int standard_input = 0;
constexpr int standard_output = 1;
constexpr int standard_error = 2;

// What a read returns when a signal that ends the program (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT; on Windows Ctrl-C, Ctrl-Break, a closed
// console) came while it waited: the caller unwinds, keeping what is
// whole, and then calls end_by_interrupt.
constexpr std::int64_t read_interrupted = -2;

// Reads what has come on fd, up to n bytes, waiting for some: the count,
// 0 at the end of input, -1 on an error, or read_interrupted. A stream left
// non-blocking is waited on as a blocking one would be.
std::int64_t read_some(int fd, char* buf, std::size_t n);

// Whether lines typed on in_fd are edited by the program's line editor
// (libedit on POSIX): both standard streams are a terminal. codeset is the
// terminal's character set the console converts to, nullopt when GBK
// passes; the editor's locale is set to match it where it can be. Windows'
// console edits its own lines: false there.
bool edits_lines(int in_fd, const std::optional<std::string>& codeset);
// One line as the clerk edits it at the terminal, after prompt (in the
// terminal's character set), which stays on the screen when the line is
// redrawn; appended to line with its newline. Returns the bytes appended,
// 0 at the end of input (Ctrl-D on an empty line), -1 on an error, or
// read_interrupted. Earlier lines of this run are recalled with Up and Down;
// none is kept after it.
std::int64_t read_line(const std::string& prompt, std::string& line);

// Throws away the lines typed or pasted at the line editor's terminal
// and not yet read, a line cut off at the end counted as one: how many.
// 0 where lines are not edited.
std::size_t drop_typed_ahead();

// The window's size in characters, where standard input and output are
// both the terminal or console the clerk reads: a listing pauses after
// each screenful there. nullopt elsewhere.
struct window_size {
  int rows = 0, cols = 0;
};
std::optional<window_size> window();
// Waits for one key at that terminal and returns its first character
// (its Enter as '\n', one past ASCII as 0x80), with nothing echoed and
// the rest of the key dropped; -1 at the end of input or on an error, or
// read_interrupted.
std::int64_t read_key();

// While one lives, a signal that would end the program does not end it
// at once: the next read of standard input returns read_interrupted.
// Every read defers them itself while it waits, so that the program
// unwinds and leaves the terminal as the shell gave it.
class interrupts_deferred {
 public:
  interrupts_deferred();
  ~interrupts_deferred();
  interrupts_deferred(const interrupts_deferred&) = delete;
  interrupts_deferred& operator=(const interrupts_deferred&) = delete;
};
// Whether a signal came while signals were deferred and has not yet been
// acted on.
bool interrupt_pending();
// Ends the program as the signal that interrupted a read would have: by
// that signal on POSIX, with the status of a console control on Windows.
[[noreturn]] void end_by_interrupt();

// Whether a person reads standard output at a terminal or a console.
bool at_terminal();
// Whether a write to standard output may wait for its reader for as long
// as the reader likes: a terminal, a console, a pipe or a socket may; a
// file on disk or the null device never does.
bool output_may_wait();
// Writes all n bytes to fd, waiting where it is non-blocking; false when
// it takes no more (a closed pipe).
bool write_all(int fd, const char* p, std::size_t n);
// How many processes share the console that standard input and output
// are, this one among them: 1 when the program was started in a console
// of its own (a double-click on Windows, whose window closes with it), 0
// when either stream is no console, and always on POSIX, where a program
// never gets a terminal of its own.
std::size_t processes_on_console();
// Says that the bytes written to standard output from now on are GBK
// whatever the terminal's character set (a CSV exported in GBK): a Windows
// console then shows them converted from GBK, as it shows a GBK file. On
// POSIX the bytes go to the terminal as they are.
void output_is_gbk();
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

// The program's arguments after its name: on POSIX the bytes as given (in
// the terminal's character set, as character_locale() gives it), on
// Windows in UTF-8, as file names are, from the UTF-16 command line (the C
// library's argv has them only in the system's code page, where a Chinese
// one may be lost).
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

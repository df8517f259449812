#include "os/terminal.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which they need.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "os/chars.h"
#include "os/codec.h"
#include "os/win32/held.h"

namespace emp::term {

const bool is_windows = true;

namespace {

// How many interrupts_deferred are alive, the console control that came
// meanwhile (its type + 1), and whether the program took note of it.
volatile LONG deferring = 0;
volatile LONG pending = 0;
volatile LONG noticed = 0;
HANDLE main_thread = nullptr;  // the thread that reads standard input

HANDLE handle_of(int fd) {
  switch (fd) {
    case standard_input: return GetStdHandle(STD_INPUT_HANDLE);
    case standard_output: return GetStdHandle(STD_OUTPUT_HANDLE);
    default: return GetStdHandle(STD_ERROR_HANDLE);
  }
}

// A console, not a file, a pipe or NUL (which is a character device too).
bool is_console(HANDLE h) {
  DWORD mode;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
}

// The program's side of the streams is in the terminal's character set, as
// character_locale() tells it: UTF-8 when the output is a console (the
// console's UTF-16 is turned into it here), GBK otherwise. Decided once.
bool output_is_console() {
  static const bool yes = is_console(handle_of(standard_output));
  return yes;
}

// Where the last whole character of s ends: a UTF-8 sequence cut off at
// the end is left for the next write.
std::size_t whole_utf8(const std::string& s) {
  std::size_t i = s.size(), back = 0;
  while (i > 0 && back < 4) {
    auto c = static_cast<unsigned char>(s[--i]);
    ++back;
    if ((c & 0xC0) != 0x80) return utf8_length(c) > back ? i : s.size();
  }
  return s.size();
}

// Where the last whole character of the GBK text s ends: a lead byte cut
// off from its trail at the end is left for the next write.
std::size_t whole_gbk(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c >= 0x81 && c <= 0xFE ? 2 : 1;
    if (i + n > s.size()) return i;
    i += n;
  }
  return i;
}

// Standard output's bytes are GBK whatever the console (output_is_gbk).
bool stdout_gbk = false;

// Writes text to a console in UTF-16, whatever its code page. The text is
// UTF-8, or GBK (code page 936) when the output is not a console but this
// handle (standard error) is, or when gbk says so.
bool write_console(HANDLE h, std::string& carry, const char* p, std::size_t n,
                   bool gbk = false) {
  carry.append(p, n);
  UINT page = output_is_console() && !gbk ? CP_UTF8 : 936;
  std::size_t whole = page == CP_UTF8 ? whole_utf8(carry) : whole_gbk(carry);
  if (whole == 0) return true;
  int wn = MultiByteToWideChar(page, 0, carry.data(), static_cast<int>(whole),
                               nullptr, 0);
  std::wstring w(wn > 0 ? wn : 0, L'\0');
  if (wn > 0)
    MultiByteToWideChar(page, 0, carry.data(), static_cast<int>(whole),
                        w.data(), wn);
  carry.erase(0, whole);
  for (std::size_t at = 0; at < w.size();) {
    DWORD put = 0;
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(w.size() - at, 8192));
    if (!WriteConsoleW(h, w.data() + at, want, &put, nullptr) || put == 0)
      return false;
    at += put;
  }
  return true;
}

// Bytes to a pipe, a file or NUL. A loop of its own beside write_console,
// which counts UTF-16 units of another call.
bool write_file(HANDLE h, const char* p, std::size_t n) {
  while (n > 0) {
    DWORD w = 0;
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1 << 30));
    // A closed pipe says ERROR_NO_DATA: a failed write, never the end of
    // the program.
    if (!WriteFile(h, p, want, &w, nullptr) || w == 0) return false;
    p += w;
    n -= w;
  }
  return true;
}

// Converts text with the platform's codec, putting a byte 0xFF in place
// of each character it cannot take: no character set here accepts it, so
// the reader refuses it as it refuses such a character typed on POSIX. A
// sequence cut off at the end is left in text.
void convert_marking(codec& cd, bool from_utf8, std::string& text,
                     std::string& out) {
  constexpr char mark = '\xFF';
  const char* in = text.data();
  std::size_t left = text.size();
  char buf[4096];
  while (left > 0) {
    char* o = buf;
    std::size_t room = sizeof buf;
    codec::step s = cd.convert(in, left, o, room);
    out.append(buf, static_cast<std::size_t>(o - buf));
    if (s.why == codec::reason::incomplete) break;
    if (s.why == codec::reason::invalid) {
      out.push_back(mark);
      std::size_t skip =
          from_utf8
              ? std::min(left, utf8_length(static_cast<unsigned char>(*in)))
              : 1;
      in += skip;
      left -= skip;
    }
  }
  text.erase(0, text.size() - left);
}

// Standard input, turned into the terminal's character set as it comes.
class input {
 public:
  std::int64_t read(char* buf, std::size_t n) {
    while (ready_.empty()) {
      if (pending != 0) return -1;
      if (ended_) return 0;
      if (!fill()) return -1;
    }
    std::size_t k = std::min(n, ready_.size());
    std::copy_n(ready_.data(), k, buf);
    ready_.erase(0, k);
    return static_cast<std::int64_t>(k);
  }

 private:
  bool fill() {
    HANDLE h = handle_of(standard_input);
    return is_console(h) ? fill_from_console(h) : fill_from_file(h);
  }

  // A line as the console gives it, in UTF-16. Ctrl-Z then Enter is the
  // end of input, as it is to the C library.
  bool fill_from_console(HANDLE h) {
    wchar_t* w = line_;
    DWORD got = 0;
    if (!ReadConsoleW(h, w + have_, static_cast<DWORD>(line_size - have_), &got,
                      nullptr))
      return pending != 0;
    // Ctrl-C ends the read with nothing: the control handler ends the
    // program meanwhile, or tells it so, and the read is tried again until
    // then.
    if (got == 0) {
      if (pending == 0) Sleep(10);
      return true;
    }
    std::size_t n = have_ + got;
    have_ = 0;
    std::size_t z = std::find(w, w + n, L'\x1A') - w;
    if (z < n) {
      n = z;
      ended_ = true;
    } else if (IS_HIGH_SURROGATE(w[n - 1])) {
      // The low half comes with the next read.
      have_ = 1;
      --n;
    }
    std::string utf8;
    if (n > 0) {
      int u = WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(n), nullptr,
                                  0, nullptr, nullptr);
      utf8.resize(u > 0 ? u : 0);
      WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(n), utf8.data(), u,
                          nullptr, nullptr);
    }
    if (have_ == 1) w[0] = w[n];
    if (output_is_console()) {
      ready_ += utf8;
    } else {
      // The program reads GBK then: what GBK lacks is marked, and refused.
      if (!to_gbk_) to_gbk_ = codec::open("GBK", "UTF-8");
      if (to_gbk_) convert_marking(*to_gbk_, true, utf8, ready_);
    }
    return true;
  }

  // A pipe or a file: the bytes as they come, GBK; turned into UTF-8 when
  // the output is a console, which the program then reads.
  bool fill_from_file(HANDLE h) {
    char buf[65536];
    DWORD got = 0;
    if (!ReadFile(h, buf, sizeof buf, &got, nullptr)) {
      DWORD e = GetLastError();
      if (e != ERROR_BROKEN_PIPE && e != ERROR_HANDLE_EOF) return false;
      got = 0;
    }
    // A UTF-8 byte-order mark at the start says the input is UTF-8: the
    // console reads it so, as the program reads UTF-8 from a console.
    if (!read_before_ && got > 0) {
      read_before_ = true;
      utf8_ = got >= 3 && std::string_view(buf, 3) == "\xEF\xBB\xBF";
    }
    if (!output_is_console() || utf8_) {
      ready_.append(buf, got);
      if (got == 0) ended_ = true;
      return true;
    }
    pending_.append(buf, got);
    if (!to_utf8_) to_utf8_ = codec::open("UTF-8", "GBK");
    if (to_utf8_) convert_marking(*to_utf8_, false, pending_, ready_);
    if (got == 0) {
      // A lead byte with nothing after it.
      if (!pending_.empty()) ready_.push_back('\xFF');
      pending_.clear();
      ended_ = true;
    }
    return true;
  }

  static constexpr std::size_t line_size = 1024;
  wchar_t line_[line_size];
  std::string ready_;     // converted, not yet taken
  std::string pending_;   // read from a file, a character cut off
  std::size_t have_ = 0;  // a high surrogate waiting at w[0]
  bool ended_ = false;
  bool read_before_ = false;  // some input has come from the file
  bool utf8_ = false;         // it began with a UTF-8 byte-order mark
  std::unique_ptr<codec> to_gbk_, to_utf8_;
};

input the_input;
std::string out_carry, err_carry;

// The console's own colours, to give back; saved with the first paint.
WORD own_attributes = 0x07;
bool have_own = false;
constexpr WORD bright_white_on_light_red = 0xCF;

ways_out the_ways;

// Ctrl-C, Ctrl-Break, closing the window, logging off: on a thread of
// the system's. A change of the file half way is finished first; then the
// colours go back, and the default handler ends the program.
// While a batch is typed or input is waited for, the program is told
// instead and ends itself once what was typed whole is in: its read is
// cancelled (a pipe's is not ended by Ctrl-C) until it notices, and this
// thread then waits for the end. Closing the window gives it 5 seconds.
// A wait for a file another program holds is given up instead, and the
// waiting thread ends the program, even within a change (the journal
// rolls that back at the next start).
BOOL WINAPI on_control(DWORD type) {
  if (give_up_busy_wait()) Sleep(INFINITE);
  wait_while_held();
  if (deferring > 0 && InterlockedCompareExchange(&pending, type + 1, 0) == 0) {
    while (noticed == 0) {
      if (main_thread) CancelSynchronousIo(main_thread);
      Sleep(20);
    }
    Sleep(INFINITE);
  }
  the_ways.ending();
  remove_unfinished_file();
  return FALSE;
}

}  // namespace

std::int64_t read_some(int fd, char* buf, std::size_t n) {
  if (fd == standard_input) {
    interrupts_deferred keep;
    std::int64_t r = pending != 0 ? read_interrupted : the_input.read(buf, n);
    if (pending != 0) {
      InterlockedExchange(&noticed, 1);
      return read_interrupted;
    }
    return r;
  }
  DWORD got = 0;
  if (!ReadFile(handle_of(fd), buf, static_cast<DWORD>(n), &got, nullptr))
    return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
  return static_cast<std::int64_t>(got);
}

bool write_all(int fd, const char* p, std::size_t n) {
  HANDLE h = handle_of(fd);
  if (is_console(h))
    return write_console(h, fd == standard_error ? err_carry : out_carry, p, n,
                         fd == standard_output && stdout_gbk);
  return write_file(h, p, n);
}

// No signal handlers on Windows; the control handler may write from its
// thread, which this does without the carry of write_all.
void write_raw(const char* p, std::size_t n) {
  DWORD saved = GetLastError();
  HANDLE h = handle_of(standard_output);
  if (is_console(h)) {
    std::string carry;
    write_console(h, carry, p, n);
  } else {
    write_file(h, p, n);
  }
  SetLastError(saved);
}

locale_name character_locale() {
  if (output_is_console()) return {"", "UTF-8"};
  // Typed at a console, with the output elsewhere: the program takes GBK,
  // checked as GB18030 is on POSIX.
  if (is_console(handle_of(standard_input))) return {"", "GB18030"};
  return {"C", std::nullopt};
}

std::vector<std::string> arguments(int, char**) {
  std::vector<std::string> args;
  int n = 0;
  wchar_t** w = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!w) return args;
  for (int i = 1; i < n; ++i) {
    int len = static_cast<int>(wcslen(w[i]));
    int u = WideCharToMultiByte(CP_UTF8, 0, w[i], len, nullptr, 0, nullptr,
                                nullptr);
    std::string utf8(u > 0 ? u : 0, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w[i], len, utf8.data(), u, nullptr,
                        nullptr);
    args.push_back(std::move(utf8));
  }
  LocalFree(w);
  return args;
}

bool takes_colour() { return output_is_console(); }

bool at_terminal() { return output_is_console(); }

bool output_may_wait() {
  // A console waits while text is being selected in it; NUL is a
  // character device that is no console.
  HANDLE h = handle_of(standard_output);
  DWORD type = GetFileType(h);
  return !(type == FILE_TYPE_DISK ||
           (type == FILE_TYPE_CHAR && !output_is_console()));
}

void output_is_gbk() { stdout_gbk = true; }

std::size_t processes_on_console() {
  if (!output_is_console() || !is_console(handle_of(standard_input))) return 0;
  // Room for a few: only whether there is more than one counts.
  DWORD ids[4];
  return GetConsoleProcessList(ids, 4);
}

bool edits_lines(int, const std::optional<std::string>&) { return false; }

std::int64_t read_line(const std::string&, std::string&) { return -1; }

std::size_t drop_typed_ahead() { return 0; }

std::optional<window_size> window() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!is_console(handle_of(standard_input)) || !output_is_console() ||
      !GetConsoleScreenBufferInfo(handle_of(standard_output), &info))
    return std::nullopt;
  int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  int cols = info.srWindow.Right - info.srWindow.Left + 1;
  if (rows <= 0 || cols <= 0) return std::nullopt;
  return window_size{rows, cols};
}

std::int64_t read_key() {
  HANDLE h = handle_of(standard_input);
  interrupts_deferred keep;
  for (;;) {
    // Waits a little at a time, so that Ctrl-C, which the control
    // handler takes, ends the wait.
    if (pending != 0) {
      InterlockedExchange(&noticed, 1);
      return read_interrupted;
    }
    if (WaitForSingleObject(h, 50) != WAIT_OBJECT_0) continue;
    INPUT_RECORD in;
    DWORD got = 0;
    if (!ReadConsoleInputW(h, &in, 1, &got)) return -1;
    if (got == 0 || in.EventType != KEY_EVENT || !in.Event.KeyEvent.bKeyDown)
      continue;
    wchar_t c = in.Event.KeyEvent.uChar.UnicodeChar;
    if (c == L'\r') return '\n';
    if (c != 0) return c < 0x80 ? c : 0x80;
  }
}

interrupts_deferred::interrupts_deferred() { InterlockedIncrement(&deferring); }
interrupts_deferred::~interrupts_deferred() {
  InterlockedDecrement(&deferring);
}

bool interrupt_pending() {
  if (pending == 0) return false;
  InterlockedExchange(&noticed, 1);
  return true;
}

// The status the system's own handler ends a program with on a control.
void end_by_interrupt() { ExitProcess(0xC000013A); }

void paint(bool clear) {
  HANDLE h = handle_of(standard_output);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(h, &info)) return;
  if (!have_own) {
    own_attributes = info.wAttributes;
    have_own = true;
  }
  SetConsoleTextAttribute(h, bright_white_on_light_red);
  if (!clear) return;
  // The whole buffer in the new colours, the cursor at the top.
  DWORD cells = static_cast<DWORD>(info.dwSize.X) * info.dwSize.Y, done = 0;
  COORD top{0, 0};
  FillConsoleOutputCharacterW(h, L' ', cells, top, &done);
  FillConsoleOutputAttribute(h, bright_white_on_light_red, cells, top, &done);
  SetConsoleCursorPosition(h, top);
}

void unpaint() {
  if (have_own)
    SetConsoleTextAttribute(handle_of(standard_output), own_attributes);
}

void prepare(const ways_out& w) {
  the_ways = w;
  // Nothing is read or written through the C library's streams, but
  // should anything be, "\n" stays one byte and 0x1A is a byte.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(),
                  &main_thread, 0, FALSE, DUPLICATE_SAME_ACCESS);
  SetConsoleCtrlHandler(on_control, TRUE);
}

}  // namespace emp::term

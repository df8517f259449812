// Line editing at a terminal, with libedit: Backspace erases a whole
// character on the screen as in the line (two columns for a Chinese one),
// the cursor keys, Home, End, Delete, word motion and Ctrl-U move and
// erase, Up and Down recall the lines typed earlier in this run. History
// lives in memory only: the lines hold wages.
//
// The editor always works in wide characters of an installed UTF-8
// locale, whatever the terminal's character set and whether a locale of it
// is installed: the terminal's bytes are decoded here as they are read,
// and the editor's output gathers in a stream in memory, converted back and
// written out before each read and once the line is read. A
// prompt or a line the editor's locale could not decode would crash it.
#include <histedit.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>

#include "os/posix/input.h"
#include "os/posix/keys.h"
#include "os/posix/wide_text.h"
#include "os/terminal.h"

namespace emp::term {
namespace {

struct editor {
  EditLine* el = nullptr;
  HistoryW* history = nullptr;
  FILE* out = nullptr;      // the editor's output, in UTF-8
  char* out_buf = nullptr;  // what out holds, when it is in memory
  std::size_t out_len = 0;
  bool failed = false;  // the editor cannot be had: plain reads
  wide_text text;       // the terminal's bytes and the editor's characters
  std::wstring prompt;
  std::string typed;  // bytes read and not yet given to the editor
  key_filter keys;
  std::int64_t last = 0;  // why the last read of a character gave none
};

editor the_editor;

bool is_utf8() { return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0; }

// Sets the character locale to a UTF-8 one, the editor's: false when the
// system has none.
bool use_utf8() {
  if (is_utf8()) return true;
  for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8", "en_US.utf8"})
    if (std::setlocale(LC_CTYPE, name) && is_utf8()) return true;
  return false;
}

// Writes out what the editor wrote, in the terminal's set.
void write_out() {
  editor& ed = the_editor;
  std::fflush(ed.out);
  if (ed.out == stdout) return;
  std::string shown;
  ed.text.from_utf8(std::string_view(ed.out_buf, ed.out_len), shown);
  // The stream's buffer is written again from its start.
  std::fseek(ed.out, 0, SEEK_SET);
  write_all(STDOUT_FILENO, shown.data(), shown.size());
}

wchar_t* prompt_of(EditLine*) { return the_editor.prompt.data(); }

// After a change of the window's size: the cursor goes back to where the
// terminal's own reflow put the prompt's start, what follows is cleared,
// and the editor, told the new size, draws prompt and line again there.
void redraw_resized(EditLine* el) {
  winsize ws{};
  const char* term = std::getenv("TERM");
  bool moves = term && *term && std::strcmp(term, "dumb") != 0;
  if (moves && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) {
    const LineInfoW* li = el_wline(el);
    int cols = wcswidth(the_editor.prompt.c_str(), the_editor.prompt.size());
    if (li && li->cursor > li->buffer)
      cols += wcswidth(li->buffer,
                       static_cast<std::size_t>(li->cursor - li->buffer));
    std::string back = "\r";
    if (int up = cols > 0 ? cols / ws.ws_col : 0; up > 0)
      back += "\x1b[" + std::to_string(up) + "A";
    back += "\x1b[J";
    write_out();
    write_all(STDOUT_FILENO, back.data(), back.size());
  }
  el_resize(el);
  el_set(el, EL_REFRESH);
}

// Reads one character for the editor, from the terminal's bytes. An
// escape sequence the editor has no binding for is dropped whole, so that
// no byte of it lands in the line. A signal that ends the program ends the
// line, the terminal back in the shell's modes once el_wgets returns.
int read_char(EditLine* el, wchar_t* wc) {
  editor& ed = the_editor;
  for (;;) {
    if (ed.keys.ready()) {
      *wc = ed.keys.next();
      return 1;
    }
    if (!ed.typed.empty()) {
      std::size_t k = ed.text.decode_one(ed.typed, *wc);
      if (k > 0) {
        ed.typed.erase(0, k);
        if (ed.keys.take(*wc)) continue;
        return 1;
      }
    }
    write_out();
    char c;
    std::int64_t r = read_waiting(STDIN_FILENO, &c, 1, true);
    if (r == woken) {
      el_set(el, EL_REFRESH);
      continue;
    }
    if (r == resized) {
      redraw_resized(el);
      continue;
    }
    if (r <= 0) {
      ed.last = r;
      if (r == read_interrupted) errno = EINTR;
      return r == 0 ? 0 : -1;
    }
    ed.typed.push_back(c);
  }
}

unsigned char nothing(EditLine*, int) { return CC_NORM; }

bool start(const std::optional<std::string>& codeset) {
  editor& ed = the_editor;
  // The C/POSIX locale and no character set at all: the terminal is GBK.
  std::string terminal = codeset ? *codeset : "GBK";
  if (!use_utf8() || !ed.text.open(terminal)) return false;
  ed.out =
      terminal == "UTF-8" ? stdout : open_memstream(&ed.out_buf, &ed.out_len);
  if (!ed.out) return false;
  ed.el = el_init_fd("emp", stdin, ed.out, stderr, STDIN_FILENO, STDOUT_FILENO,
                     STDERR_FILENO);
  ed.history = history_winit();
  if (!ed.el || !ed.history) return false;
  HistEventW ev;
  history_w(ed.history, &ev, H_SETSIZE, 200);
  el_set(ed.el, EL_EDITOR, "emacs");
  // The program's own handlers take the signals: the editor's would end
  // it with the terminal in its modes.
  el_set(ed.el, EL_SIGNAL, 0);
  el_wset(ed.el, EL_HIST, history_w, ed.history);
  el_wset(ed.el, EL_PROMPT, prompt_of);
  el_set(ed.el, EL_GETCFN, read_char);
  el_wset(ed.el, EL_ADDFN, L"emp-nothing", L"does nothing", nothing);
  for (const key_binding& b : key_bindings())
    el_wset(ed.el, EL_BIND, b.keys, b.function, nullptr);
  return true;
}

}  // namespace

bool edits_lines(int in_fd, const std::optional<std::string>& codeset) {
  if (in_fd != STDIN_FILENO || !isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
    return false;
  if (!start(codeset)) the_editor.failed = true;
  return true;
}

std::size_t drop_typed_ahead() {
  editor& ed = the_editor;
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return 0;
  std::string waiting = ed.typed;
  ed.typed.clear();
  ed.keys = key_filter{};
  termios shell;
  if (::tcgetattr(STDIN_FILENO, &shell) == 0) {
    // Without the terminal's line: a line still being typed can be read,
    // and no read waits.
    termios now = shell;
    now.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    now.c_cc[VMIN] = 0;
    now.c_cc[VTIME] = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &now);
    char buf[4096];
    for (ssize_t r; (r = ::read(STDIN_FILENO, buf, sizeof buf)) > 0;)
      waiting.append(buf, static_cast<std::size_t>(r));
    ::tcsetattr(STDIN_FILENO, TCSANOW, &shell);
  }
  std::size_t lines = 0;
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    if (waiting[i] == '\r' && i + 1 < waiting.size() && waiting[i + 1] == '\n')
      ++i;
    if (waiting[i] == '\r' || waiting[i] == '\n') ++lines;
  }
  if (!waiting.empty() && waiting.back() != '\n' && waiting.back() != '\r')
    ++lines;
  return lines;
}

std::int64_t read_line(const std::string& prompt, std::string& line) {
  editor& ed = the_editor;
  if (ed.failed) {
    // No editor to be had: the prompt, and the terminal's own line.
    write_all(STDOUT_FILENO, prompt.data(), prompt.size());
    char buf[4096];
    std::int64_t r = read_some(STDIN_FILENO, buf, sizeof buf);
    if (r > 0) line.append(buf, static_cast<std::size_t>(r));
    return r;
  }
  ed.prompt = ed.text.to_wide(prompt);
  ed.last = 0;
  if (::tcgetattr(STDIN_FILENO, &the_editing_tty.shell) == 0)
    the_editing_tty.active = 1;
  int count = 0;
  const wchar_t* got = el_wgets(ed.el, &count);
  write_out();
  the_editing_tty.active = 0;
  if (!got || count <= 0) return ed.last;
  std::wstring wide(got, static_cast<std::size_t>(count));
  if (wide.back() != L'\n') wide.push_back(L'\n');
  if (wide.find_first_not_of(L" \t\n") != std::wstring::npos) {
    HistEventW ev;
    history_w(ed.history, &ev, H_ENTER,
              wide.substr(0, wide.size() - 1).c_str());
  }
  std::string typed;
  for (wchar_t wc : wide) typed += ed.text.to_terminal(wc);
  line += typed;
  return static_cast<std::int64_t>(typed.size());
}

}  // namespace emp::term

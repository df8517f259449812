// Line editing at a terminal, with libedit: Backspace erases a whole
// character on the screen as in the line (two columns for a Chinese one),
// the cursor keys, Home, End and Ctrl-U move and erase, Up and Down recall
// the lines typed earlier in this run. History lives in memory only: the
// lines hold wages.
#include <histedit.h>
#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "os/posix/input.h"
#include "os/terminal.h"

namespace emp::term {
namespace {

struct editor {
  EditLine* el = nullptr;
  History* history = nullptr;
  std::string prompt;
  std::int64_t last = 0;  // why the last read of a character gave none
};

editor the_editor;

char* prompt_of(EditLine*) { return the_editor.prompt.data(); }

// Reads one character for the editor, in the locale's character set. A
// signal that ends the program ends the line, the terminal back in the
// shell's modes once el_gets returns.
int read_char(EditLine* el, wchar_t* wc) {
  std::mbstate_t state{};
  for (;;) {
    char c;
    std::int64_t r = read_waiting(STDIN_FILENO, &c, 1, true);
    if (r == woken) {
      el_set(el, EL_REFRESH);
      continue;
    }
    if (r <= 0) {
      the_editor.last = r;
      if (r == interrupted) errno = EINTR;
      return r == 0 ? 0 : -1;
    }
    std::size_t k = std::mbrtowc(wc, &c, 1, &state);
    if (k == static_cast<std::size_t>(-2)) continue;
    // A byte that is no character of the locale's: the replacement
    // character, which GBK lacks, so that the line is refused.
    if (k == static_cast<std::size_t>(-1)) *wc = L'\xFFFD';
    return 1;
  }
}

// Sets the character locale to one of codeset when the one named is not
// installed: the editor counts characters and columns by it.
void use_codeset(const std::string& codeset) {
  if (codeset == nl_langinfo(CODESET)) return;
  std::string was = std::setlocale(LC_CTYPE, nullptr);
  for (const std::string& name : {"C." + codeset, std::string("C.utf8"),
                                  "zh_CN." + codeset, "en_US." + codeset}) {
    if (std::setlocale(LC_CTYPE, name.c_str()) &&
        codeset == nl_langinfo(CODESET))
      return;
  }
  std::setlocale(LC_CTYPE, was.c_str());
}

bool start() {
  editor& ed = the_editor;
  ed.el = el_init("emp", stdin, stdout, stderr);
  ed.history = history_init();
  if (!ed.el || !ed.history) return false;
  HistEvent ev;
  history(ed.history, &ev, H_SETSIZE, 200);
  el_set(ed.el, EL_EDITOR, "emacs");
  // The program's own handlers take the signals: the editor's would end
  // it with the terminal in its modes.
  el_set(ed.el, EL_SIGNAL, 0);
  el_set(ed.el, EL_HIST, history, ed.history);
  el_set(ed.el, EL_PROMPT, prompt_of);
  el_set(ed.el, EL_GETCFN, read_char);
  return true;
}

}  // namespace

bool edits_lines(int in_fd, const std::optional<std::string>& codeset) {
  if (in_fd != STDIN_FILENO || !isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
    return false;
  if (codeset) use_codeset(*codeset);
  return true;
}

std::int64_t read_line(const std::string& prompt, std::string& line) {
  editor& ed = the_editor;
  if (!ed.el && !start()) {
    // No editor to be had: the prompt, and the terminal's own line.
    write_all(STDOUT_FILENO, prompt.data(), prompt.size());
    char buf[4096];
    std::int64_t r = read_some(STDIN_FILENO, buf, sizeof buf);
    if (r > 0) line.append(buf, static_cast<std::size_t>(r));
    return r;
  }
  ed.prompt = prompt;
  ed.last = 0;
  if (::tcgetattr(STDIN_FILENO, &the_editing_tty.shell) == 0)
    the_editing_tty.active = 1;
  int count = 0;
  const char* got = el_gets(ed.el, &count);
  the_editing_tty.active = 0;
  if (!got || count <= 0) return ed.last;
  std::string typed(got, static_cast<std::size_t>(count));
  if (typed.back() != '\n') typed.push_back('\n');
  if (typed.find_first_not_of(" \t\n") != std::string::npos) {
    HistEvent ev;
    history(ed.history, &ev, H_ENTER,
            typed.substr(0, typed.size() - 1).c_str());
  }
  line += typed;
  return static_cast<std::int64_t>(typed.size());
}

}  // namespace emp::term

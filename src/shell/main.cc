// The program's entry: finds the terminal's character set, sets up the
// signals, and runs one session, whose end is the exit status.
#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>

#include "console/charset.h"
#include "console/colour.h"
#include "shell/args.h"
#include "shell/session.h"

namespace {

void on_fatal(int sig) {
  emp::end_colour();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// The signals that end the program. Each handled signal, these and the
// stop and continue, runs its handler with all of them held.
constexpr int fatal_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void handle(int sig, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  for (int s : fatal_signals) sigaddset(&sa.sa_mask, s);
  sigaddset(&sa.sa_mask, SIGTSTP);
  sigaddset(&sa.sa_mask, SIGCONT);
  sigaction(sig, &sa, nullptr);
}

// Ctrl-Z: the shell gets the terminal's own colours back, then the
// process stops as it would by default; once continued, the handler is put
// back and the colours too (on_continue does it as well). A process that
// cannot stop (no shell with job control above it) goes on at once, and
// gets its colours back the same way.
void on_stop(int sig) {
  int saved = errno;
  emp::pause_colour();
  std::signal(sig, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  std::raise(sig);
  handle(sig, on_stop);
  emp::resume_colour();
  errno = saved;
}

void on_continue(int) { emp::resume_colour(); }

// The locale in effect for characters, as the C library picks it: LC_ALL,
// else LC_CTYPE, else LANG; an empty one counts as unset.
std::string ctype_name() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(name);
    if (v && *v) return v;
  }
  return "";
}

// The terminal's character set, or nullopt when GBK passes as it is.
std::optional<std::string> terminal_codeset() {
  bool set = std::setlocale(LC_ALL, "") != nullptr;
  // Numbers print the same in every locale: "2000.0", never "2000,0".
  std::setlocale(LC_NUMERIC, "C");
  if (!set) {
    // A locale that is named but not installed (common on small systems)
    // still says what the terminal's character set is.
    std::string name = ctype_name();
    auto codeset = emp::codeset_of_locale(name);
    if (!codeset || emp::passes_gbk(*codeset, name)) return std::nullopt;
    return codeset;
  }
  const char* ctype = std::setlocale(LC_CTYPE, nullptr);
  std::string codeset = nl_langinfo(CODESET);
  if (emp::passes_gbk(codeset, ctype ? ctype : "C")) return std::nullopt;
  return codeset;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> codeset = terminal_codeset();
  if (auto status = emp::answer_args(argc, argv, codeset)) return *status;

  for (int sig : fatal_signals) handle(sig, on_fatal);
  handle(SIGTSTP, on_stop);
  handle(SIGCONT, on_continue);
  // A closed output pipe must not kill the program in the middle of a write,
  // nor a file-size limit (ulimit -f): both make the write fail instead,
  // which cuts a batch back and says so.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);

  return emp::session(STDIN_FILENO, STDOUT_FILENO, std::move(codeset));
}

// The program's entry: finds the terminal's character set, sets up the
// signals, and runs one session, whose end is the exit status.
#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <optional>
#include <string>

#include "console/charset.h"
#include "console/colour.h"
#include "shell/args.h"
#include "shell/session.h"
#include "store/data_file.h"

namespace {

void on_fatal(int sig) {
  emp::end_colour();
  emp::remove_pending_on_signal();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// The terminal's character set, or nullopt when GBK passes as it is.
std::optional<std::string> terminal_codeset() {
  std::setlocale(LC_ALL, "");
  // Numbers print the same in every locale: "2000.0", never "2000,0".
  std::setlocale(LC_NUMERIC, "C");
  const char* ctype = std::setlocale(LC_CTYPE, nullptr);
  std::string codeset = nl_langinfo(CODESET);
  if (emp::passes_gbk(codeset, ctype ? ctype : "C")) return std::nullopt;
  return codeset;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> codeset = terminal_codeset();
  if (auto status = emp::answer_args(argc, argv, codeset)) return *status;

  struct sigaction sa {};
  sa.sa_handler = on_fatal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
  // A closed output pipe must not kill the program in the middle of a save.
  std::signal(SIGPIPE, SIG_IGN);

  return emp::session(STDIN_FILENO, STDOUT_FILENO, std::move(codeset));
}

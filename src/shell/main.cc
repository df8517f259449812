// The program's entry: finds the terminal's character set, answers --help,
// --version and a bad command line, sets up the terminal's colours to be
// restored on every way out, then runs the menu or the mode asked for and
// returns its exit status, after an error in a window of its own only once
// the clerk has read the message.
#include <optional>
#include <string>
#include <vector>

#include "console/charset.h"
#include "console/colour.h"
#include "os/terminal.h"
#include "shell/args.h"
#include "shell/session.h"
#include "store/data_path.h"

namespace {

// The terminal's character set, or nullopt when GBK passes as it is.
std::optional<std::string> terminal_codeset() {
  emp::term::locale_name l = emp::term::character_locale();
  std::optional<std::string> codeset =
      l.codeset ? l.codeset : emp::codeset_of_locale(l.name);
  if (!codeset || emp::passes_gbk(*codeset, l.name)) return std::nullopt;
  return codeset;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> codeset = terminal_codeset();
  const std::vector<std::string> args = emp::term::arguments(argc, argv);
  emp::asked a = emp::read_args(args);
  if (auto status = emp::answer_args(a, codeset))
    return emp::closing(*status, codeset);

  emp::term::prepare({emp::end_colour, emp::pause_colour, emp::resume_colour});
  if (a.what != emp::request::menu)
    return emp::closing(emp::run_mode(a, codeset), codeset);
  emp::data_path = a.data;
  return emp::closing(emp::session(emp::term::standard_input,
                                   emp::term::standard_output, codeset),
                      codeset);
}

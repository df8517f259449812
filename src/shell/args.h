// The command line: what its arguments ask for, and the answers that end
// the program before the menu (the usage text, the version, a refusal).
// The program takes no operands; its work is the dialogue on emp.txt.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace emp {

enum class request { menu, help, version, bad };

struct asked {
  request what = request::menu;
  std::string_view arg;  // the argument refused, when what is bad
};

// -h/--help and -V/--version; a lone "--" ends the options and asks for
// the menu. Any other argument, or any after "--", is refused: the first
// such one is named. With no refusal, the first option decides.
asked read_args(const std::vector<std::string>& args);

// Answers what the command line asks for, in the terminal's character set
// codeset (nullopt when GBK passes as it is): the usage text or the
// version on standard output, a refusal on standard error. Returns the
// exit status, or nullopt when the menu is to run.
std::optional<int> answer_args(const std::vector<std::string>& args,
                               const std::optional<std::string>& codeset);

}  // namespace emp

// The command line: what its arguments ask for, and the answers that end
// the program before any work: the usage text, the version, a refusal.
// Besides the menu there are three modes (ops/modes.h); -f names another
// data file for all of them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ops/modes.h"

namespace emp {

enum class request { menu, help, version, export_csv, import_csv, check, bad };

// Why a command line is refused.
enum class refused {
  unknown,       // an argument that is no option of the program
  needs_value,   // an option without the value it takes
  two_modes,     // two of --export, --import and --check
  bad_encoding,  // an --encoding that is neither utf-8 nor gbk
  no_csv,        // --encoding without --export or --import
  no_import,     // --allow-duplicates without --import
};

// What read_args found. arg and other point into the arguments given to
// read_args, which must outlive them.
struct asked {
  request what = request::menu;
  std::string data = "emp.txt";  // the data file, -f/--file
  std::string csv = "-";         // the CSV file of --export or --import
  csv_encoding encoding = csv_encoding::utf8;
  bool encoding_given = false;    // --encoding
  bool allow_duplicates = false;  // --allow-duplicates
  // When what is bad: why, the argument refused and, for two_modes, the
  // mode asked for first.
  refused why = refused::unknown;
  std::string_view arg;
  std::string_view other;
};

// Reads -h/--help, -V/--version, -f/--file PATH, --export [FILE],
// --import FILE, --check, --encoding=utf-8|gbk and --allow-duplicates. An
// option's value may follow it as the next argument or after "="
// (--file=PATH). The program takes no operands: the first argument that is
// no option, or that follows a lone "--", is refused. --help or --version,
// whichever comes first, is answered instead of any mode asked for.
asked read_args(const std::vector<std::string>& args);

// Answers --help and --version on standard output, and a refusal on
// standard error, in the terminal's character set codeset (nullopt when
// GBK passes as it is). Returns the exit status (1 when standard output
// cannot be written, 2 for a refusal), or nullopt when the menu or a mode
// is to run.
std::optional<int> answer_args(const asked& a,
                               const std::optional<std::string>& codeset);

}  // namespace emp

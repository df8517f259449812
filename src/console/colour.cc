#include "console/colour.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

namespace emp {
namespace {

constexpr char paint[] = "\x1b[97;101m\x1b[2J\x1b[H";
constexpr char unpaint[] = "\x1b[0m";
volatile sig_atomic_t painted = 0;

void write_raw(const char* s, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(STDOUT_FILENO, s, n);
    if (w <= 0) return;
    s += w;
    n -= static_cast<std::size_t>(w);
  }
}

bool takes_colour() {
  if (!isatty(STDOUT_FILENO)) return false;
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0)
    return false;
  const char* no = std::getenv("NO_COLOR");
  return no == nullptr || *no == '\0';
}

}  // namespace

void start_colour() {
  if (!takes_colour()) return;
  write_raw(paint, sizeof paint - 1);
  painted = 1;
}

void end_colour() {
  if (!painted) return;
  write_raw(unpaint, sizeof unpaint - 1);
  painted = 0;
}

}  // namespace emp

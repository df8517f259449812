#include "console/colour.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace emp {
namespace {

constexpr char colour[] = "\x1b[97;101m";
constexpr char clear[] = "\x1b[2J\x1b[H";
constexpr char unpaint[] = "\x1b[0m";
volatile sig_atomic_t wanted = 0;   // the program has its colours
volatile sig_atomic_t painted = 0;  // and they are on the terminal now

// Only async-signal-safe calls: poll too, for an output left non-blocking.
void write_raw(const char* s, std::size_t n) {
  int saved = errno;
  while (n > 0) {
    ssize_t w = ::write(STDOUT_FILENO, s, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{STDOUT_FILENO, POLLOUT, 0};
      ::poll(&p, 1, -1);
      continue;
    }
    if (w <= 0) break;
    s += w;
    n -= static_cast<std::size_t>(w);
  }
  errno = saved;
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
  write_raw(colour, sizeof colour - 1);
  write_raw(clear, sizeof clear - 1);
  wanted = 1;
  painted = 1;
}

void end_colour() {
  wanted = 0;
  pause_colour();
}

void pause_colour() {
  if (!painted) return;
  write_raw(unpaint, sizeof unpaint - 1);
  painted = 0;
}

void resume_colour() {
  if (!wanted || painted) return;
  write_raw(colour, sizeof colour - 1);
  painted = 1;
}

}  // namespace emp

#include "console/colour.h"

#include <csignal>
#include <cstdlib>

#include "os/terminal.h"

namespace emp {
namespace {

volatile sig_atomic_t wanted = 0;   // the program has its colours
volatile sig_atomic_t painted = 0;  // and they are on the terminal now

bool takes_colour() {
  if (!term::takes_colour()) return false;
  const char* no = std::getenv("NO_COLOR");
  return no == nullptr || *no == '\0';
}

}  // namespace

void start_colour() {
  if (!takes_colour()) return;
  term::paint(true);
  wanted = 1;
  painted = 1;
}

void end_colour() {
  wanted = 0;
  pause_colour();
}

void pause_colour() {
  if (!painted) return;
  term::unpaint();
  painted = 0;
}

void resume_colour() {
  if (!wanted || painted) return;
  term::paint(false);
  painted = 1;
}

}  // namespace emp

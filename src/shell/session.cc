#include "shell/session.h"

#include "console/colour.h"
#include "console/console.h"
#include "shell/menu.h"
#include "shell/stop.h"

namespace emp {

int session(int in_fd, int out_fd, std::optional<std::string> codeset) {
  start_console(in_fd, out_fd, std::move(codeset));
  start_colour();
  int status = 0;
  try {
    menu();
  } catch (const stop& s) {
    status = s.status;
  } catch (const end_of_input&) {
    // The shell's prompt then starts on a line of its own.
    put("\n");
  }
  con().flush(true);
  end_colour();
  return status;
}

}  // namespace emp

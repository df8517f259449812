#include "shell/session.h"

#include <new>

#include "console/colour.h"
#include "console/console.h"
#include "ops/stop.h"
#include "os/terminal.h"
#include "shell/menu.h"
#include "store/table.h"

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
  } catch (const interrupted&) {
    // What was typed whole is in the file; the program ends as the signal
    // would have ended it, with the terminal's colours back.
    con().flush(true);
    end_colour();
    term::end_by_interrupt();
  } catch (const std::bad_alloc&) {
    // Every operation works in bounded memory, so the system itself ran
    // out. Each file was closed on the way here, unchanged or written.
    con().put_last("内存不足\n");
    status = 1;
  }
  con().flush(true);
  end_colour();
  return status;
}

int run_mode(const asked& a, std::optional<std::string> codeset) {
  start_console(term::standard_input, term::standard_output,
                std::move(codeset));
  data_path = a.data;
  int status = 1;
  try {
    switch (a.what) {
      case request::export_csv: status = export_csv(a.csv, a.encoding); break;
      case request::import_csv:
        status = import_csv(a.csv, {.encoding = a.encoding,
                                    .encoding_given = a.encoding_given,
                                    .allow_duplicates = a.allow_duplicates});
        break;
      case request::check: status = check_file(); break;
      default: break;
    }
  } catch (const interrupted&) {
    con().flush(true);
    term::end_by_interrupt();
  } catch (const std::bad_alloc&) {
    con().put_last("内存不足\n");
    status = 1;
  }
  con().flush(true);
  return status;
}

}  // namespace emp

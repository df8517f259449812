#include "shell/session.h"

#include <new>

#include "console/colour.h"
#include "console/console.h"
#include "ops/program_exit.h"
#include "os/file.h"
#include "os/terminal.h"
#include "shell/menu.h"
#include "store/data_path.h"

namespace emp {
namespace {

constexpr std::string_view busy =
    "%s正被其他程序使用，等它关闭后继续（按Ctrl-C放弃）\n";
constexpr std::string_view abandoned = "已放弃等待，这次的改动没有写入%s\n";

// While another program holds the data file, the dialogue says so once
// and goes on when the file is free; Ctrl-C gives the wait up.
void menu_waits(const std::string& path) {
  putf(busy, {path_text(path)});
  con().flush();
}
void menu_gives_up(const std::string& path) {
  putf(abandoned, {path_text(path)});
  con().flush(true);
  end_colour();
}

// A mode's standard output may be its CSV: it says so on standard error.
void mode_waits(const std::string& path) {
  put_error("emp: " + std::string(busy), {path_text(path)});
}
void mode_gives_up(const std::string& path) {
  con().flush(true);
  put_error("emp: " + std::string(abandoned), {path_text(path)});
}

}  // namespace

int session(int in_fd, int out_fd, std::optional<std::string> codeset) {
  start_console(in_fd, out_fd, std::move(codeset));
  start_colour();
  on_busy({menu_waits, menu_gives_up});
  int status = 0;
  try {
    menu();
  } catch (const program_exit& s) {
    status = s.status;
  } catch (const end_of_input&) {
    // The shell's prompt then starts on a line of its own.
    put("\n");
  } catch (const ending_signal&) {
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
  on_busy({mode_waits, mode_gives_up});
  // A GBK CSV on standard output is GBK at a console too, so that it reads
  // right there.
  if (a.what == request::export_csv && a.csv == "-" &&
      a.encoding == csv_encoding::gbk)
    term::output_is_gbk();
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
  } catch (const ending_signal&) {
    con().flush(true);
    term::end_by_interrupt();
  } catch (const std::bad_alloc&) {
    con().put_last("内存不足\n");
    status = 1;
  }
  con().flush(true);
  return status;
}

bool keeps_window_open(int status, std::size_t processes) {
  return status != 0 && processes == 1;
}

int closing(int status, const std::optional<std::string>& codeset) {
  if (!keeps_window_open(status, term::processes_on_console())) return status;
  console c(term::standard_input, term::standard_output, codeset);
  c.put("\n按回车键关闭窗口");
  c.flush();
  // Ctrl-C here closes the window as it would have at once.
  try {
    c.drop_line();
  } catch (const ending_signal&) {
    term::end_by_interrupt();
  }
  return status;
}

}  // namespace emp

// Choices 1 and 7: entering employees and appending them to the data file.
#include <cstdint>

#include "console/ask.h"
#include "console/console.h"
#include "ops/common.h"
#include "ops/fields.h"
#include "ops/ops.h"
#include "ops/program_exit.h"
#include "os/terminal.h"
#include "store/appender.h"
#include "store/data_path.h"

namespace emp {
namespace {

constexpr row_format nth = "第%d个职工:\n";

constexpr row_format kept = "\n已保存已输入的%d名职工\n";

// Reads k employees and appends them to f in one go after the last is
// typed. The file is not touched until then, so other copies can work on
// it meanwhile. When input ends or a signal comes, the employees typed
// whole so far are still appended; one half typed is not.
void append_batch(data_file f, std::int32_t k) {
  appender batch(std::move(f));
  // A signal during the batch does not end the program at once: the next
  // read throws ending_signal instead, so the batch is appended first.
  term::interrupts_deferred keep;
  std::int32_t typed = 0;
  try {
    for (; typed < k; ++typed) {
      put_row<nth>(typed + 1);
      read_employee(newemp, true);
      batch.add(newemp);
    }
  } catch (const end_of_input&) {
    if (!batch.commit()) put(read_write_error);
    throw;
  } catch (const ending_signal&) {
    if (!batch.commit())
      put(read_write_error);
    else if (typed > 0 && term::at_terminal())
      put_row<kept>(typed);
    throw;
  }
  if (!batch.commit()) {
    put(read_write_error);
  } else if (term::interrupt_pending() && term::at_terminal()) {
    // A signal held while the batch went in: the clerk learns it is in
    // before the program ends by it, at the next read.
    put_row<kept>(typed);
  }
}

}  // namespace

void enter() {
  recover_first();
  auto f = data_file::open(data_path, data_file::mode::append);
  // A file that cannot be opened for reading too is opened for appending
  // only, which never empties it.
  if (!f) f = data_file::open(data_path, data_file::mode::append_only);
  if (!f) {
    put("不能建立emp文件\n");
    throw program_exit{program_exit::failure};
  }
  std::int32_t k = ask_int("输入职工人数:");
  append_batch(std::move(*f), k);
}

void add() {
  for (;;) {
    recover_first();
    auto f = data_file::open(data_path, data_file::mode::append);
    if (!f) {
      put(cannot_open_emp);
      throw program_exit{program_exit::success};
    }
    std::int32_t k = ask_int("要追加的职工人数:");
    append_batch(std::move(*f), k);
    if (!ask_yes(go_on_or_not)) return;
  }
}

}  // namespace emp

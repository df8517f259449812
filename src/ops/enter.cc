// Choices 1 and 7: entering employees and appending them to the data file.
#include <cstdint>

#include "console/console.h"
#include "ops/common.h"
#include "ops/fields.h"
#include "ops/ops.h"
#include "ops/stop.h"
#include "os/terminal.h"
#include "store/appender.h"
#include "store/table.h"

namespace emp {
namespace {

constexpr row_format nth = "第%d个职工:\n";

constexpr row_format kept = "\n已保存已输入的%d名职工\n";

// Takes k employees and appends them to f in one go once the last is typed;
// the file is left alone until then, so other copies work meanwhile. When
// input ends, or a signal would end the program, the employees typed whole
// before it are still appended; the one half typed is not.
void append_batch(data_file f, std::int32_t k) {
  appender batch(std::move(f));
  // A signal that comes while the batch is typed waits for the next read,
  // which then gives up, so that the batch goes in before the program ends.
  term::interrupts_deferred keep;
  std::int32_t typed = 0;
  try {
    for (; typed < k; ++typed) {
      put_row<nth>(typed + 1);
      read_employee(newemp, true);
      batch.add(newemp);
    }
  } catch (const end_of_input&) {
    if (!batch.commit()) put(write_failed);
    throw;
  } catch (const interrupted&) {
    if (!batch.commit())
      put(write_failed);
    else if (typed > 0 && term::at_terminal())
      put_row<kept>(typed);
    throw;
  }
  if (!batch.commit()) put(write_failed);
}

}  // namespace

void enter() {
  recover_first();
  auto f = data_file::open(data_path, data_file::mode::append);
  // Appending alone never empties a file that could not be read.
  if (!f) f = data_file::open(data_path, data_file::mode::append_only);
  if (!f) {
    put("不能建立emp文件\n");
    throw stop{stop::failure};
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
      throw stop{stop::success};
    }
    std::int32_t k = ask_int("要追加的职工人数:");
    append_batch(std::move(*f), k);
    if (!ask_yes(go_on_or_not)) return;
  }
}

}  // namespace emp

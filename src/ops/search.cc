// Choice 2: shows the first record with a typed employee number, query
// after query.
#include "console/ask.h"
#include "console/console.h"
#include "ops/common.h"
#include "ops/ops.h"
#include "ops/program_exit.h"
#include "ops/rows.h"
#include "store/table.h"

namespace emp {
namespace {

constexpr std::string_view h3 =
    "ID     姓名   基本工资 职务工资 津贴    医疗保险  公积金  总工资\n";
constexpr row_format r3 = "%-6s %-6s %-8d %-8d %-8d %-8d %-8d %-8d\n";

}  // namespace

void search_num() {
  for (;;) {
    // A query starts only when the file can be read. The search opens it
    // again after the key is typed, to see the file as it is then.
    open_or_exit(data_file::mode::read, cannot_open_emp, program_exit::failure);
    std::string key = ask_text("要查询的职工号:", any_length, {});
    data_file f = open_or_exit(data_file::mode::read, cannot_open_emp,
                               program_exit::failure);
    employee e;
    bool found = false;
    text_key<sizeof e.num> wanted(key);
    bool read = scan_locked(f, [&](const employee& r, file_offset) {
      if (!wanted.matches(num_bytes(r))) return true;
      e = r;
      found = true;
      return false;
    });
    if (!read) exit_on_read_error();
    if (!found) {
      put("\t查无此人\n");
      return;
    }
    put(h3);
    put_employee<r3>(e);
    if (!ask_yes(go_on_or_not)) return;
  }
}

}  // namespace emp

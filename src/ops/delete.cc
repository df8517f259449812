// Choice 3: removes one record by name after confirmation, rewriting the
// whole file, pass after pass.
#include "console/console.h"
#include "ops/browse.h"
#include "ops/common.h"
#include "ops/ops.h"
#include "store/table.h"

namespace emp {
namespace {

constexpr row_format r5 =
    "\n    %-6s%-6s     %-8d     %-8d     %-8d     %-8d    %-8d    %-8d";

// Offers each record named key in turn; true when one was confirmed and
// taken out of the table.
bool delete_one(std::size_t n, const std::string& key) {
  for (std::size_t i = 0; i < n; ++i) {
    const employee& e = emp[i];
    if (!text_is(e.name, key)) continue;
    put("他的原始记录:\n");
    put(h1);
    put("\n");
    put_row<r5>(text(e.num), text(e.name), e.basic, e.post, e.allowance,
                e.medical, e.fund, e.total);
    put("\n确定删除？确定按1，不删除按0\n");
    if (read_yes()) {
      emp.erase(emp.begin() + static_cast<std::ptrdiff_t>(i));
      return true;
    }
  }
  return false;
}

}  // namespace

void dele_num() {
  for (;;) {
    std::size_t n = load_or_stop();
    put("原来的职工信息:\n");
    browse();
    put("\n");
    std::string key = ask_text("按姓名删除:\n", any_length, {});
    if (delete_one(n, key))
      --n;
    else
      put("\n查无此人!\n");
    put("\n删除后的所有职工信息:\n");
    // Rewritten even when nothing went: that also drops a torn tail.
    save_or_say(n);
    browse();
    put("\n继续删除按1，不再删除按0\n");
    if (!read_yes()) return;
  }
}

}  // namespace emp

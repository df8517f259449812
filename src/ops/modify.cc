// Choice 4: replaces the first record with a typed employee number by a
// record typed whole, in place, then lists the file.
#include "console/console.h"
#include "ops/common.h"
#include "ops/fields.h"
#include "ops/ops.h"
#include "store/table.h"

namespace emp {
namespace {

constexpr std::string_view h2 =
    "ID      姓名    基本工资  职务工资  津贴       医疗保险  公积金    "
    "总工资\n";
constexpr row_format r2a = "%-6s  %-6s  %-8d  %-8d  %-8d  %-8d  %-8d  %-8d\n";
constexpr row_format r2b = " %-6s %-6s %-8d %-8d %-8d %-8d %-8d %-8d\n";

enum class written { done, failed, changed };

// Writes the replacement over record k, which held old. Under the lock no
// other copy of this program writes, and a delete elsewhere may have put a
// new file in place or moved the record: then nothing is written.
written replace_record(data_file& f, std::size_t k, const employee& old) {
  off_t at = static_cast<off_t>(k * record_size);
  unsigned char was[record_size], now[record_size], fresh[record_size];
  encode(old, was);
  encode(newemp, fresh);
  if (!f.lock()) return written::failed;
  if (!f.still_named() ||
      f.read_at(now, record_size, at) != static_cast<long>(record_size) ||
      std::string_view(reinterpret_cast<char*>(now), record_size) !=
          std::string_view(reinterpret_cast<char*>(was), record_size))
    return written::changed;
  if (!f.write_at(fresh, record_size, at) || !f.sync()) {
    // A write that stopped half way (a full disk, a size limit) has left the
    // start of the new record over the old one: put the old bytes back.
    f.write_at(was, record_size, at);
    f.sync();
    return written::failed;
  }
  return written::done;
}

}  // namespace

void modi_num() {
  data_file f = open_or_stop(data_file::mode::update, "不能 打开emp文件\n", 1);
  std::string key = ask_text("要修改的ID:", any_length, {});
  record_reader in(f);
  employee old;
  std::size_t k = 0;
  bool found = false;
  while (in.next(old)) {
    if (text_is(old.num, key)) {
      found = true;
      break;
    }
    ++k;
  }
  if (!found) {
    putf("\t没有%s职工号的职工\n", {key});
    return;
  }
  put(h2);
  put_row<r2a>(text(old.num), text(old.name), old.basic, old.post,
               old.allowance, old.medical, old.fund, old.total);
  put(h2);
  read_employee(newemp, false);
  switch (replace_record(f, k, old)) {
    case written::done: break;
    case written::failed: put(write_failed); break;
    case written::changed: put(changed_meanwhile); break;
  }

  put(" 修改后:\n");
  put(h2);
  // The listing shows the file as it now stands under its name, through a
  // handle of its own: the old one goes and its lock with it, so that a
  // terminal slow to take the listing holds up no other copy.
  if (auto again = f.reopen()) f = std::move(*again);
  f.rewind();
  record_reader all(f);
  employee e;
  while (all.next(e))
    put_row<r2b>(text(e.num), text(e.name), e.basic, e.post, e.allowance,
                 e.medical, e.fund, e.total);
}

}  // namespace emp

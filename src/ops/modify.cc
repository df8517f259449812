// Choice 4: the clerk types an employee number, then a whole new record,
// which replaces the first record with that number in place; then the file
// is listed.
#include <optional>

#include "console/ask.h"
#include "console/console.h"
#include "ops/common.h"
#include "ops/fields.h"
#include "ops/ops.h"
#include "ops/program_exit.h"
#include "ops/rows.h"
#include "os/terminal.h"
#include "store/rewrite.h"
#include "store/snapshot.h"
#include "store/table.h"

namespace emp {
namespace {

constexpr std::string_view h2 =
    "ID      姓名    基本工资  职务工资  津贴       医疗保险  公积金    "
    "总工资\n";
constexpr row_format r2a = "%-6s  %-6s  %-8d  %-8d  %-8d  %-8d  %-8d  %-8d\n";
constexpr row_format r2b = " %-6s %-6s %-8d %-8d %-8d %-8d %-8d %-8d\n";

// Copies the first record numbered key into e and returns it as seen;
// nullopt when there is none. A failed read ends the program.
std::optional<seen> find_first(data_file& f, const std::string& key,
                               employee& e) {
  std::optional<seen> s;
  text_key<sizeof e.num> wanted(key);
  bool read = scan_locked(f, [&](const employee& r, file_offset at) {
    if (!wanted.matches(num_bytes(r))) return true;
    e = r;
    s.emplace();
    encode(r, s->bytes);
    s->at = at;
    return false;
  });
  if (!read) exit_on_read_error();
  return s;
}

}  // namespace

void modi_num() {
  // Not the other choices' cannot_open_emp: this one has a space in it.
  constexpr std::string_view cannot_open = "不能 打开emp文件\n";
  // The dialogue starts only when the file can be changed. The search
  // opens it again after the key is typed, to see the file as it is then.
  open_or_exit(data_file::mode::update, cannot_open, program_exit::failure);
  std::string key = ask_text("要修改的ID:", any_length, {});
  data_file f =
      open_or_exit(data_file::mode::update, cannot_open, program_exit::failure);
  employee old;
  auto shown = find_first(f, key, old);
  if (!shown) {
    putf("\t没有%s职工号的职工\n", {key});
    return;
  }
  put(h2);
  put_employee<r2a>(old);
  put(h2);
  // Where an open handle gets in other programs' way, the file is closed
  // while the clerk types; rewrite_record finds the record again by its
  // bytes.
  if (data_file::handles_get_in_the_way) f.close();
  read_employee(newemp, false);
  if (data_file::handles_get_in_the_way)
    f = open_or_exit(data_file::mode::update, cannot_open,
                     program_exit::failure);
  // The record shown is the first of its identical copies, so its rank is
  // 0: an earlier copy would have been shown instead.
  result r = rewrite_record(f, *shown, newemp);
  // The lock goes before anything is printed, and the listing reads a
  // snapshot of the file, so a slow terminal holds up no other copy. When
  // unlock fails, the lock goes when the file closes after the listing.
  f.unlock();
  switch (r) {
    case result::done: break;
    case result::failed: put(read_write_error); break;
    case result::gone: put(changed_meanwhile); break;
  }
  // When another program put a new file under the name, the listing shows
  // that one.
  if (!f.still_named())
    if (auto again = f.reopen()) f = std::move(*again);

  console& c = con();
  c.start_listing();
  put(" 修改后:\n");
  put(h2);
  snapshot view(f, term::output_may_wait());
  if (view.failed()) exit_on_read_error();
  record_reader all(view.file());
  employee e;
  while (all.next(e)) {
    put_employee_on<r2b>(c, e);
    if (!c.listing_goes_on()) return;
  }
  if (all.failed()) exit_on_read_error();
}

}  // namespace emp

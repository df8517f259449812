// Choice 4: replaces the first record with a typed employee number by a
// record typed whole, in place, then lists the file.
#include <optional>

#include "console/console.h"
#include "ops/common.h"
#include "ops/fields.h"
#include "ops/ops.h"
#include "ops/rows.h"
#include "ops/stop.h"
#include "store/rewrite.h"
#include "store/table.h"

namespace emp {
namespace {

constexpr std::string_view h2 =
    "ID      姓名    基本工资  职务工资  津贴       医疗保险  公积金    "
    "总工资\n";
constexpr row_format r2a = "%-6s  %-6s  %-8d  %-8d  %-8d  %-8d  %-8d  %-8d\n";
constexpr row_format r2b = " %-6s %-6s %-8d %-8d %-8d %-8d %-8d %-8d\n";

// The first record numbered key, into e.
std::optional<seen> find_first(data_file& f, const std::string& key,
                               employee& e) {
  std::optional<seen> s;
  text_key<sizeof e.num> wanted(key);
  scan_locked(f, [&](const employee& r, file_offset at) {
    if (!wanted.matches(num_bytes(r))) return true;
    e = r;
    s.emplace();
    encode(r, s->bytes);
    s->at = at;
    return false;
  });
  return s;
}

}  // namespace

void modi_num() {
  // Not the other choices' cannot_open_emp: this one has a space in it.
  constexpr std::string_view cannot_open = "不能 打开emp文件\n";
  // The dialogue starts only on a file it can change; the search is in the
  // file as it is once the key is typed.
  open_or_stop(data_file::mode::update, cannot_open, stop::failure);
  std::string key = ask_text("要修改的ID:", any_length, {});
  data_file f =
      open_or_stop(data_file::mode::update, cannot_open, stop::failure);
  employee old;
  auto shown = find_first(f, key, old);
  if (!shown) {
    putf("\t没有%s职工号的职工\n", {key});
    return;
  }
  put(h2);
  put_employee<r2a>(old);
  put(h2);
  // Where handles get in other programs' way, none stays open while the
  // clerk types: the record is found again by its bytes.
  if (data_file::handles_get_in_the_way) f.close();
  read_employee(newemp, false);
  if (data_file::handles_get_in_the_way)
    f = open_or_stop(data_file::mode::update, cannot_open, stop::failure);
  // The record shown has rank 0 among identical copies: a copy before it
  // would have been shown instead.
  result r = rewrite_record(f, *shown, newemp);
  // Nothing is printed under the lock, and the listing holds none, so that
  // a terminal slow to take it holds up no other copy. It shows the file
  // as it now stands under its name.
  // A lock that will not go goes when the file closes, after the listing.
  f.unlock();
  switch (r) {
    case result::done: break;
    case result::failed: put(write_failed); break;
    case result::gone: put(changed_meanwhile); break;
  }
  if (!f.still_named())
    if (auto again = f.reopen()) f = std::move(*again);

  put(" 修改后:\n");
  put(h2);
  record_reader all(f, true);
  employee e;
  console& c = con();
  while (all.next(e)) put_employee_on<r2b>(c, e);
}

}  // namespace emp

// Choice 4: replaces the first record with a typed employee number by a
// record typed whole, in place, then lists the file.
#include <optional>

#include "console/console.h"
#include "ops/common.h"
#include "ops/fields.h"
#include "ops/ops.h"
#include "ops/rows.h"
#include "store/rewrite.h"
#include "store/table.h"

namespace emp {
namespace {

constexpr std::string_view h2 =
    "ID      姓名    基本工资  职务工资  津贴       医疗保险  公积金    "
    "总工资\n";
constexpr row_format r2a = "%-6s  %-6s  %-8d  %-8d  %-8d  %-8d  %-8d  %-8d\n";
constexpr row_format r2b = " %-6s %-6s %-8d %-8d %-8d %-8d %-8d %-8d\n";

// The first record numbered key, under a shared lock for the scan only, so
// that it never meets another copy's delete half way through its move.
std::optional<seen> find_first(data_file& f, const std::string& key,
                               employee& e) {
  f.lock_named(true);
  record_reader in(f);
  std::optional<seen> s;
  text_key<sizeof e.num> wanted(key);
  for (file_offset at = in.offset(); in.next(e); at = in.offset()) {
    if (!wanted.matches(num_bytes(e))) continue;
    s.emplace();
    encode(e, s->bytes);
    s->at = at;
    break;
  }
  f.unlock();
  return s;
}

}  // namespace

void modi_num() {
  constexpr std::string_view cannot_open = "不能 打开emp文件\n";
  // The dialogue starts only on a file it can change; the search is in the
  // file as it is once the key is typed.
  open_or_stop(data_file::mode::update, cannot_open, 1);
  std::string key = ask_text("要修改的ID:", any_length, {});
  data_file f = open_or_stop(data_file::mode::update, cannot_open, 1);
  employee old;
  auto shown = find_first(f, key, old);
  if (!shown) {
    putf("\t没有%s职工号的职工\n", {key});
    return;
  }
  put(h2);
  put_row<r2a>(num_of(old), name_of(old), old.basic, old.post, old.allowance,
               old.medical, old.fund, old.total);
  put(h2);
  read_employee(newemp, false);
  // The record shown has rank 0 among identical copies: a copy before it
  // would have been shown instead.
  result r = rewrite_record(f, *shown, newemp);
  // Nothing is printed under the lock, and the listing holds none, so that
  // a terminal slow to take it holds up no other copy. It shows the file
  // as it now stands under its name.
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
  while (all.next(e))
    put_row_on<r2b>(c, num_of(e), name_of(e), e.basic, e.post, e.allowance,
                    e.medical, e.fund, e.total);
}

}  // namespace emp

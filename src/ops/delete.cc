// Choice 3: removes one record by name after confirmation, pass after pass.
// A pass streams from the file: the listing, then a fresh scan that offers
// each record of the name in turn, then the removal, so memory stays the
// same whatever the size of the file.
#include <optional>
#include <string>
#include <unordered_map>

#include "console/console.h"
#include "ops/browse.h"
#include "ops/common.h"
#include "ops/ops.h"
#include "ops/rows.h"
#include "ops/stop.h"
#include "store/rewrite.h"
#include "store/table.h"

namespace emp {
namespace {

constexpr row_format r5 =
    "\n    %-6s%-6s     %-8d     %-8d     %-8d     %-8d    %-8d    %-8d";

// Offers each record named key in turn, as the scan meets it; the one
// confirmed, if any. No lock is held: the clerk takes his time, and the
// record is found again when it is removed.
std::optional<seen> choose(const std::string& key) {
  data_file f =
      open_or_stop(data_file::mode::read, cannot_open_file, stop::success);
  record_reader in(f, true);
  // The offers declined so far, by their bytes: the rank of the one
  // confirmed among identical copies. Identical copies have the same name,
  // so every one before it was offered.
  std::unordered_map<std::string, std::size_t> declined;
  employee e;
  text_key<sizeof e.name> wanted(key);
  for (file_offset at = in.offset(); in.next(e); at = in.offset()) {
    if (!wanted.matches(name_bytes(e))) continue;
    put("他的原始记录:\n");
    put(h1);
    put("\n");
    put_employee<r5>(e);
    seen s;
    encode(e, s.bytes);
    s.at = at;
    std::string bytes(reinterpret_cast<const char*>(s.bytes), record_size);
    // Where handles get in other programs' way, none stays open while the
    // clerk answers: the scan goes on in the file opened again, where it
    // was; one that cannot be opened ends it.
    const bool reopen = data_file::handles_get_in_the_way;
    if (reopen) f.close();
    bool yes = ask_yes("\n确定删除？确定按1，不删除按0\n");
    if (reopen)
      if (auto again = data_file::open(data_path, data_file::mode::read))
        f = std::move(*again);
    if (yes) {
      auto it = declined.find(bytes);
      s.rank = it == declined.end() ? 0 : it->second;
      return s;
    }
    ++declined[bytes];
  }
  return std::nullopt;
}

// The end of a pass: the confirmed record goes from the file as it now is;
// with none, only a torn tail is cut off. The file closes before the
// listing, which shows the file the name now names.
void write_out(const std::optional<seen>& chosen) {
  auto f = data_file::open_locked(data_path, data_file::mode::update);
  if (!f) {
    put("错误！\n");
    throw stop{stop::success};
  }
  result r = chosen ? remove(*f, *chosen) : cut_tail(*f);
  // Nothing is printed under the lock: a terminal slow to take it would
  // hold up every other copy. What was written is flushed already, so the
  // close has nothing left to lose.
  f.reset();
  if (r == result::gone) put(changed_meanwhile);
  if (r == result::failed) put(write_failed);
}

}  // namespace

void dele_num() {
  for (;;) {
    // A pass starts only on a file it can read.
    open_or_stop(data_file::mode::read, cannot_open_file, stop::success);
    put("原来的职工信息:\n");
    browse();
    put("\n");
    std::string key = ask_text("按姓名删除:\n", any_length, {});
    auto chosen = choose(key);
    if (!chosen) put("\n查无此人!\n");
    put("\n删除后的所有职工信息:\n");
    write_out(chosen);
    browse();
    if (!ask_yes("\n继续删除按1，不再删除按0\n")) return;
  }
}

}  // namespace emp

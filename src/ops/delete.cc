// Choice 3: deletes by name, one confirmed record a pass, until the clerk
// stops. A pass lists the file, offers each record with the name in turn,
// then removes the one confirmed. Each step streams the file afresh
// instead of keeping it in memory, so memory does not grow with the file.
#include <optional>
#include <string>
#include <unordered_map>

#include "console/ask.h"
#include "console/console.h"
#include "ops/browse.h"
#include "ops/common.h"
#include "ops/ops.h"
#include "ops/program_exit.h"
#include "ops/rows.h"
#include "store/data_path.h"
#include "store/rewrite.h"
#include "store/snapshot.h"
#include "store/table.h"

namespace emp {
namespace {

constexpr row_format r5 =
    "\n    %-6s%-6s     %-8d     %-8d     %-8d     %-8d    %-8d    %-8d";

// Offers each record named key, in file order, and returns the one the
// clerk confirms, if any. The offers come from a snapshot of the file, so
// no lock is held while the clerk decides, which may take long, and a
// delete by another copy meanwhile makes the offers miss no record; the
// removal finds the record again by its bytes.
std::optional<seen> choose(const std::string& key) {
  data_file f = open_or_exit(data_file::mode::read, cannot_open_file,
                             program_exit::success);
  snapshot view(f);
  if (view.failed()) exit_on_read_error();
  // The file itself is no longer needed once it is copied, and on Windows
  // an open handle gets in other programs' way.
  if (!view.holds_lock()) f.close();
  record_reader in(view.file());
  // How many copies of each record, by its bytes, were declined so far.
  // That count is the confirmed record's rank among its identical copies:
  // they share its name, so every copy before it was offered.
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
    // Without a snapshot (no temporary file could be made), no lock and,
    // where an open handle gets in other programs' way, no handle is kept
    // while the clerk answers; the scan then goes on where it was, and
    // ends when the file cannot be opened again.
    const bool reopen = view.holds_lock() && data_file::handles_get_in_the_way;
    if (view.holds_lock()) f.unlock();
    if (reopen) f.close();
    bool yes = ask_yes("\n确定删除？确定按1，不删除按0\n");
    if (reopen)
      if (auto again = data_file::open(data_path, data_file::mode::read))
        f = std::move(*again);
    if (view.holds_lock()) f.lock_named(true);
    if (yes) {
      auto it = declined.find(bytes);
      s.rank = it == declined.end() ? 0 : it->second;
      return s;
    }
    ++declined[bytes];
  }
  if (in.failed()) exit_on_read_error();
  return std::nullopt;
}

// Ends a pass: removes the confirmed record from the file as it is now, or
// with none confirmed only cuts off a torn tail. The file is closed before
// the listing, which opens whatever file now has the name.
void write_out(const std::optional<seen>& chosen) {
  auto f = data_file::open_locked(data_path, data_file::mode::update);
  if (!f) {
    put("错误！\n");
    throw program_exit{program_exit::success};
  }
  result r = chosen ? remove(*f, *chosen) : cut_tail(*f);
  // The lock goes before anything is printed: a slow terminal would
  // otherwise hold up every other copy. What was written is flushed
  // already, so this close cannot lose any of it.
  f.reset();
  if (r == result::gone) put(changed_meanwhile);
  if (r == result::failed) put(read_write_error);
}

}  // namespace

void dele_num() {
  for (;;) {
    // A pass starts only on a file it can read.
    open_or_exit(data_file::mode::read, cannot_open_file,
                 program_exit::success);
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

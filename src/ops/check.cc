// emp --check: reports, record by record, what in the data file no
// operation of this program would have written. It also notes employee
// numbers used more than once: they are allowed, but search and modify
// find only the first record with such a number.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "console/charset.h"
#include "console/console.h"
#include "ops/common.h"
#include "ops/modes.h"
#include "os/terminal.h"
#include "store/data_path.h"
#include "store/recovery.h"
#include "store/snapshot.h"
#include "store/table.h"

namespace emp {
namespace {

constexpr std::string_view cannot_read = "emp: 不能打开%s：%s\n";
constexpr std::string_view torn =
    "第%d条记录不完整：只有%d个字节（应有44个）\n";
constexpr std::string_view no_zero = "第%d条记录：%s没有结尾的零字节\n";
constexpr std::string_view after_zero =
    "提示：第%d条记录的%s在零字节后还有不是零的字节（读的时候不用）\n";
constexpr std::string_view empty_text = "第%d条记录：%s是空的\n";
constexpr std::string_view not_gbk = "第%d条记录：%s不是GBK文字\n";
constexpr std::string_view blank = "第%d条记录：%s含有空白\n";
constexpr std::string_view wrong_total =
    "第%d条记录：总工资是%d，按各项工资应是%d\n";
constexpr std::string_view wrong_sum3 =
    "第%d条记录：前三项之和是%d，按各项工资应是%d\n";
constexpr std::string_view used_again =
    "提示：职工号%s用了%d次（第%d条记录最先），查询和修改只找到第一条\n";
constexpr std::string_view hot_journal =
    "提示：%s旁有上次改动留下的日志，"
    "下次改动前会先处理它（检查的是现在的内容）\n";
constexpr std::string_view more_faults = "……还有%d处错误没有列出\n";
constexpr std::string_view more_notes = "……还有%d条提示没有列出\n";
constexpr std::string_view half_done =
    "%s旁有上次改动留下的日志，文件改到一半，下次改动前会先回滚它\n";
constexpr std::string_view clean = "共%d条记录，没有发现错误";
constexpr std::string_view faulty = "共%d条记录，%d处错误";
constexpr std::string_view with_notes = "，%d条提示\n";

// t for a message, on one line: a control character shows as "?", and so
// does each byte outside ASCII unless check finds t valid GBK.
std::string shown(std::string_view t, converter* check) {
  std::string s(t);
  if (!check || !check->strict(t))
    for (char& c : s)
      if (static_cast<unsigned char>(c) >= 0x80) c = '?';
  show_controls(s);
  return s;
}

// How many faults, and how many notes, are listed one a line: a file of
// nothing but damage (a sparse file of gigabytes) would otherwise print
// hundreds of millions of lines. The summary counts them all.
constexpr std::int64_t listed = 100;

struct checker {
  std::int64_t faults = 0, notes = 0;
  std::optional<converter> gbk = converter::make("UTF-8", "GBK");

  void fault(std::string_view fmt, std::initializer_list<arg> args) {
    if (++faults <= listed) putf(fmt, args);
  }
  // A fault of the file as a whole, listed whatever came before it.
  void file_fault(std::string_view fmt, std::initializer_list<arg> args) {
    ++faults;
    putf(fmt, args);
  }
  void note(std::string_view fmt, std::initializer_list<arg> args) {
    if (++notes <= listed) putf(fmt, args);
  }
  // The line for the faults past those listed, if any.
  void more_faults_than_listed() const {
    if (faults > listed) putf(more_faults, {faults - listed});
  }

  template <std::size_t n>
  void check_text(std::int64_t at, std::string_view what,
                  const char (&field)[n]) {
    std::string_view t = text(field);
    if (t.size() == n) {
      fault(no_zero, {at, what});
    } else if (std::any_of(field + t.size(), field + n,
                           [](char c) { return c != '\0'; })) {
      // The format gives those bytes no meaning: worth a word, not a fault.
      note(after_zero, {at, what});
    }
    if (t.empty()) fault(empty_text, {at, what});
    // Where no converter can be had, the text cannot be judged.
    if (gbk && !gbk->strict(t)) fault(not_gbk, {at, what});
    if (t.find_first_of(" \t\n\v\f\r") != std::string_view::npos)
      fault(blank, {at, what});
  }

  void check(std::int64_t at, const employee& e) {
    check_text(at, "职工号", e.num);
    check_text(at, "姓名", e.name);
    employee d = e;
    derive(d);
    if (d.total != e.total) fault(wrong_total, {at, e.total, d.total});
    if (d.sum3 != e.sum3) fault(wrong_sum3, {at, e.sum3, d.sum3});
  }
};

// An employee number as a map key: its length, then its bytes (at most 5),
// packed into one integer.
std::uint64_t key_of(const employee& e) {
  std::string_view t = text(e.num);
  std::uint64_t k = t.size();
  for (char c : t) k = k << 8 | static_cast<unsigned char>(c);
  return k;
}

struct uses {
  std::int64_t first = 0, count = 0;
  std::string num;
};

}  // namespace

int check_file() {
  auto f = data_file::open(data_path, data_file::mode::read);
  if (!f) {
    put_error(cannot_read,
              {path_text(data_path), open_fault_text(last_open_fault())});
    return 1;
  }
  // The check reads a snapshot, so that another copy's change meanwhile
  // never looks like a fault (the length and the records are of one
  // moment) and a slow reader of its report holds up no other copy.
  snapshot view(*f, term::output_may_wait());
  auto size = view.file().size();
  if (!size) {
    put_error(cannot_read,
              {path_text(data_path), open_fault_text(open_fault::other)});
    return 1;
  }
  checker c;
  // A check only reads, so it leaves a journal from a crash to the next
  // copy that changes the file, which rolls it back. A journal over a half
  // changed file is a fault, one over the file as it was a note; the bytes
  // are checked as they are.
  journal_state j = look_at_journal(data_path);
  if (j == journal_state::half_done)
    c.fault(half_done, {path_text(data_path)});
  else if (j == journal_state::untouched)
    c.note(hot_journal, {path_text(data_path)});

  // One entry per distinct number, not per record: a staff has far fewer
  // numbers than a file may have records.
  std::unordered_map<std::uint64_t, uses> seen;
  record_reader in(view.file());
  employee e;
  std::int64_t n = 0;
  // A snapshot that a read error cut short is not checked at all.
  const bool cut_short = view.failed();
  while (!cut_short && in.next(e)) {
    ++n;
    c.check(n, e);
    auto [it, made] = seen.try_emplace(key_of(e));
    if (made) {
      it->second.first = n;
      it->second.num = shown(text(e.num), c.gbk ? &*c.gbk : nullptr);
    }
    ++it->second.count;
  }
  // The reader stops after the last whole record; less than a record left
  // after it is a torn tail. (More is only another copy's append, where no
  // snapshot or lock could be had.)
  c.more_faults_than_listed();
  file_offset whole = in.offset();
  if (cut_short || in.failed())
    c.file_fault("读%s出错\n", {path_text(data_path)});
  else if (*size > whole &&
           *size - whole < static_cast<file_offset>(record_size))
    c.file_fault(torn, {n + 1, static_cast<std::int64_t>(*size - whole)});

  std::vector<const uses*> again;
  for (const auto& [k, u] : seen)
    if (u.count > 1) again.push_back(&u);
  std::sort(again.begin(), again.end(),
            [](const uses* a, const uses* b) { return a->first < b->first; });
  for (const uses* u : again) c.note(used_again, {u->num, u->count, u->first});
  if (c.notes > listed) putf(more_notes, {c.notes - listed});

  if (c.faults == 0)
    putf(clean, {n});
  else
    putf(faulty, {n, c.faults});
  if (c.notes > 0)
    putf(with_notes, {c.notes});
  else
    put("\n");
  return c.faults == 0 ? 0 : 1;
}

}  // namespace emp

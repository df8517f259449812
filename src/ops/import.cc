// --import: the rows of a CSV file appended to the data file as one batch,
// each row held to the rules of a typed employee.
#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "console/console.h"
#include "console/format.h"
#include "ops/common.h"
#include "ops/csv_reader.h"
#include "ops/import_rows.h"
#include "ops/modes.h"
#include "os/file.h"
#include "os/terminal.h"
#include "store/appender.h"
#include "store/table.h"

namespace emp {
namespace {

constexpr std::string_view imported = "已导入%d名职工（文件按%s读）\n";
constexpr std::string_view imported_after_header =
    "已导入%d名职工（文件按%s读；第1行没有一项工资是数，当作表头跳过了）\n";
constexpr std::string_view refused_row = "%s:%d: %s\n";
constexpr std::string_view refused_more = "%s: 另有%d行不合格，没有一一列出\n";
constexpr std::string_view refused_all = "%s: 有%d行不合格，没有导入任何职工\n";
constexpr std::string_view cannot_read = "emp: 不能读“%s”\n";
constexpr std::string_view cannot_open = "emp: 不能读“%s”：%s\n";
constexpr std::string_view cannot_open_data = "emp: 不能打开或建立“%s”\n";
constexpr std::string_view cannot_open_data_why =
    "emp: 不能打开或建立“%s”：%s\n";
constexpr std::string_view no_converter = "emp: 这个系统不能转换UTF-8和GBK\n";
constexpr std::string_view in_data_file = "职工号%s已在%s中（第%d条记录）";
constexpr std::string_view in_this_file = "职工号%s已在本文件第%d行";

// An encoding error, once for the file: its first line and how many.
constexpr std::string_view not_utf8 =
    "%s:%d: 不是有效的UTF-8，共%d行如此；请在电子表格里另存为“CSV "
    "UTF-8”，文件若是GBK请用--encoding=gbk\n";
constexpr std::string_view not_gbk_given =
    "%s:%d: 不是有效的GBK，共%d行如此；文件若是UTF-8，请去掉--encoding=gbk\n";
constexpr std::string_view not_gbk =
    "%s:%d: 不是有效的GBK，共%d行如此；请在电子表格里另存为“CSV UTF-8”\n";
constexpr std::string_view neither =
    "%s:%d: 既不是有效的UTF-8也不是有效的GBK，共%d行如此；"
    "请在电子表格里另存为“CSV UTF-8”（字符集选UTF-8）\n";
constexpr std::string_view mark_not_gbk =
    "emp: “%s”以UTF-8的字节顺序标记开头，是UTF-8的文件；请去掉--encoding=gbk\n";
constexpr std::string_view text_not_gbk =
    "emp: “%s”里ASCII以外的文字都是有效的UTF-8，不是GBK的文件；请去掉"
    "--encoding=gbk\n";
// A save in a code page without the characters: every one became "?".
constexpr std::string_view lossy =
    "%s:%d: %s。文件是用缺少这些字符的代码页保存的，汉字都成了“?”；"
    "请在电子表格里另存为“CSV UTF-8”（或把字符集选为UTF-8）再导入\n";
constexpr std::string_view lossy_header = "表头的标签只有问号";

// Refused rows whose messages are shown; the rest are counted.
constexpr std::int64_t rows_shown = 20;

std::string format_text(std::string_view fmt, std::initializer_list<arg> args) {
  std::string s;
  format(s, fmt, args);
  return s;
}

const char* name_of(csv_encoding e) {
  return e == csv_encoding::gbk ? "GBK" : "UTF-8";
}

// The employee numbers met so far, and for each whether it was met in the
// data file. A number is at most 4 bytes and never holds a zero byte, so
// it packs into 32 bits one to one; those are mixed by a function that is
// one to one too, and the mix's top byte picks one of 256 open-addressed
// parts, which leaves that byte of each slot for marks. Each part grows by
// a quarter on its own: the set never holds two copies of itself, and stays
// near 5 bytes a number. Where a number was first met is looked for again
// only for a message (see place_duplicates); a list from a pipe, which cannot
// be read again, keeps each number's line beside it instead.
class numbers_seen {
 public:
  static constexpr std::uint32_t most_lines = 0xFFFFFFFFu;
  struct first {
    bool data_file;      // met in the data file, else in the CSV file
    std::uint32_t line;  // of the CSV file, where kept; else 0
  };

  explicit numbers_seen(bool keep_lines = false)
      : stride_(keep_lines ? 2 : 1) {}

  // Where key was met first, or nullopt when it is new: it is then kept
  // as met in the data file or on line of the CSV file.
  std::optional<first> add(std::uint32_t key, bool from_data_file,
                           std::uint32_t line) {
    std::uint32_t h = mix(key);
    part& p = parts_[h >> 24];
    if (p.full()) p.rebuild(p.slots() + p.slots() / 4 + 16, stride_);
    std::uint32_t mark = used | (h & low_bits);
    std::size_t n = p.slots();
    for (std::size_t i = (std::uint64_t{h & low_bits} * n) >> 24;;
         i = i + 1 == n ? 0 : i + 1) {
      std::uint32_t* s = &p.words[i * stride_];
      if (*s == 0) {
        *s = mark | (from_data_file ? data_mark : 0);
        if (stride_ == 2) s[1] = line;
        ++p.used;
        return std::nullopt;
      }
      if ((*s & ~data_mark) == mark)
        return first{(*s & data_mark) != 0, stride_ == 2 ? s[1] : 0};
    }
  }
  void clear() {
    for (part& p : parts_) p = part{};
  }
  // Which of n runs of the parts holds key: runs apart are for threads
  // apart.
  static std::size_t run_of(std::uint32_t key, std::size_t n) {
    return (mix(key) >> 24) * n / parts;
  }

  static std::uint32_t key_of(std::string_view num) {
    std::uint32_t k = 0;
    std::memcpy(&k, num.data(), std::min<std::size_t>(num.size(), 4));
    return k;
  }

 private:
  static constexpr std::size_t parts = 256;
  static constexpr std::uint32_t used = 1u << 31;       // the slot is taken
  static constexpr std::uint32_t data_mark = 1u << 30;  // met in the data file
  static constexpr std::uint32_t low_bits = 0x00FFFFFF;

  // A one-to-one mix of the 32 bits, so that a part's slots are met evenly
  // however alike the numbers are.
  static std::uint32_t mix(std::uint32_t h) {
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
  }

  // A cache line each: threads apart write parts apart.
  struct alignas(64) part {
    std::vector<std::uint32_t> words;  // slots of stride words each
    std::size_t used = 0;
    std::size_t width = 1;
    std::size_t slots() const { return words.size() / width; }
    // Taken up to 85 in a hundred slots at most.
    bool full() const { return 100 * (used + 1) > 85 * slots(); }
    void rebuild(std::size_t n, std::size_t stride) {
      std::vector<std::uint32_t> old = std::move(words);
      words.assign(n * stride, 0);
      width = stride;
      for (std::size_t i = 0; i < old.size(); i += stride) {
        if (old[i] == 0) continue;
        std::size_t j = (std::uint64_t{old[i] & low_bits} * n) >> 24;
        while (words[j * stride] != 0) j = j + 1 == n ? 0 : j + 1;
        std::copy_n(&old[i], stride, &words[j * stride]);
      }
    }
  };
  std::array<part, parts> parts_;
  std::size_t stride_;
};

std::string_view text_of(const char* field, std::size_t max) {
  return {field, strnlen(field, max)};
}

// The numbers of the records of f, and in records how many there are;
// false when f could not be read whole.
bool read_numbers(data_file& f, numbers_seen& seen, std::int64_t& records) {
  records = 0;
  return scan_locked(f, [&](const employee& e, file_offset) {
    seen.add(numbers_seen::key_of(text_of(e.num, sizeof e.num)), true, 0);
    ++records;
    return true;
  });
  return records;
}

// A refused row whose number was met before: its message waits for where.
struct duplicate {
  std::size_t shown;  // the message's place among those shown
  std::uint32_t key;
  std::string num;  // as shown
  std::int64_t line;
  bool in_data_file;
  std::int64_t first;  // the record or the line, 0 while not known
};

// What reading the rows came to.
struct tally {
  std::int64_t rows = 0;           // employees taken into the batch
  std::int64_t refused = 0;        // rows refused, also those of encoding_lines
  std::vector<std::string> shown;  // the messages of the first refused rows
  bool header_guessed = false;
  bool read_failed = false;
  bool again_as_gbk = false;        // to be read again, as GBK
  std::int64_t encoding_lines = 0;  // rows whose text is not valid
  std::int64_t first_encoding_line = 0;
  std::string_view encoding_message;
  std::string lossy;  // the first lossy row's message, for the file
  bool mark = false;  // the file starts with a UTF-8 byte-order mark
  std::vector<duplicate> duplicates;  // of the rows shown
};

struct reading {
  const std::string& shown;       // the CSV file's name, for messages
  const std::string& data_shown;  // the data file's
  bool can_read_again;            // the file can be read from its start
  bool allow_duplicates;
};

// What one row comes to, apart from the rows around it.
struct verdict {
  enum kind_t : unsigned char { skip, bad_text, again, refused, lost, taken };
  kind_t kind = skip;
  std::int64_t line = 0;
  employee e{};
  std::string why;  // of a refused or a lossy row
};

// The verdict on row r, not the header: what rows makes of it alone.
void judge(const csv_reader::row& r, import_rows& rows, bool can_read_again,
           verdict& v) {
  v.line = r.line;
  v.kind = verdict::skip;
  if (r.blank || r.empty_cells) return;
  auto check = rows.check_text(r);
  if (check == import_rows::text_check::as_gbk && can_read_again) {
    v.kind = verdict::again;
    return;
  }
  if (check != import_rows::text_check::valid) {
    v.kind = verdict::bad_text;
    return;
  }
  if (auto why = rows.employee_of(r, v.e)) {
    v.kind = why->kind == import_rows::refusal::lossy ? verdict::lost
                                                      : verdict::refused;
    v.why = std::move(why->why);
    return;
  }
  v.kind = verdict::taken;
}

// Counts a refused row into t, its message among the first ones shown.
void refuse(tally& t, const reading& how, std::int64_t line,
            std::string_view why) {
  if (++t.refused <= rows_shown)
    t.shown.push_back(format_text(refused_row, {how.shown, line, why}));
}

// Whether the number num, on line, was met before: first says where (as
// numbers_seen::add does); refused in t then.
bool met_before(std::string_view num, std::int64_t line,
                std::optional<numbers_seen::first> first, const reading& how,
                tally& t) {
  if (!first) return false;
  std::uint32_t key = numbers_seen::key_of(num);
  if (t.refused < rows_shown) {
    std::string shown_num(num);
    show_controls(shown_num);
    t.duplicates.push_back({t.shown.size(), key, std::move(shown_num), line,
                            first->data_file, first->line});
  }
  refuse(t, how, line, {});
  return true;
}

// Whether the number num, on line, was met before (and so refused, in t);
// else it is met now.
bool already_there(std::string_view num, std::int64_t line, numbers_seen& seen,
                   const reading& how, tally& t) {
  if (how.allow_duplicates) return false;
  return met_before(num, line,
                    seen.add(numbers_seen::key_of(num), false,
                             static_cast<std::uint32_t>(std::min<std::int64_t>(
                                 line, numbers_seen::most_lines))),
                    how, t);
}

// Counts v into t, with the numbers met so far; an employee that goes in
// is handed to take. False when the file is to be read again as GBK.
template <class Take>
bool count_in(const verdict& v, const import_rows& rows, numbers_seen& seen,
              const reading& how, tally& t, Take& take) {
  switch (v.kind) {
    case verdict::skip: return true;
    case verdict::again: t.again_as_gbk = true; return false;
    case verdict::bad_text:
      if (t.encoding_lines++ == 0) {
        t.first_encoding_line = v.line;
        if (!rows.settled())
          t.encoding_message = neither;
        else if (rows.encoding() == csv_encoding::utf8)
          t.encoding_message = not_utf8;
        else
          t.encoding_message = rows.forced() ? not_gbk_given : not_gbk;
      }
      ++t.refused;
      return true;
    case verdict::lost:
      if (t.lossy.empty())
        t.lossy = format_text(lossy, {how.shown, v.line, v.why});
      ++t.refused;
      return true;
    case verdict::refused: refuse(t, how, v.line, v.why); return true;
    case verdict::taken: break;
  }
  if (already_there(text_of(v.e.num, sizeof v.e.num), v.line, seen, how, t))
    return true;
  // Once a row is refused nothing goes in: the rest are only checked.
  if (t.refused == 0) take(v.e);
  ++t.rows;
  return true;
}

// Whether r is line 1's header, which t and rows then take note of.
bool header(const csv_reader::row& r, import_rows& rows, const reading& how,
            tally& t) {
  if (r.line != 1 || r.blank || r.empty_cells ||
      rows.check_text(r) != import_rows::text_check::valid)
    return false;
  if (rows.is_export_header(r)) {
    rows.take_labels(r);
    return true;
  }
  if (!rows.is_other_header(r)) return false;
  if (import_rows::lossy_header(r) && t.lossy.empty())
    t.lossy = format_text(lossy, {how.shown, r.line, lossy_header});
  rows.take_labels(r);
  t.header_guessed = true;
  return true;
}

// Reads rows into t until room more employees are taken, each handed to
// take while no row is refused, or the input ends; false then.
template <class Take>
bool read_rows(csv_reader& in, import_rows& rows, numbers_seen& seen,
               const reading& how, tally& t, Take take, std::int64_t room) {
  csv_reader::row r;
  verdict v;
  std::int64_t taken = 0;
  auto counted = [&](const employee& e) {
    take(e);
    ++taken;
  };
  while (taken < room) {
    if (!in.next(r)) {
      t.read_failed = in.failed();
      return false;
    }
    if (!t.mark && in.skipped_mark()) {
      t.mark = true;
      if (rows.forced() && rows.encoding() == csv_encoding::gbk) return false;
      rows.found_mark();
    }
    if (header(r, rows, how, t)) continue;
    judge(r, rows, how.can_read_again, v);
    if (!count_in(v, rows, seen, how, t, counted)) return false;
  }
  return true;
}

// Rows judged on threads of their own, a chunk of the file at a time, for
// a big list in a file once its character set is settled: the threads
// judge, and the caller counts the verdicts in, in order. A chunk is whole
// lines with no quote and no CR but one before a LF; anything else is
// left to the one reader.
class rows_in_parallel {
 public:
  // seen: the numbers met, which the threads then look each record's up
  // in, each in parts of its own; nullptr when numbers may repeat.
  rows_in_parallel(const import_rows& rows, unsigned workers,
                   numbers_seen* seen)
      : seen_(seen) {
    for (unsigned i = 0; i < workers; ++i)
      if (auto r = rows.twin())
        twins_.push_back(std::make_unique<import_rows>(std::move(*r)));
    outs_.resize(twins_.size());
  }
  ~rows_in_parallel() {
    finish();
    {
      std::lock_guard<std::mutex> lock(m_);
      quit_ = true;
    }
    go_.notify_all();
    for (std::thread& th : threads_) th.join();
  }
  rows_in_parallel(const rows_in_parallel&) = delete;
  rows_in_parallel& operator=(const rows_in_parallel&) = delete;
  bool usable() const { return twins_.size() >= 2; }
  bool running() const { return running_; }

  // Starts judging the whole lines at the start of bytes, the first on
  // line first (at_end: bytes run to the end of the file, whose last line
  // may have no line end), and returns at once: how many bytes they take,
  // 0 when they are not for here. bytes must stay until finish.
  std::size_t start(std::string_view bytes, bool at_end, std::int64_t first,
                    bool can_read_again) {
    finish();
    std::size_t whole = bytes.size();
    if (!at_end) {
      std::size_t nl = bytes.rfind('\n');
      if (nl == std::string_view::npos) return 0;
      whole = nl + 1;
    }
    bytes = bytes.substr(0, whole);
    if (whole == 0 || bytes.find('"') != std::string_view::npos) return 0;
    for (auto cr = bytes.find('\r'); cr != std::string_view::npos;
         cr = bytes.find('\r', cr + 1))
      if (cr + 1 == bytes.size() || bytes[cr + 1] != '\n') return 0;
    // A piece for each twin, cut after a line end, with its first line.
    std::size_t n = twins_.size();
    pieces_.clear();
    lines_.clear();
    std::size_t from = 0;
    std::int64_t line = first;
    for (std::size_t i = 0; i < n && from < bytes.size(); ++i) {
      std::size_t to = i + 1 == n ? bytes.size() : bytes.size() * (i + 1) / n;
      if (to < from) to = from;
      if (to < bytes.size()) {
        std::size_t nl = bytes.find('\n', to);
        to = nl == std::string_view::npos ? bytes.size() : nl + 1;
      }
      pieces_.push_back(bytes.substr(from, to - from));
      lines_.push_back(line);
      line += std::count(pieces_.back().begin(), pieces_.back().end(), '\n');
      from = to;
    }
    next_line_ = line;
    can_read_again_ = can_read_again;
    running_ = true;
    // The threads are started once, for every chunk: a start costs about
    // as much as a tenth of a piece's judging.
    if (!started_) {
      started_ = true;
      try {
        // Started with every signal held, which they keep: a signal reaches
        // the main thread, which holds the ending ones while the batch goes
        // in.
        held_signals hold(held_signals::every_one);
        for (std::size_t k = 0; k < twins_.size(); ++k)
          threads_.emplace_back([this, k] { serve(k); });
      } catch (const std::system_error&) {
      }
    }
    {
      std::lock_guard<std::mutex> lock(m_);
      left_ = threads_.size();
      unjudged_ = pieces_.size();
      ++round_;
    }
    go_.notify_all();
    return whole;
  }
  // The line after those started last.
  std::int64_t next_line() const { return next_line_; }
  // Waits until the judging started is done; the pieces no thread took are
  // judged here.
  void finish() {
    if (!running_) return;
    // The pieces no thread takes are judged here, and their numbers
    // sifted here once every piece is judged.
    for (std::size_t k = threads_.size(); k < pieces_.size(); ++k) {
      judge_piece(k);
      judged_one();
    }
    if (seen_) {
      wait_until_judged();
      for (std::size_t k = threads_.size(); k < pieces_.size(); ++k) sift(k);
    }
    {
      std::unique_lock<std::mutex> lock(m_);
      done_.wait(lock, [this] { return left_ == 0; });
    }
    running_ = false;
  }
  // Hands over what was judged, in the order of the lines: the records
  // of employees to take (with their lines and where each one's number
  // was met before, if it was) and the other verdicts to count in; false
  // when other does.
  template <class Taken, class Other>
  bool each(Taken taken, Other other) const {
    for (std::size_t k = 0; k < pieces_.size(); ++k) {
      const piece_out& o = outs_[k];
      std::size_t i = 0;
      auto take = [&] {
        std::optional<numbers_seen::first> met;
        if (!o.met.empty() && o.met[i] != fresh)
          met = numbers_seen::first{o.met[i] == in_data, 0};
        taken(o.records.data() + i * record_size, o.lines[i], met);
      };
      for (const verdict& v : o.others) {
        for (; i < o.lines.size() && o.lines[i] < v.line; ++i) take();
        if (!other(v)) return false;
      }
      for (; i < o.lines.size(); ++i) take();
    }
    return true;
  }

 private:
  // Thread k, for each chunk started until the end: judges piece k, and
  // once every piece is judged sifts the numbers in the parts that are k's.
  void serve(std::size_t k) {
    std::uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(m_);
        go_.wait(lock, [&] { return quit_ || round_ != seen; });
        if (quit_) return;
        seen = round_;
      }
      if (k < pieces_.size()) {
        judge_piece(k);
        judged_one();
        if (seen_) {
          wait_until_judged();
          sift(k);
        }
      }
      std::lock_guard<std::mutex> lock(m_);
      if (--left_ == 0) done_.notify_one();
    }
  }
  // A piece judged; the last one lets the sifting begin.
  void judged_one() {
    std::lock_guard<std::mutex> lock(m_);
    if (--unjudged_ == 0) judged_.notify_all();
  }
  void wait_until_judged() {
    std::unique_lock<std::mutex> lock(m_);
    judged_.wait(lock, [this] { return unjudged_ == 0; });
  }

  // Where a record's number was met before: not, in the data file, or in
  // the CSV file.
  enum : unsigned char { fresh, in_data, in_csv };

  // Looks the numbers of every piece's records up in the parts of seen_
  // that are k's, in the order of the lines, and notes where each was met.
  void sift(std::size_t k) {
    if (!seen_) return;
    for (std::size_t piece = 0; piece < pieces_.size(); ++piece) {
      piece_out& o = outs_[piece];
      // The piece's records whose numbers are in k's parts, in order.
      const std::uint32_t* mine = o.order.data() + o.run_starts[k];
      std::size_t count = o.run_starts[k + 1] - o.run_starts[k];
      for (std::size_t j = 0; j < count; ++j) {
        std::uint32_t i = mine[j];
        if (auto first = seen_->add(o.keys[i], false, 0))
          o.met[i] = first->data_file ? in_data : in_csv;
      }
    }
  }

  void judge_piece(std::size_t k) {
    std::string_view piece = pieces_[k];
    csv_reader in([piece](char* p, std::size_t want) mutable -> long {
      std::size_t got = std::min(want, piece.size());
      std::memcpy(p, piece.data(), got);
      piece.remove_prefix(got);
      return static_cast<long>(got);
    });
    in.go_on_at(lines_[k]);
    csv_reader::row r;
    verdict v;
    // Gathered apart from the other threads', whose vectors lie beside
    // this one's in memory, and handed over at the end.
    piece_out mine = std::move(outs_[k]);
    mine.records.clear();
    mine.lines.clear();
    mine.others.clear();
    mine.keys.clear();
    while (in.next(r)) {
      judge(r, *twins_[k], can_read_again_, v);
      if (v.kind == verdict::taken) {
        std::size_t had = mine.records.size();
        mine.records.resize(had + record_size);
        encode(v.e, mine.records.data() + had);
        mine.lines.push_back(v.line);
        if (seen_)
          mine.keys.push_back(
              numbers_seen::key_of(text_of(v.e.num, sizeof v.e.num)));
      } else if (v.kind != verdict::skip) {
        mine.others.push_back(std::move(v));
      }
    }
    // Nothing to sift where numbers may repeat.
    if (!seen_) {
      outs_[k] = std::move(mine);
      return;
    }
    mine.met.assign(mine.lines.size(), fresh);
    // The records in the order of the runs of parts their numbers are in,
    // each run in the order of the lines, for the sifting threads.
    std::size_t n = pieces_.size();
    mine.run_starts.assign(n + 1, 0);
    mine.order.resize(mine.keys.size());
    for (std::uint32_t key : mine.keys)
      ++mine.run_starts[numbers_seen::run_of(key, n) + 1];
    for (std::size_t run = 0; run < n; ++run)
      mine.run_starts[run + 1] += mine.run_starts[run];
    {
      std::vector<std::size_t> at(mine.run_starts.begin(),
                                  mine.run_starts.end() - 1);
      for (std::size_t i = 0; i < mine.keys.size(); ++i)
        mine.order[at[numbers_seen::run_of(mine.keys[i], n)]++] =
            static_cast<std::uint32_t>(i);
    }
    outs_[k] = std::move(mine);
  }

  // Each apart in memory: the threads write to their own.
  std::vector<std::unique_ptr<import_rows>> twins_;
  // What a thread made of its piece: each apart, handed over at its end.
  struct piece_out {
    std::vector<unsigned char> records;  // of the employees taken
    std::vector<std::int64_t> lines;     // each one's line
    std::vector<verdict> others;
    // Where each record's number was met before, and how many were, as
    // counted by each sifting thread: each writes its own.
    std::vector<unsigned char> met;
    std::vector<std::uint32_t> keys;      // of the numbers, for sift
    std::vector<std::uint32_t> order;     // keys' places, by run
    std::vector<std::size_t> run_starts;  // each run's first in order
  };
  std::vector<piece_out> outs_;
  std::vector<std::string_view> pieces_;
  std::vector<std::int64_t> lines_;
  std::vector<std::thread> threads_;
  // A chunk started is a new round; left counts the threads not yet done,
  // unjudged the pieces not yet judged, which the sifting waits for.
  std::mutex m_;
  std::condition_variable go_, judged_, done_;
  std::uint64_t round_ = 0;
  std::size_t left_ = 0;
  std::size_t unjudged_ = 0;
  bool quit_ = false;
  bool started_ = false;
  std::int64_t next_line_ = 0;
  bool can_read_again_ = false;
  bool running_ = false;
  numbers_seen* seen_;
};

// The messages of the duplicates of t, with where each number was met
// first: the record among the first records of the data file, read again
// through lookup, or the line of the CSV file, read again from its start
// (csv) unless the line was kept. Only a refused import comes here.
void place_duplicates(tally& t, const reading& how, data_file* lookup,
                      std::int64_t records, data_file* csv,
                      const import_rows& rows) {
  std::vector<duplicate*> in_data, in_csv;
  for (duplicate& d : t.duplicates)
    if (d.first == 0) (d.in_data_file ? in_data : in_csv).push_back(&d);
  // Gives at to those of want with key not yet placed, each from a line
  // before its own when at is a line; how many.
  auto found = [](std::vector<duplicate*>& want, std::uint32_t key,
                  std::int64_t at, bool is_line) {
    std::size_t n = 0;
    for (duplicate* d : want)
      if (d->first == 0 && d->key == key && (!is_line || at < d->line)) {
        d->first = at;
        ++n;
      }
    return n;
  };
  if (!in_data.empty() && lookup) {
    record_reader in(*lookup);
    employee e;
    std::size_t left = in_data.size();
    for (std::int64_t i = 1; left > 0 && i <= records && in.next(e); ++i)
      left -= found(in_data, numbers_seen::key_of(text_of(e.num, sizeof e.num)),
                    i, false);
  }
  auto twin = rows.twin();
  if (!in_csv.empty() && csv && twin) {
    file_offset at = 0;
    csv_reader in(
        [&](char* p, std::size_t n) -> long {
          long got = csv->read_at(p, n, at);
          if (got > 0) at += got;
          return got;
        },
        "\xEF\xBB\xBF");
    csv_reader::row r;
    verdict v;
    std::size_t left = in_csv.size();
    while (left > 0 && in.next(r)) {
      judge(r, *twin, false, v);
      if (v.kind == verdict::taken)
        left -= found(in_csv,
                      numbers_seen::key_of(text_of(v.e.num, sizeof v.e.num)),
                      r.line, true);
    }
  }
  for (const duplicate& d : t.duplicates)
    t.shown[d.shown] = format_text(
        refused_row,
        {how.shown, d.line,
         d.in_data_file
             ? format_text(in_data_file, {d.num, how.data_shown, d.first})
             : format_text(in_this_file, {d.num, d.first})});
}

// Whether the rows of t are refused, the file as a whole or some of them.
bool refused_any(const tally& t, const import_rows& rows) {
  return t.refused > 0 || !t.lossy.empty() || rows.looks_utf8() ||
         (t.mark && rows.forced() && rows.encoding() == csv_encoding::gbk);
}

// Reports why the rows of t are not imported.
void report(const tally& t, const import_rows& rows, const std::string& shown) {
  if (t.mark && rows.forced() && rows.encoding() == csv_encoding::gbk) {
    put_error(mark_not_gbk, {shown});
    return;
  }
  if (!t.lossy.empty()) {
    put_error("%s", {t.lossy});
    return;
  }
  if (rows.looks_utf8()) {
    put_error(text_not_gbk, {shown});
    return;
  }
  for (const auto& m : t.shown) put_error("%s", {m});
  if (t.encoding_lines > 0)
    put_error(t.encoding_message,
              {shown, t.first_encoding_line, t.encoding_lines});
  std::int64_t listed = static_cast<std::int64_t>(t.shown.size());
  if (t.refused - t.encoding_lines > listed)
    put_error(refused_more, {shown, t.refused - t.encoding_lines - listed});
  put_error(refused_all, {shown, t.refused});
}

}  // namespace

int import_csv(const std::string& from, const import_options& options) {
  const std::string shown = path_text(from);
  const std::string data_shown = path_text(data_path);
  auto rows = import_rows::make(options.encoding, options.encoding_given);
  if (!rows) {
    put_error(no_converter);
    return 1;
  }
  std::optional<data_file> csv;
  if (from != "-") {
    csv = data_file::open(from, data_file::mode::read);
    if (!csv) {
      put_error(cannot_open, {shown, open_fault_text(last_open_fault())});
      return 1;
    }
  }
  recover_first();
  // A list from a pipe cannot be read again for where a number was met.
  numbers_seen seen(from == "-");
  // The data file, to look for a number's first record in, and how many
  // records it had.
  std::optional<data_file> lookup;
  std::int64_t data_records = 0;
  std::optional<appender> batch;
  // A list in a file goes straight into a data file that can be read,
  // under its lock and journal, read as it goes in; a refused row then
  // puts the file back. A list from a pipe, or one that would make the
  // data file, waits in the batch instead.
  bool straight = false;
  // The batch, and the numbers already in the data file; false when the
  // data file cannot be opened or read.
  auto start = [&] {
    seen.clear();
    batch.reset();
    straight = false;
    if (data_file::exists(data_path)) {
      auto f = data_file::open(data_path, data_file::mode::append);
      // Numbers read from a part of the file would let a repeated one in.
      lookup.reset();
      data_records = 0;
      if (f && !options.allow_duplicates) {
        if (!read_numbers(*f, seen, data_records)) {
          put_error(cannot_read, {data_shown});
          return false;
        }
        lookup = data_file::open(data_path, data_file::mode::read);
      }
      straight = f && csv;
      // Appending alone never empties a file that could not be read.
      if (!f) f = data_file::open(data_path, data_file::mode::append_only);
      if (!f) {
        put_error(cannot_open_data_why,
                  {data_shown, open_fault_text(last_open_fault())});
        return false;
      }
      batch.emplace(std::move(*f), straight ? appender::typed_memory
                                            : appender::import_memory);
    } else {
      // Made only when the rows go in: a refused import leaves no file
      // where there was none, and nothing takes away a new file that
      // another copy may have begun to use meanwhile.
      batch.emplace(data_path, data_file::mode::append,
                    appender::import_memory);
    }
    return true;
  };
  const reading how{shown, data_shown, csv.has_value(),
                    options.allow_duplicates};
  tally t;
  bool committed = false;
  // A signal held while the rows go in waits for the closing line, so that
  // the clerk learns they are in and does not import them again.
  std::optional<term::interrupts_deferred> keep;
  auto ended = [](int status) {
    if (term::interrupt_pending()) throw interrupted{};
    return status;
  };
  do {
    if (t.again_as_gbk) rows->read_again_as_gbk();
    t = tally{};
    if (!start()) return 1;
    file_offset at = 0;
    csv_reader in(
        [&](char* p, std::size_t n) -> long {
          if (!csv) {
            long got = term::read_some(term::standard_input, p, n);
            if (got == term::interrupted) throw interrupted{};
            return got;
          }
          long got = csv->read_at(p, n, at);
          if (got > 0) at += got;
          return got;
        },
        "\xEF\xBB\xBF");
    if (straight) {
      keep.emplace();
      // Records in runs of 4096 (180 KB), as they are read; then, once
      // the character set is settled, half a megabyte of the file at a time
      // on threads: small enough that the chunk, what is judged of it and
      // the runs being written leave room for the numbers' table.
      constexpr std::int64_t run = 4096;
      constexpr std::size_t chunk_size = 1 << 19;
      // One chunk: the one before it is done with once its records are
      // handed over, before the next is read. Made before the threads, so
      // that it outlives them.
      std::string chunk;
      bool last_chunk = false;
      std::optional<rows_in_parallel> parallel;
      bool parallel_off = false;
      committed = batch->commit([&](std::vector<unsigned char>& out,
                                    bool& done) {
        auto put = [&out](const employee& e) {
          std::size_t n = out.size();
          out.resize(n + record_size);
          encode(e, out.data() + n);
        };
        // The chunk judged meanwhile goes in first, while the next one is
        // judged: the threads work as the records are written.
        if (parallel && parallel->running()) {
          parallel->finish();
          auto taken = [&](const unsigned char* record, std::int64_t line,
                           std::optional<numbers_seen::first> met) {
            std::string_view num =
                text_of(reinterpret_cast<const char*>(record), num_max + 1);
            if (met_before(num, line, met, how, t)) return;
            if (t.refused == 0)
              out.insert(out.end(), record, record + record_size);
            ++t.rows;
          };
          auto other = [&](const verdict& v) {
            return count_in(v, *rows, seen, how, t, put);
          };
          if (!parallel->each(taken, other)) return false;
          if (last_chunk) {
            done = true;
            return !refused_any(t, *rows);
          }
        }
        if (!parallel_off && rows->settled() && in.next_line() > 1 &&
            !(rows->forced() && rows->encoding() == csv_encoding::gbk)) {
          if (!parallel)
            parallel.emplace(
                *rows, std::clamp(std::thread::hardware_concurrency(), 1u, 4u),
                how.allow_duplicates ? nullptr : &seen);
          parallel_off = !parallel->usable();
        }
        if (!parallel_off && parallel) {
          // From where the reader is: what it has buffered is read again.
          file_offset here = at - static_cast<file_offset>(in.buffered());
          chunk.resize(chunk_size);
          std::size_t n = 0;
          while (n < chunk.size()) {
            long got = csv->read_at(chunk.data() + n, chunk.size() - n,
                                    here + static_cast<file_offset>(n));
            if (got < 0) {
              t.read_failed = true;
              return false;
            }
            if (got == 0) break;
            n += static_cast<std::size_t>(got);
          }
          bool at_end = n < chunk.size();
          if (n == 0) {
            done = true;
            return !refused_any(t, *rows);
          }
          std::size_t used =
              parallel->start(std::string_view(chunk.data(), n), at_end,
                              in.next_line(), how.can_read_again);
          if (used > 0) {
            at = here + static_cast<file_offset>(used);
            in.go_on_at(parallel->next_line());
            last_chunk = at_end && used == n;
            return true;
          }
          // Not for threads: the one reader goes on from its place.
          parallel_off = true;
          if (!out.empty()) return true;
        }
        done = !read_rows(in, *rows, seen, how, t, put, run);
        return !(t.again_as_gbk || t.read_failed ||
                 (done && refused_any(t, *rows)));
      });
    } else {
      read_rows(
          in, *rows, seen, how, t, [&](const employee& e) { batch->add(e); },
          INT64_MAX);
    }
  } while (t.again_as_gbk);

  if (t.read_failed) {
    put_error(cannot_read, {shown});
    return ended(1);
  }
  if (refused_any(t, *rows)) {
    place_duplicates(t, how, lookup ? &*lookup : nullptr, data_records,
                     csv ? &*csv : nullptr, *rows);
    report(t, *rows, shown);
    return ended(1);
  }
  keep.emplace();
  if (straight ? !committed : !batch->commit()) {
    if (data_file::exists(data_path))
      put_error(write_failed);
    else
      put_error(cannot_open_data, {data_shown});
    return ended(1);
  }
  putf(t.header_guessed ? imported_after_header : imported,
       {t.rows, name_of(rows->encoding())});
  return ended(0);
}

}  // namespace emp

#include "store/recovery.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <vector>

#include "store/journal.h"
#include "store/journal_format.h"

namespace emp {
namespace {

using namespace journal_format;

// Copies n bytes of a streamed journal's sums, from at on, to the start
// of to; false when there are not so many.
bool copy_sums(const std::vector<unsigned char>& sums,
               std::vector<unsigned char>& to, file_offset at, std::size_t n) {
  if (at < 0 || static_cast<std::size_t>(at) + n > sums.size()) return false;
  std::copy_n(sums.begin() + static_cast<std::ptrdiff_t>(at), n, to.begin());
  return true;
}

// Whether f is a file the change of h could have left, half made or not:
// its length one the change passes through, its bytes before the change
// those the change left (their checksum), and each byte of the changed
// range the saved one, the written one or zero (a crash may leave a file
// made longer, or cut, before its bytes came). Where the journal keeps
// checksums instead of the written bytes, a sector at a time: the saved
// bytes, the written ones (their checksum), or zeros; a sector the file
// ends in before the written bytes do is a write a crash cut short.
// untouched says whether it is the file as it was before the change. A
// read that fails fails the judgement.
bool fits(data_file& j, data_file& f, const header& h,
          const std::vector<unsigned char>& streamed_sums, bool& untouched) {
  auto size = f.size();
  if (!size || h.at + h.saved > h.length) return false;
  const file_offset s = *size;
  if (s != h.length && !(h.at <= s && s <= h.after)) return false;
  auto left = crc_before(f, h.at);
  if (!left || *left != h.left) return false;
  untouched = s == h.length;

  const file_offset old_end = h.at + h.saved, new_end = h.at + h.writes;
  const file_offset end = std::min(s, std::max(old_end, new_end));
  std::vector<unsigned char> now(block_bytes), was(block_bytes),
      wrote(block_bytes);
  for (file_offset from = h.at; from < end;) {
    // Blocks end on sector boundaries, so that no sector is cut in two.
    file_offset to = std::min(
        end, from / sector * sector + static_cast<file_offset>(block_bytes));
    file_offset saved_to = std::clamp(old_end, from, to);
    file_offset wrote_to = std::clamp(new_end, from, to);
    file_offset first = sectors(h.at, std::min(from, new_end) - h.at);
    std::size_t sums =
        static_cast<std::size_t>(4 * (sectors(h.at, wrote_to - h.at) - first));
    bool read =
        read_all(f, now.data(), static_cast<std::size_t>(to - from), from) &&
        read_all(j, was.data(), static_cast<std::size_t>(saved_to - from),
                 saved_at + (from - h.at)) &&
        (h.streamed ? copy_sums(streamed_sums, wrote, 4 * first, sums)
         : h.sums   ? read_all(j, wrote.data(), sums, written_at(h) + 4 * first)
                    : read_all(j, wrote.data(),
                               static_cast<std::size_t>(wrote_to - from),
                               written_byte(h, from - h.at)));
    if (!read) return false;
    auto saved_byte = [&](file_offset x) {
      auto i = static_cast<std::size_t>(x - from);
      return x < old_end ? now[i] == was[i] : now[i] == 0;
    };
    for (file_offset a = from; a < to;) {
      file_offset b = std::min(to, (a / sector + 1) * sector);
      const unsigned char* here = now.data() + (a - from);
      auto n = static_cast<std::size_t>(b - a);
      bool as_saved = true, as_written = true, zeros = true;
      for (file_offset x = a; x < b; ++x) {
        auto i = static_cast<std::size_t>(x - from);
        bool saved = saved_byte(x);
        as_saved = as_saved && saved;
        zeros = zeros && now[i] == 0;
        if (!h.sums) {
          bool written = x < new_end && now[i] == wrote[i];
          if (!saved && !written && now[i] != 0) return false;
        }
      }
      if (h.sums && !as_saved && !zeros) {
        file_offset e = std::min((a / sector + 1) * sector, new_end);
        auto k = static_cast<std::size_t>(sectors(h.at, a - h.at) - first);
        as_written =
            a < new_end &&
            (b < e ? b == s
                   : crc_add(0, here, static_cast<std::size_t>(e - a)) ==
                             get32(wrote.data() + 4 * k) &&
                         std::all_of(here + (e - a), here + n,
                                     [](unsigned char c) { return c == 0; }));
        if (!as_written) return false;
      }
      if (!as_saved) untouched = false;
      a = b;
    }
    from = to;
  }
  return true;
}

void (*notices)(const journal_notice&) = nullptr;

void tell(const journal_notice& n) {
  if (notices) notices(n);
}

// The name a journal that does not belong is kept under: its own and the
// local time, and a number where that is taken.
bool move_aside(const std::string& path, std::string& to) {
  std::time_t now = std::time(nullptr);
  char when[32] = "unknown";
  if (const std::tm* t = std::localtime(&now))
    std::strftime(when, sizeof when, "%Y%m%d-%H%M%S", t);
  for (int n = 1; n < 100; ++n) {
    to = path;
    to += ".stale-";
    to += when;
    if (n > 1) {
      to += '-';
      to += std::to_string(n);
    }
    if (data_file::rename_name(path, to)) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

// Something at the journal's name that is not to be used and cannot be
// moved: no change may be made until someone takes it away.
recovery in_the_way(const std::string& path) {
  auto n = data_file::look_at(path);
  tell({journal_notice::in_the_way, path, "", n.kind, n.owner, 0});
  errno = EEXIST;
  return recovery::in_the_way;
}

recovery set_aside(const std::string& path) {
  std::string to;
  if (!move_aside(path, to)) return in_the_way(path);
  data_file::sync_directory(path);  // Unchecked: a name back after a crash
                                    // is judged again, and moved again.
  tell(
      {journal_notice::set_aside, path, to, data_file::name_kind::file, "", 0});
  return recovery::set_aside;
}

// How the journal at path stands to f.
enum class verdict {
  none,        // nothing there
  not_file,    // a folder, a pipe, a link: no journal of this program
  unusable,    // cannot be opened or read
  unreadable,  // this copy may not read it
  torn,        // the program's, never finished
  foreign,     // not f's, or not provably
  other_name,  // this system's journal of another file
  untouched,   // f's, over the file as it was
  half_done,   // f's, over the file half changed
};

verdict judge(data_file& f, const std::string& path,
              std::optional<data_file>& j, header& h) {
  auto n = data_file::look_at(path);
  if (n.kind == data_file::name_kind::none) return verdict::none;
  if (n.kind != data_file::name_kind::file) return verdict::not_file;
  j = data_file::open(path, data_file::mode::read);
  // One this copy may not even read cannot be shown to be the file's.
  if (!j && errno == EACCES) return verdict::unreadable;
  if (!j) return errno == ENOENT ? verdict::none : verdict::unusable;
  const bool owned = j->owned_like(f);
  reading r = read_header(*j, h);
  if (!owned || r == reading::old_kind) return verdict::foreign;
  if (r == reading::torn) return verdict::torn;
  auto id = f.id();
  if (!id) return verdict::unusable;
  if (h.kind == this_system && !(h.file == *id)) return verdict::other_name;
  std::vector<unsigned char> sums;
  if (h.streamed) {
    if (!read_runs(*j, h, sums)) return verdict::unusable;
    h.after = h.at + h.writes;
  }
  bool untouched = false;
  if (!fits(*j, f, h, sums, untouched)) return verdict::foreign;
  return untouched ? verdict::untouched : verdict::half_done;
}

// Acts on the journal at path, as the one beside f's own name (mine) or
// beside another of its names in the folder.
recovery recover_at(data_file& f, const std::string& path, bool mine) {
  std::optional<data_file> j;
  header h{};
  verdict v = judge(f, path, j, h);
  // Beside another name only a journal that provably is f's is used; any
  // other is that name's to judge.
  if (!mine && v != verdict::untouched && v != verdict::half_done)
    return recovery::none;
  switch (v) {
    case verdict::none: return recovery::none;
    case verdict::not_file: return in_the_way(path);
    case verdict::unusable: return recovery::failed;
    case verdict::torn:
      // Cut short by a crash while it was written: the data file was not
      // touched yet.
      j.reset();
      return remove_journal(path) ? recovery::removed : recovery::failed;
    case verdict::other_name:
    case verdict::unreadable:
    case verdict::foreign: j.reset(); return set_aside(path);
    case verdict::untouched:
    case verdict::half_done: break;
  }
  if (!roll_back(*j, f, h.at, h.saved, h.length, h.sums))
    return recovery::failed;
  j.reset();
  return remove_journal(path) ? recovery::rolled_back : recovery::failed;
}

// The journals beside f's other names in its folder, when it has more than
// one name: a file may be opened by any of them.
std::vector<std::string> beside_other_names(const data_file& f,
                                            const std::string& mine) {
  std::vector<std::string> found;
  auto links = f.links();
  if (!links || *links < 2) return found;
  std::size_t dir = mine.find_last_of("/\\") + 1;  // npos + 1 is 0
  for (const std::string& n : data_file::names_beside(mine)) {
    std::string p = mine.substr(0, dir) + n;
    if (n.size() > 9 && n[0] == '.' && n.ends_with(".journal") && p != mine)
      found.push_back(std::move(p));
  }
  return found;
}

}  // namespace

void tell_journal_notices(void (*t)(const journal_notice&)) { notices = t; }

recovery recover(data_file& f) {
  const std::string mine = journal_path(f);
  recovery r = recover_at(f, mine, true);
  if (r != recovery::none && r != recovery::set_aside) return r;
  for (const std::string& p : beside_other_names(f, mine)) {
    recovery other = recover_at(f, p, false);
    if (other != recovery::none) return other;
  }
  return r;
}

recovery recover_before_use(const std::string& path) {
  // A file this copy may not read is known by its name alone.
  auto seen = data_file::open(path, data_file::mode::read);
  if (!seen && errno == ENOENT) return recovery::none;
  const std::string mine = seen ? journal_path(*seen) : journal_path(path);
  auto links = seen ? seen->links() : std::nullopt;
  if (links && *links > 1)
    tell({journal_notice::many_names, mine, "", data_file::name_kind::file, "",
          *links});
  if (!data_file::exists(mine) &&
      (!seen || beside_other_names(*seen, mine).empty()))
    return recovery::none;
  seen.reset();
  auto f = data_file::open_locked(path, data_file::mode::update);
  if (f) return recover(*f);
  int why = errno;
  if (why == ENOENT) return recovery::none;
  // A copy that may not write the file judges the journal all the same:
  // a half changed file is not to be read as it is.
  if (look_at_journal(path) == journal_state::half_done) {
    errno = why;
    return recovery::failed;
  }
  return recovery::left;
}

journal_state look_at_journal(const std::string& path) {
  auto f = data_file::open(path, data_file::mode::read);
  if (!f) return journal_state::none;
  // Under a shared lock, so that no change is half way while it looks.
  if (!f->lock_shared()) return journal_state::none;
  const std::string mine = journal_path(*f);
  std::vector<std::string> all = beside_other_names(*f, mine);
  all.insert(all.begin(), mine);
  journal_state state = journal_state::none;
  for (const std::string& p : all) {
    std::optional<data_file> j;
    header h{};
    verdict v = judge(*f, p, j, h);
    // One it may not read may be over a half changed file as well.
    if (v == verdict::half_done || (v == verdict::unreadable && p == mine))
      return journal_state::half_done;
    if (v != verdict::none && p == mine) state = journal_state::untouched;
  }
  return state;
}

}  // namespace emp

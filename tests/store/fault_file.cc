#include "store/fault_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "os/file.h"

namespace emp_test::fake {
namespace {

using emp::data_file;
using emp::file_offset;

constexpr int call_kinds = static_cast<int>(call::size) + 1;
// What the disk writes whole: a longer write may reach it in part.
constexpr std::size_t sector = 512;

// A change of a file not yet flushed: bytes written, or a truncation.
struct piece {
  std::uint64_t order;  // when it was made, among those of every file
  std::size_t at = 0;
  std::string data;
  std::optional<std::size_t> length = std::nullopt;  // a truncation's
};

struct node {
  std::string bytes, flushed;
  std::vector<piece> pending;  // since the last flush, in order
  std::uint64_t id = 0;
  // Made by create_new: a journal, written under the lock of the file it
  // serves, not its own.
  bool made_new = false;
};

enum class lock_state { none, shared, exclusive };

struct slot {
  std::shared_ptr<node> file;
  data_file::mode mode;
  file_offset pos = 0;  // where write() writes outside the append modes
  lock_state lock = lock_state::none;
};

using table = std::map<std::string, std::shared_ptr<node>>;

struct world {
  table names;    // as the processes see them
  table lasting;  // as they are on the disk: a power cut leaves these
  std::vector<std::optional<slot>> handles;  // by handle; closed: nullopt
  std::vector<fault> faults;
  int counts[call_kinds] = {};
  std::uint64_t ids = 0, pieces = 0, changes = 0;
  int held = 0;
  int unlocked_writes = 0, unheld_writes = 0;
  std::function<void()> watch;
};

world& w() {
  static world the;
  return the;
}

// Calls the watcher as a call to data_file returns, errno kept.
struct step {
  ~step() {
    int why = errno;
    if (w().watch) w().watch();
    errno = why;
  }
};

// Counts a call of the kind; the fault that fails it, if any, with errno
// set for it.
const fault* meet(call kind) {
  int n = ++w().counts[static_cast<int>(kind)];
  if (n == 1'000'000) {
    std::fprintf(stderr, "a call to the data file made a million times\n");
    std::abort();
  }
  for (const fault& f : w().faults)
    if (f.kind == kind && n >= f.nth && n - f.nth < f.times) {
      errno = f.partial ? ENOSPC : EIO;
      return &f;
    }
  return nullptr;
}

std::shared_ptr<node> make_node(std::string bytes = {}) {
  auto n = std::make_shared<node>();
  n->bytes = n->flushed = std::move(bytes);
  n->id = ++w().ids;
  return n;
}

std::intptr_t add(std::shared_ptr<node> n, data_file::mode m) {
  w().handles.push_back(slot{std::move(n), m});
  return static_cast<std::intptr_t>(w().handles.size() - 1);
}

slot* find(std::intptr_t h) {
  if (h < 0 || static_cast<std::size_t>(h) >= w().handles.size() ||
      !w().handles[h]) {
    errno = EBADF;
    return nullptr;
  }
  return &*w().handles[h];
}

const std::shared_ptr<node>* named(const std::string& path) {
  auto it = w().names.find(path);
  return it == w().names.end() ? nullptr : &it->second;
}

bool appends(data_file::mode m) {
  return m == data_file::mode::append || m == data_file::mode::append_only;
}

// The directory part of a name, "" for the current one.
std::string directory_of(const std::string& path) {
  return path.substr(0, path.rfind('/') + 1);  // npos + 1 is 0
}

// A change of the file's bytes through s, for the checks of what held it.
void note_change(const slot& s) {
  if (s.file->made_new) return;
  bool is_named = std::any_of(w().names.begin(), w().names.end(),
                              [&](auto& n) { return n.second == s.file; });
  if (!is_named) return;
  if (s.lock != lock_state::exclusive) ++w().unlocked_writes;
  if (w().held == 0) ++w().unheld_writes;
}

// Whether another handle on s's file holds a lock that the one asked
// for would wait for.
bool held_elsewhere(const slot& s, bool shared) {
  return std::any_of(w().handles.begin(), w().handles.end(), [&](auto& o) {
    return o && &*o != &s && o->file == s.file &&
           (o->lock == lock_state::exclusive ||
            (o->lock == lock_state::shared && !shared));
  });
}

// A write as the disk gets it: a piece for each sector it touches.
void note_pieces(node& n, std::size_t at, const char* p, std::size_t len) {
  while (len > 0) {
    std::size_t k = std::min(len, sector - at % sector);
    n.pending.push_back(piece{++w().pieces, at, std::string(p, k)});
    at += k;
    p += k;
    len -= k;
  }
}

// Writes n bytes at at, or where the handle is; at the end in the append
// modes, as the system's positional write does there too.
bool put_bytes(std::intptr_t h, const void* buf, std::size_t n,
               std::optional<file_offset> at) {
  slot* s = find(h);
  if (!s) return false;
  if (s->mode == data_file::mode::read) {
    errno = EBADF;
    return false;
  }
  note_change(*s);
  const fault* f = meet(call::write);
  std::size_t len = !f ? n : f->partial ? n / 2 : 0;
  std::string& b = s->file->bytes;
  auto where = static_cast<std::size_t>(appends(s->mode) ? b.size()
                                        : at             ? *at
                                                         : s->pos);
  if (b.size() < where + len) b.resize(where + len);
  std::memcpy(b.data() + where, buf, len);
  note_pieces(*s->file, where, static_cast<const char*>(buf), len);
  if (len > 0) ++w().changes;

  if (!at) s->pos = static_cast<file_offset>(where + len);
  return !f;
}

// The unflushed pieces of every file a name on the disk leads to, in the
// order they were made.
std::vector<std::pair<node*, const piece*>> pieces_at_risk() {
  std::set<node*> files;
  std::vector<std::pair<node*, const piece*>> all;
  for (auto& [path, n] : w().lasting)
    if (files.insert(n.get()).second)
      for (const piece& p : n->pending) all.emplace_back(n.get(), &p);
  std::sort(all.begin(), all.end(),
            [](auto& a, auto& b) { return a.second->order < b.second->order; });
  return all;
}

void apply(std::string& b, const piece& p) {
  if (p.length) {
    b.resize(*p.length);
    return;
  }
  if (b.size() < p.at + p.data.size()) b.resize(p.at + p.data.size());
  std::memcpy(b.data() + p.at, p.data.data(), p.data.size());
}

// Copies of files, made once each, so that a file under two names or
// open in two handles is still one file in the copy.
struct copier {
  std::map<const node*, std::shared_ptr<node>> made;
  std::shared_ptr<node> operator()(const std::shared_ptr<node>& n) {
    auto& c = made[n.get()];
    if (!c) c = std::make_shared<node>(*n);
    return c;
  }
  table operator()(const table& t) {
    table c;
    for (auto& [path, n] : t) c[path] = (*this)(n);
    return c;
  }
};

}  // namespace

struct state {
  table names, lasting;
  std::vector<std::optional<slot>> handles;
  std::uint64_t ids = 0, pieces = 0;
};

void reset() { w() = world{}; }

void put(const std::string& path, const std::string& bytes) {
  w().names[path] = w().lasting[path] = make_node(bytes);
  ++w().changes;
}

void unlink(const std::string& path) {
  w().names.erase(path);
  w().lasting.erase(path);
  ++w().changes;
}

void cut(const std::string& path, std::size_t length) {
  if (auto n = named(path)) {
    (*n)->bytes.resize(length);
    (*n)->flushed.resize(length);
    ++w().changes;
  }
}

std::optional<std::string> bytes(const std::string& path) {
  auto n = named(path);
  return n ? std::optional((*n)->bytes) : std::nullopt;
}

std::optional<std::string> flushed(const std::string& path) {
  auto n = w().lasting.find(path);
  return n == w().lasting.end() ? std::nullopt
                                : std::optional(n->second->flushed);
}

void fail(const fault& f) { w().faults.push_back(f); }
void mend() { w().faults.clear(); }

int calls(call kind) { return w().counts[static_cast<int>(kind)]; }

int open_handles() {
  return static_cast<int>(std::count_if(w().handles.begin(), w().handles.end(),
                                        [](auto& s) { return s.has_value(); }));
}

int unlocked_writes() { return w().unlocked_writes; }
int unheld_writes() { return w().unheld_writes; }
std::uint64_t changes() { return w().changes; }

std::size_t unflushed_pieces() { return pieces_at_risk().size(); }

void power_cut(const std::function<bool(std::size_t piece)>& keep) {
  auto at_risk = pieces_at_risk();
  std::map<node*, std::string> disk;
  for (auto& [path, n] : w().lasting) disk.emplace(n.get(), n->flushed);
  for (std::size_t i = 0; i < at_risk.size(); ++i)
    if (keep(i)) apply(disk[at_risk[i].first], *at_risk[i].second);
  for (auto& [n, b] : disk) {
    n->bytes = n->flushed = std::move(b);
    n->pending.clear();
  }
  w().names = w().lasting;
  // The handles' numbers stay taken, so that none names a new file.
  for (auto& s : w().handles) s.reset();
  ++w().changes;
}

void power_cut() {
  power_cut([](std::size_t) { return false; });
}

std::shared_ptr<const state> snapshot() {
  auto s = std::make_shared<state>();
  copier copy;
  s->names = copy(w().names);
  s->lasting = copy(w().lasting);
  s->handles = w().handles;
  for (auto& h : s->handles)
    if (h) h->file = copy(h->file);
  s->ids = w().ids;
  s->pieces = w().pieces;
  return s;
}

void restore(const state& s) {
  copier copy;
  w().names = copy(s.names);
  w().lasting = copy(s.lasting);
  std::size_t taken = std::max(w().handles.size(), s.handles.size());
  w().handles = s.handles;
  for (auto& h : w().handles)
    if (h) h->file = copy(h->file);
  w().handles.resize(taken);
  w().ids = s.ids;
  w().pieces = s.pieces;
  ++w().changes;
}

void after_each_call(std::function<void()> watch) {
  w().watch = std::move(watch);
}

}  // namespace emp_test::fake

namespace emp {

using emp_test::fake::call;
using namespace emp_test::fake;

const id_kind this_system = id_kind::posix;
const bool data_file::handles_get_in_the_way = false;

// The fake keeps no signal mask in was_: it counts the holds.
held_signals::held_signals(which) {
  static_cast<void>(was_);
  ++w().held;
}
held_signals::~held_signals() { --w().held; }

// A lock taken or let go while held_signals lives would upset POSIX's
// mask of held stops (os/posix/file.cc): caught in every build here.
void data_file::note_locked(bool now) {
  if (now != locked_ && w().held != 0) {
    std::fprintf(stderr, "a lock taken or let go while signals are held\n");
    std::abort();
  }
  locked_ = now;
}

std::optional<data_file> data_file::open(const std::string& path, mode m) {
  step s;
  if (meet(call::open)) return std::nullopt;
  auto n = named(path);
  if (!n && !appends(m)) {
    errno = ENOENT;
    return std::nullopt;
  }
  const bool made = !n;
  if (made) {
    n = &(w().names[path] = make_node());
    ++w().changes;
  }
  data_file f(add(*n, m), path, m);
  f.created_ = made;
  return f;
}

// Here a temporary file is one more unnamed file, made in one place.
std::vector<std::string> data_file::temp_folders(const std::string&) {
  return {"/tmp"};
}

// Here a temporary file is one more unnamed file.
std::optional<data_file> data_file::create_temp(const std::string&) {
  step s;
  if (meet(call::create)) return std::nullopt;
  return data_file(add(make_node(), mode::update), std::string(), mode::update);
}

std::optional<data_file> data_file::create_new(const std::string& path,
                                               const data_file& like) {
  step s;
  if (meet(call::create) || !find(like.h_)) return std::nullopt;
  if (named(path)) {
    errno = EEXIST;
    return std::nullopt;
  }
  auto n = w().names[path] = make_node();
  n->made_new = true;
  ++w().changes;
  return data_file(add(n, mode::update), path, mode::update);
}

// Here a hidden file beside path has one name, which a second export
// would meet as taken.
std::optional<data_file> data_file::create_beside(const std::string& path,
                                                  const data_file& like) {
  step s;
  if (meet(call::create) || !find(like.h_)) return std::nullopt;
  const std::string dir = directory_of(path);
  const std::string name = dir + "." + path.substr(dir.size()) + ".XXXXXX";
  if (named(name)) {
    errno = EEXIST;
    return std::nullopt;
  }
  auto n = w().names[name] = make_node();
  ++w().changes;
  return data_file(add(n, mode::update), name, mode::update);
}

// The fake has no links.
std::string data_file::through_links(const std::string& path) { return path; }

bool data_file::rename_over(const std::string& from, const std::string& to) {
  step s;
  if (meet(call::remove)) return false;
  auto it = w().names.find(from);
  if (it == w().names.end()) {
    errno = ENOENT;
    return false;
  }
  auto n = it->second;
  w().names.erase(it);
  w().names[to] = n;
  ++w().changes;
  return true;
}

}  // namespace emp

// The fake's files are in memory, and go with the process anyway.
namespace emp::term {
void remove_unfinished_file() {}
}  // namespace emp::term

namespace emp {

data_file::kind data_file::kind_of(const std::string& path) {
  step s;
  return named(path) ? kind::file : kind::none;
}

std::optional<file_id> data_file::id_of(const std::string& path) {
  step s;
  auto n = named(path);
  if (!n) {
    errno = ENOENT;
    return std::nullopt;
  }
  return file_id{1, (*n)->id};
}

bool data_file::remove_name(const std::string& path) {
  step s;
  if (meet(call::remove)) return false;
  if (w().names.erase(path) == 0) {
    errno = ENOENT;
    return false;
  }
  ++w().changes;
  return true;
}

bool data_file::sync_directory(const std::string& path) {
  step s;
  const fault* f = meet(call::dirsync);
  if (f && !f->partial) return false;
  const std::string dir = directory_of(path);
  auto in_dir = [&](const table& t) {
    std::vector<std::pair<std::string, node*>> v;
    for (auto& [name, n] : t)
      if (directory_of(name) == dir) v.emplace_back(name, n.get());
    return v;
  };
  if (in_dir(w().lasting) != in_dir(w().names)) ++w().changes;
  std::erase_if(w().lasting,
                [&](auto& e) { return directory_of(e.first) == dir; });
  for (auto& [name, n] : w().names)
    if (directory_of(name) == dir) w().lasting[name] = n;
  return !f;
}

bool data_file::exists(const std::string& path) {
  step s;
  return named(path) != nullptr;
}

// Here every name is a plain file of one owner, and paths are taken as
// final: the fake has no links.
data_file::name_info data_file::look_at(const std::string& path) {
  step s;
  if (!named(path)) return {};
  return {name_kind::file, "clerk"};
}

bool data_file::rename_name(const std::string& from, const std::string& to) {
  step s;
  if (meet(call::remove)) return false;
  auto n = named(from);
  if (!n) {
    errno = ENOENT;
    return false;
  }
  if (named(to)) {
    errno = EEXIST;
    return false;
  }
  auto kept = *n;
  w().names.erase(from);
  w().names[to] = kept;
  ++w().changes;
  return true;
}

std::vector<std::string> data_file::names_beside(const std::string& path) {
  step s;
  const std::string dir = directory_of(path);
  std::vector<std::string> v;
  for (auto& [name, n] : w().names)
    if (directory_of(name) == dir &&
        name.find('/', dir.size()) == std::string::npos)
      v.push_back(name.substr(dir.size()));
  return v;
}

std::optional<std::string> data_file::final_path() const { return path_; }

std::optional<std::uint64_t> data_file::links() const { return 1; }

bool data_file::owned_like(const data_file&) const { return true; }

std::optional<file_id> data_file::id() const {
  step s;
  slot* me = find(h_);
  if (!me) return std::nullopt;
  return file_id{1, me->file->id};
}

std::int64_t data_file::read_at(void* buf, std::size_t n, file_offset at) {
  step s;
  slot* me = find(h_);
  if (!me) return -1;
  if (me->mode == mode::append_only || me->mode == mode::stream) {
    errno = EBADF;
    return -1;
  }
  if (meet(call::read)) return -1;
  const std::string& b = me->file->bytes;
  auto from = std::min(static_cast<std::size_t>(at), b.size());
  std::size_t got = std::min(n, b.size() - from);
  std::memcpy(buf, b.data() + from, got);
  return static_cast<std::int64_t>(got);
}

bool data_file::write(const void* buf, std::size_t n) {
  step s;
  return put_bytes(h_, buf, n, std::nullopt);
}

bool data_file::write_at(const void* buf, std::size_t n, file_offset at) {
  step s;
  return put_bytes(h_, buf, n, at);
}

std::optional<file_offset> data_file::size() const {
  step s;
  slot* me = find(h_);
  if (!me || meet(call::size)) return std::nullopt;
  return static_cast<file_offset>(me->file->bytes.size());
}

bool data_file::truncate(file_offset length) {
  step s;
  slot* me = find(h_);
  if (!me) return false;
  if (me->mode == mode::read) {
    errno = EINVAL;
    return false;
  }
  note_change(*me);
  if (meet(call::truncate)) return false;
  auto to = static_cast<std::size_t>(length);
  me->file->bytes.resize(to);
  me->file->pending.push_back(piece{++w().pieces, 0, {}, to});
  ++w().changes;
  return true;
}

bool data_file::sync() {
  step s;
  slot* me = find(h_);
  if (!me) return false;
  const fault* f = meet(call::sync);
  if (f && !f->partial) return false;
  node& n = *me->file;
  if (!n.pending.empty()) ++w().changes;
  n.flushed = n.bytes;
  n.pending.clear();
  return !f;
}

bool data_file::lock_as(bool shared) {
  step s;
  slot* me = find(h_);
  if (!me || meet(call::lock)) return false;
  if (held_elsewhere(*me, shared)) {
    // A lock belongs to its handle: the system would wait for ever.
    std::fprintf(stderr, "a lock waits for another handle of the process\n");
    std::abort();
  }
  me->lock = shared ? lock_state::shared : lock_state::exclusive;
  note_locked(true);
  return true;
}

bool data_file::unlock() {
  step s;
  slot* me = find(h_);
  if (!me) return false;
  me->lock = lock_state::none;
  note_locked(false);
  return true;
}

bool data_file::still_named() const {
  step s;
  slot* me = find(h_);
  auto n = named(path_);
  return me && n && *n == me->file;
}

bool data_file::close() {
  if (h_ == no_handle) return true;
  step s;
  const fault* f = meet(call::close);
  // As on POSIX, the handle is gone whatever the close says.
  if (find(h_)) w().handles[h_].reset();
  h_ = no_handle;
  note_locked(false);
  return !f;
}

}  // namespace emp

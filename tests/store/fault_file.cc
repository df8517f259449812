#include "store/fault_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "os/file.h"

namespace emp_test::fake {
namespace {

using emp::data_file;
using emp::file_offset;

constexpr int call_kinds = static_cast<int>(call::size) + 1;

struct node {
  std::string bytes, flushed;
  std::uint64_t id = 0;
  bool replaceable = true;
  int identity = 0;  // owner, group and mode bits, as one
};

enum class lock_state { none, shared, exclusive };

struct slot {
  std::shared_ptr<node> file;
  data_file::mode mode;
  file_offset pos = 0;  // where write() writes outside the append modes
  lock_state lock = lock_state::none;
};

struct world {
  std::map<std::string, std::shared_ptr<node>> names;
  std::vector<std::optional<slot>> handles;  // by handle; closed: nullopt
  std::vector<fault> faults;
  int counts[call_kinds] = {};
  std::uint64_t ids = 0;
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

// A change of the file's bytes through s, for the checks of what held it.
void note_change(const slot& s) {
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

  if (!at) s->pos = static_cast<file_offset>(where + len);
  return !f;
}

}  // namespace

void reset() { w() = world{}; }

void put(const std::string& path, const std::string& bytes) {
  w().names[path] = make_node(bytes);
}

void unlink(const std::string& path) { w().names.erase(path); }

void cut(const std::string& path, std::size_t length) {
  if (auto n = named(path)) {
    (*n)->bytes.resize(length);
    (*n)->flushed.resize(length);
  }
}

std::optional<std::string> bytes(const std::string& path) {
  auto n = named(path);
  return n ? std::optional((*n)->bytes) : std::nullopt;
}

std::optional<std::string> flushed(const std::string& path) {
  auto n = named(path);
  return n ? std::optional((*n)->flushed) : std::nullopt;
}

void set_replaceable(const std::string& path, bool yes) {
  if (auto n = named(path)) (*n)->replaceable = yes;
}

void fail(const fault& f) { w().faults.push_back(f); }

int calls(call kind) { return w().counts[static_cast<int>(kind)]; }

int open_handles() {
  return static_cast<int>(std::count_if(w().handles.begin(), w().handles.end(),
                                        [](auto& s) { return s.has_value(); }));
}

int unlocked_writes() { return w().unlocked_writes; }
int unheld_writes() { return w().unheld_writes; }

void power_cut() {
  for (auto& [path, n] : w().names) n->bytes = n->flushed;
  for (auto& s : w().handles)
    if (s) s->file->bytes = s->file->flushed;
}

void after_each_call(std::function<void()> watch) {
  w().watch = std::move(watch);
}

}  // namespace emp_test::fake

namespace emp {

using emp_test::fake::call;
using namespace emp_test::fake;

held_signals::held_signals(which) { ++w().held; }
held_signals::~held_signals() { --w().held; }

void data_file::note_locked(bool now) { locked_ = now; }

std::optional<data_file> data_file::open(const std::string& path, mode m) {
  step s;
  if (meet(call::open)) return std::nullopt;
  auto n = named(path);
  if (!n && !appends(m)) {
    errno = ENOENT;
    return std::nullopt;
  }
  if (!n) n = &(w().names[path] = make_node());
  return data_file(add(*n, m), path, m);
}

std::optional<data_file> data_file::create_beside(const std::string&) {
  step s;
  if (meet(call::create)) return std::nullopt;
  return data_file(add(make_node(), mode::update), std::string(), mode::update);
}

// Here a temporary file is one more unnamed file.
std::optional<data_file> data_file::create_temp(const std::string& path) {
  return create_beside(path);
}

long data_file::read_at(void* buf, std::size_t n, file_offset at) {
  step s;
  slot* me = find(h_);
  if (!me) return -1;
  if (me->mode == mode::append_only) {
    errno = EBADF;
    return -1;
  }
  if (meet(call::read)) return -1;
  const std::string& b = me->file->bytes;
  auto from = std::min(static_cast<std::size_t>(at), b.size());
  std::size_t got = std::min(n, b.size() - from);
  std::memcpy(buf, b.data() + from, got);
  return static_cast<long>(got);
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
  me->file->bytes.resize(static_cast<std::size_t>(length));
  return true;
}

bool data_file::sync() {
  step s;
  slot* me = find(h_);
  if (!me) return false;
  const fault* f = meet(call::sync);
  if (!f || f->partial) me->file->flushed = me->file->bytes;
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

bool data_file::replaceable() const {
  return still_named() && find(h_)->file->replaceable;
}

bool data_file::take_identity(const data_file& was) {
  step s;
  slot* me = find(h_);
  slot* other = find(was.h_);
  if (!me || !other || meet(call::identity)) return false;
  me->file->identity = other->file->identity;
  return true;
}

bool data_file::put_over(const std::string& path) {
  step s;
  slot* me = find(h_);
  if (!me || meet(call::replace)) return false;
  w().names[path] = me->file;
  path_ = path;
  return true;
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

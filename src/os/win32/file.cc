#include "os/file.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <string_view>
#include <utility>

#include "os/terminal.h"
#include "os/win32/held.h"

namespace emp {

const id_kind this_system = id_kind::win32;
const bool data_file::handles_get_in_the_way = true;

namespace {

HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
std::intptr_t from_handle(HANDLE h) {
  return reinterpret_cast<std::intptr_t>(h);
}

// Where errno has a name for it; EIO for the rest.
int errno_of(DWORD e) {
  switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_PRIVILEGE_NOT_HELD: return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EAGAIN;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_INVALID_PARAMETER:
    case ERROR_NEGATIVE_SEEK: return EINVAL;
    case ERROR_FILE_TOO_LARGE: return EFBIG;
    case ERROR_NOT_LOCKED: return ENOLCK;
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED: return ENOTSUP;
    default: return EIO;
  }
}

// errno from the last failure; false, for `return failed();`.
bool failed() {
  errno = errno_of(GetLastError());
  return false;
}

// Paths are UTF-8 here and UTF-16 to the system. Empty for a path that
// is not UTF-8, which no file has.
std::wstring wide(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(),
                              static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(n > 0 ? n : 0, L'\0');
  if (n > 0)
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(),
                        static_cast<int>(s.size()), w.data(), n);
  return w;
}

constexpr DWORD share_all =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The file a path names, for its identity only: this needs no share mode.
HANDLE open_attributes(const std::string& path) {
  return CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES, share_all,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                     nullptr);
}

file_id id_from(const BY_HANDLE_FILE_INFORMATION& i) {
  return {
      i.dwVolumeSerialNumber,
      (static_cast<std::uint64_t>(i.nFileIndexHigh) << 32) | i.nFileIndexLow};
}

OVERLAPPED at_offset(std::uint64_t at) {
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(at);
  ov.OffsetHigh = static_cast<DWORD>(at >> 32);
  return ov;
}

// The one byte the lock covers: far past any data, for Windows locks are
// mandatory and a lock on the data would make other copies' reads fail.
constexpr std::uint64_t lock_byte = 1ULL << 62;

// An OVERLAPPED offset moves the file pointer, where pread and pwrite
// leave it: the pointer that write() uses in update mode is put back.
class keep_pointer {
 public:
  keep_pointer(HANDLE h, bool keep) : h_(keep ? h : nullptr) {
    if (h_ && !SetFilePointerEx(h_, LARGE_INTEGER{}, &at_, FILE_CURRENT))
      h_ = nullptr;
  }
  // Unchecked: a move to where the pointer was a moment ago fails only on
  // a handle that is no longer there.
  ~keep_pointer() {
    if (h_) SetFilePointerEx(h_, at_, nullptr, FILE_BEGIN);
  }
  keep_pointer(const keep_pointer&) = delete;
  keep_pointer& operator=(const keep_pointer&) = delete;

 private:
  HANDLE h_;
  LARGE_INTEGER at_{};
};

// Where the name in path starts: after its last separator, either slash,
// or at 0 for a bare name. What is before it is the directory, with its
// separator.
std::size_t after_dir(const std::string& path) {
  std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? 0 : slash + 1;
}

std::string random_letters(std::size_t n) {
  static constexpr std::string_view abc =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // Unique enough with CREATE_NEW, which refuses a name already taken.
  static std::uint64_t state = 0;
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  state += static_cast<std::uint64_t>(now.QuadPart) ^
           (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32) ^
           0x9E3779B97F4A7C15ULL;
  std::string s(n, 'x');
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    s[i] = abc[(z ^ (z >> 31)) % abc.size()];
  }
  return s;
}

// A new file of its own name, "<dir><prefix>XXXXXX<suffix>"; the name in
// name. INVALID_HANDLE_VALUE with the last error set when none is made.
HANDLE create_named(const std::string& dir, const std::string& prefix,
                    const char* suffix, DWORD access, DWORD share, DWORD flags,
                    std::string& name) {
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int tries = 0; tries < 5 && h == INVALID_HANDLE_VALUE; ++tries) {
    name = dir + prefix + random_letters(6) + suffix;
    h = CreateFileW(wide(name).c_str(), access, share, nullptr, CREATE_NEW,
                    flags, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS &&
        GetLastError() != ERROR_ALREADY_EXISTS)
      break;
  }
  return h;
}

// Whether another program holds the file: its sharing mode refuses this
// access, or it has locked the bytes.
bool is_busy(DWORD e) {
  return e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION;
}

// A wait for a held file: none, one going on, or one the user gave up.
constexpr LONG not_waiting = 0, waiting = 1, given_up = 2;
volatile LONG busy_state = not_waiting;

// Waits about a second before path, which another program holds, is tried
// again; the waiter is told once per try (told). Does not return when the
// user gives the wait up. False with errno EBUSY when no waiter is set.
bool wait_busy(const std::string& path, bool& told) {
  const busy_waiter& w = busy_wait();
  if (!w.waiting) {
    errno = EBUSY;
    return false;
  }
  if (!told) w.waiting(path);
  told = true;
  InterlockedCompareExchange(&busy_state, waiting, not_waiting);
  for (int i = 0; i < 10 && busy_state == waiting; ++i) Sleep(100);
  if (InterlockedCompareExchange(&busy_state, not_waiting, waiting) ==
      given_up) {
    if (w.given_up) w.given_up(path);
    term::end_by_interrupt();
  }
  return true;
}

// held_signals: how many live, and whether the program is ending.
SRWLOCK held_lock = SRWLOCK_INIT;
CONDITION_VARIABLE held_gone = CONDITION_VARIABLE_INIT;
int held_count = 0;
bool ending = false;
thread_local int held_here = 0;

}  // namespace

// The console's events wait whichever is asked: on Windows none of them
// can be held one by one.
held_signals::held_signals(which) {
  AcquireSRWLockExclusive(&held_lock);
  // A thread that holds one already goes on, or the handler waiting for
  // it would wait for ever.
  while (ending && held_here == 0)
    SleepConditionVariableSRW(&held_gone, &held_lock, INFINITE, 0);
  ++held_count;
  ++held_here;
  ReleaseSRWLockExclusive(&held_lock);
}

held_signals::~held_signals() {
  AcquireSRWLockExclusive(&held_lock);
  --held_here;
  if (--held_count == 0) WakeAllConditionVariable(&held_gone);
  ReleaseSRWLockExclusive(&held_lock);
}

bool give_up_busy_wait() {
  return InterlockedCompareExchange(&busy_state, given_up, waiting) == waiting;
}

void wait_while_held() {
  AcquireSRWLockExclusive(&held_lock);
  ending = true;
  while (held_count > 0)
    SleepConditionVariableSRW(&held_gone, &held_lock, INFINITE, 0);
  ReleaseSRWLockExclusive(&held_lock);
}

// No job control on Windows: nothing waits while a lock is held. The rule
// that no lock is taken or let go while held_signals lives, which POSIX
// needs, is kept here too.
void data_file::note_locked(bool now) {
  assert((now == locked_ || held_here == 0) &&
         "a lock taken or let go while signals are held");
  locked_ = now;
}

std::optional<data_file> data_file::open(const std::string& path, mode m) {
  DWORD access = GENERIC_READ | GENERIC_WRITE, how = OPEN_EXISTING;
  switch (m) {
    case mode::read: access = GENERIC_READ; break;
    case mode::update: break;
    case mode::append: how = OPEN_ALWAYS; break;
    case mode::append_only:
      access = GENERIC_WRITE;
      how = OPEN_ALWAYS;
      break;
    case mode::stream: access = GENERIC_WRITE; break;
  }
  std::wstring w = wide(path);
  HANDLE h;
  for (bool told = false;;) {
    h = CreateFileW(w.c_str(), access, share_all, nullptr, how,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE || !is_busy(GetLastError())) break;
    if (!wait_busy(path, told)) return std::nullopt;
  }
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    // A directory is refused as a file the user may not open.
    DWORD attrs = GetFileAttributesW(w.c_str());
    errno = e == ERROR_ACCESS_DENIED && attrs != INVALID_FILE_ATTRIBUTES &&
                    (attrs & FILE_ATTRIBUTE_DIRECTORY)
                ? EISDIR
                : errno_of(e);
    return std::nullopt;
  }
  bool created = how == OPEN_ALWAYS && GetLastError() != ERROR_ALREADY_EXISTS;
  // A device such as NUL or CON opens for anything; it is no data file.
  if (m != mode::stream && GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    errno = ENODEV;
    return std::nullopt;
  }
  data_file f(from_handle(h), path, m);
  f.created_ = created;
  return f;
}

// The new file takes the access its folder gives to new files.
std::optional<data_file> data_file::create_new(const std::string& path,
                                               const data_file&) {
  HANDLE h =
      CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, share_all,
                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    failed();
    return std::nullopt;
  }
  return data_file(from_handle(h), path, mode::update);
}

namespace {

// The hidden file an export writes before it is renamed into place, for
// the console's control handler to remove.
SRWLOCK unfinished_lock = SRWLOCK_INIT;
std::wstring unfinished;

void forget_unfinished(const std::string& path) {
  AcquireSRWLockExclusive(&unfinished_lock);
  if (unfinished == wide(path)) unfinished.clear();
  ReleaseSRWLockExclusive(&unfinished_lock);
}

}  // namespace

void remove_unfinished_file() {
  AcquireSRWLockExclusive(&unfinished_lock);
  // Shared for deletion, so that it goes once the handle closes.
  if (!unfinished.empty()) DeleteFileW(unfinished.c_str());
  ReleaseSRWLockExclusive(&unfinished_lock);
}

// The new file takes the access its folder gives to new files.
std::optional<data_file> data_file::create_beside(const std::string& path,
                                                  const data_file&) {
  const std::size_t at = after_dir(path);
  // Appended piece by piece: GCC 12 warns (falsely) of an overlapping copy
  // in "." + s + ".".
  std::string hidden = ".";
  hidden.append(path, at).push_back('.');
  std::string name;
  HANDLE h =
      create_named(path.substr(0, at), hidden, "", GENERIC_READ | GENERIC_WRITE,
                   share_all, FILE_ATTRIBUTE_HIDDEN, name);
  if (h == INVALID_HANDLE_VALUE) {
    failed();
    return std::nullopt;
  }
  AcquireSRWLockExclusive(&unfinished_lock);
  unfinished = wide(name);
  ReleaseSRWLockExclusive(&unfinished_lock);
  return data_file(from_handle(h), name, mode::update);
}

// A link on Windows (a symbolic link, a junction) is rare enough for a
// list to take its name as it is.
std::string data_file::through_links(const std::string& path) { return path; }

bool data_file::rename_over(const std::string& from, const std::string& to) {
  if (!MoveFileExW(wide(from).c_str(), wide(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return failed();
  forget_unfinished(from);
  // The hidden mark came with the name; the list is for the clerk to see.
  DWORD attrs = GetFileAttributesW(wide(to).c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_HIDDEN))
    SetFileAttributesW(wide(to).c_str(), attrs & ~FILE_ATTRIBUTE_HIDDEN);
  return true;
}

bool data_file::remove_name(const std::string& path) {
  bool ok = DeleteFileW(wide(path).c_str()) || failed();
  int why = errno;
  forget_unfinished(path);
  errno = why;
  return ok;
}

data_file::kind data_file::kind_of(const std::string& path) {
  std::wstring w = wide(path);
  DWORD attrs = GetFileAttributesW(w.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY))
    return kind::folder;
  HANDLE h = CreateFileW(w.c_str(), 0, share_all, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return attrs == INVALID_FILE_ATTRIBUTES ? kind::none : kind::file;
  kind k = GetFileType(h) == FILE_TYPE_DISK ? kind::file : kind::stream;
  BY_HANDLE_FILE_INFORMATION mine, out;
  HANDLE o = GetStdHandle(STD_OUTPUT_HANDLE);
  if (k == kind::file && o && o != INVALID_HANDLE_VALUE &&
      GetFileInformationByHandle(h, &mine) &&
      GetFileInformationByHandle(o, &out) && id_from(mine) == id_from(out))
    k = kind::standard_output;
  CloseHandle(h);
  return k;
}

std::optional<file_id> data_file::id_of(const std::string& path) {
  HANDLE h = CreateFileW(wide(path).c_str(), 0, share_all, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    failed();
    return std::nullopt;
  }
  BY_HANDLE_FILE_INFORMATION i;
  bool ok = GetFileInformationByHandle(h, &i);
  if (!ok) failed();
  CloseHandle(h);
  if (!ok) return std::nullopt;
  return id_from(i);
}

// NTFS logs the names made and removed in its own journal; a flush of the
// folder's handle asks it to write that log out, where the system lets
// the program open the folder so. Where it does not, the names last as
// the file system's log makes them last.
bool data_file::sync_directory(const std::string& path) {
  std::string dir = path.substr(0, after_dir(path));
  HANDLE d = CreateFileW(wide(dir.empty() ? "." : dir).c_str(),
                         GENERIC_READ | GENERIC_WRITE, share_all, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (d != INVALID_HANDLE_VALUE) {
    // Unchecked, as above: the names are the file system's to keep.
    FlushFileBuffers(d);
    CloseHandle(d);
  }
  return true;
}

bool data_file::exists(const std::string& path) {
  return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

namespace {

// UTF-16 from the system as the UTF-8 of paths here.
std::string narrow(const wchar_t* w, int n) {
  int m = WideCharToMultiByte(CP_UTF8, 0, w, n, nullptr, 0, nullptr, nullptr);
  std::string s(m > 0 ? m : 0, '\0');
  if (m > 0)
    WideCharToMultiByte(CP_UTF8, 0, w, n, s.data(), m, nullptr, nullptr);
  return s;
}

}  // namespace

// Windows files have owners of their own kind (security identifiers),
// which no POSIX copy can compare: none is named.
data_file::name_info data_file::look_at(const std::string& path) {
  DWORD a = GetFileAttributesW(wide(path).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return {};
  name_info n;
  n.kind = a & FILE_ATTRIBUTE_REPARSE_POINT ? name_kind::link
           : a & FILE_ATTRIBUTE_DIRECTORY   ? name_kind::folder
           : a & FILE_ATTRIBUTE_DEVICE      ? name_kind::other
                                            : name_kind::file;
  return n;
}

bool data_file::rename_name(const std::string& from, const std::string& to) {
  return MoveFileExW(wide(from).c_str(), wide(to).c_str(), 0) || failed();
}

std::vector<std::string> data_file::names_beside(const std::string& path) {
  std::string dir = path.substr(0, after_dir(path));
  std::vector<std::string> names;
  WIN32_FIND_DATAW d;
  HANDLE h = FindFirstFileW(
      wide((dir.empty() ? std::string(".\\") : dir) + "*").c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    std::string n = narrow(d.cFileName, -1);
    if (!n.empty()) n.pop_back();  // the terminating zero
    if (n != "." && n != "..") names.push_back(std::move(n));
  } while (FindNextFileW(h, &d));
  FindClose(h);
  return names;
}

std::optional<std::string> data_file::final_path() const {
  std::wstring w(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetFinalPathNameByHandleW(as_handle(h_), w.data(),
                                        static_cast<DWORD>(w.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) {
      failed();
      return std::nullopt;
    }
    if (n < w.size()) {
      w.resize(n);
      break;
    }
    w.resize(n + 1);
  }
  // "\\?\C:\dir\emp.txt", "\\?\UNC\server\share\emp.txt": the
  // prefix taken off, the path is one every call takes.
  std::wstring_view v = w;
  if (v.starts_with(L"\\\\?\\UNC\\")) {
    return "\\\\" + narrow(v.data() + 8, static_cast<int>(v.size() - 8));
  }
  if (v.starts_with(L"\\\\?\\")) v.remove_prefix(4);
  return narrow(v.data(), static_cast<int>(v.size()));
}

std::optional<std::uint64_t> data_file::links() const {
  BY_HANDLE_FILE_INFORMATION i;
  if (!GetFileInformationByHandle(as_handle(h_), &i)) {
    failed();
    return std::nullopt;
  }
  return i.nNumberOfLinks;
}

bool data_file::owned_like(const data_file&) const { return true; }

std::optional<file_id> data_file::id() const {
  BY_HANDLE_FILE_INFORMATION i;
  if (!GetFileInformationByHandle(as_handle(h_), &i)) {
    failed();
    return std::nullopt;
  }
  return id_from(i);
}

std::vector<std::string> data_file::temp_folders(const std::string& path) {
  std::vector<std::string> folders;
  wchar_t tmp[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, tmp);
  if (n > 0 && n <= MAX_PATH) {
    int u = WideCharToMultiByte(CP_UTF8, 0, tmp, static_cast<int>(n), nullptr,
                                0, nullptr, nullptr);
    std::string dir(u > 0 ? u : 0, '\0');
    WideCharToMultiByte(CP_UTF8, 0, tmp, static_cast<int>(n), dir.data(), u,
                        nullptr, nullptr);
    if (!dir.empty()) folders.push_back(std::move(dir));
  }
  // With its separator, as create_named takes it: "" for the working one.
  folders.push_back(path.substr(0, after_dir(path)));
  return folders;
}

std::optional<data_file> data_file::create_temp(const std::string& folder) {
  constexpr DWORD access = GENERIC_READ | GENERIC_WRITE | DELETE;
  // Shared with no one, and gone with its handle, also after a kill.
  constexpr DWORD flags = FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN |
                          FILE_FLAG_DELETE_ON_CLOSE;
  std::string name;
  HANDLE h = create_named(folder, ".emp.", ".tmp", access, 0, flags, name);
  if (h == INVALID_HANDLE_VALUE) {
    failed();
    return std::nullopt;
  }
  return data_file(from_handle(h), std::string(), mode::update);
}

std::int64_t data_file::read_at(void* buf, std::size_t n, file_offset at) {
  HANDLE h = as_handle(h_);
  keep_pointer keep(h, mode_ == mode::update);
  std::size_t got = 0;
  bool told = false;
  while (got < n) {
    OVERLAPPED ov = at_offset(static_cast<std::uint64_t>(at) + got);
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(n - got, 1 << 30));
    DWORD r = 0;
    if (!ReadFile(h, static_cast<char*>(buf) + got, want, &r, &ov)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      if (is_busy(GetLastError())) {
        if (wait_busy(path_, told)) continue;
        return -1;
      }
      failed();
      return -1;
    }
    if (r == 0) break;
    got += r;
  }
  return static_cast<std::int64_t>(got);
}

namespace {

// At the end of the file, as an offset.
constexpr std::uint64_t at_end = ~0ULL;

// Writes all n bytes at *at, moved on as it goes (at_end stays the end),
// or with at null where the file pointer is. Not the terminal's loop,
// which writes a pipe with no offset and takes a write of nothing for a
// closed one, where here it is a full disk. Where another program has
// locked the bytes, it waits for them (path names the file).
bool write_all(HANDLE h, const void* buf, std::size_t n, std::uint64_t* at,
               const std::string& path) {
  const char* p = static_cast<const char*>(buf);
  bool told = false;
  while (n > 0) {
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1 << 30));
    DWORD w = 0;
    OVERLAPPED ov = at_offset(at ? *at : 0);
    if (!WriteFile(h, p, want, &w, at ? &ov : nullptr)) {
      if (!is_busy(GetLastError())) return failed();
      if (!wait_busy(path, told)) return false;
      continue;
    }
    if (w == 0) {
      errno = ENOSPC;
      return false;
    }
    p += w;
    n -= w;
    if (at && *at != at_end) *at += w;
  }
  return true;
}

}  // namespace

bool data_file::write(const void* buf, std::size_t n) {
  // In update mode at the file pointer, so that a sequence of writes goes
  // on where the last one ended.
  std::uint64_t end = at_end;
  bool appends = mode_ == mode::append || mode_ == mode::append_only;
  return write_all(as_handle(h_), buf, n, appends ? &end : nullptr, path_);
}

bool data_file::write_at(const void* buf, std::size_t n, file_offset at) {
  HANDLE h = as_handle(h_);
  keep_pointer keep(h, mode_ == mode::update);
  auto where = static_cast<std::uint64_t>(at);
  return write_all(h, buf, n, &where, path_);
}

std::optional<file_offset> data_file::size() const {
  LARGE_INTEGER n;
  if (!GetFileSizeEx(as_handle(h_), &n)) {
    failed();
    return std::nullopt;
  }
  return n.QuadPart;
}

bool data_file::truncate(file_offset length) {
  FILE_END_OF_FILE_INFO eof{};
  eof.EndOfFile.QuadPart = length;
  return SetFileInformationByHandle(as_handle(h_), FileEndOfFileInfo, &eof,
                                    sizeof eof) ||
         failed();
}

// Nothing was written through a handle opened for reading, which the
// system would not flush.
bool data_file::sync() {
  return mode_ == mode::read || FlushFileBuffers(as_handle(h_)) || failed();
}

bool data_file::lock_as(bool shared) {
  HANDLE h = as_handle(h_);
  // Windows locks stack where POSIX locks convert: the one held goes
  // first, or an exclusive lock would wait for this handle's own shared one.
  if (locked_ && !unlock()) return false;
  OVERLAPPED ov = at_offset(lock_byte);
  if (!LockFileEx(h, shared ? 0 : LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &ov))
    return failed();
  note_locked(true);
  return true;
}

bool data_file::unlock() {
  if (!locked_) return true;
  OVERLAPPED ov = at_offset(lock_byte);
  bool ok = UnlockFileEx(as_handle(h_), 0, 1, 0, &ov) || failed();
  note_locked(false);
  return ok;
}

bool data_file::still_named() const {
  BY_HANDLE_FILE_INFORMATION mine, named;
  if (!GetFileInformationByHandle(as_handle(h_), &mine)) return false;
  HANDLE n = open_attributes(path_);
  if (n == INVALID_HANDLE_VALUE) return false;
  bool ok = GetFileInformationByHandle(n, &named);
  CloseHandle(n);
  return ok && id_from(mine) == id_from(named);
}

bool data_file::close() {
  HANDLE h = as_handle(std::exchange(h_, no_handle));
  if (h == INVALID_HANDLE_VALUE) return true;
  // The system lets go of a closed handle's locks only in its own time,
  // which is also what a failed unlock leaves it to.
  if (locked_) {
    OVERLAPPED ov = at_offset(lock_byte);
    UnlockFileEx(h, 0, 1, 0, &ov);
  }
  note_locked(false);
  return CloseHandle(h) || failed();
}

}  // namespace emp

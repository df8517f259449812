// Fuzz target: a whole dialogue over a starting emp.txt, both made from the
// input. Byte 0 chooses the terminal (bit 0: UTF-8, else GBK as it is),
// whether there is an emp.txt at all (bit 1) and a torn tail (bits 2-3:
// none, 1, 20 or 43 bytes); byte 1 the number of records (0 to 15); one
// byte each picks a record from the palette below. The rest is typed.
//
// Each input runs in this process, not in a fork: libFuzzer then sees the
// coverage of every run and keeps thousands of runs a second, and
// emp::session makes anew all that the program keeps between operations.
// The working directory is on tmpfs where there is one, so that the
// program's flushes to disk cost nothing.
//
// After each run: the file may only have changed as typed tokens could ask
// (check_changes), no file is left beside emp.txt, no descriptor stays
// open, the status is 0 unless there was no file to open, and the output
// ends as the program ends (a newline or the farewell), in valid UTF-8 at
// a UTF-8 terminal. A hang is libFuzzer's -timeout.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "invariant.h"
#include "record_bytes.h"
#include "shell/session.h"

namespace {

// One record of the palette, encoded by the tests' own encoder; unless
// derived, its total and sum3 are ones the program would never store.
std::string record(std::string_view num, std::string_view name,
                   std::int32_t basic, std::int32_t post,
                   std::int32_t allowance, std::int32_t medical,
                   std::int32_t fund, bool derived = true) {
  std::optional<std::int32_t> total, sum3;
  if (!derived) total = 12345, sum3 = -7;
  return emp_test::encode(
      {num, name, basic, post, allowance, medical, fund, total, sum3});
}

const std::vector<std::string>& palette() {
  static const std::vector<std::string> p = {
      record("1", "\xd5\xc5\xc8\xfd", 2000, 800, 300, 100, 200),  // zhang san
      record("2", "\xc0\xee\xcb\xc4", 1000, 500, 300, 50, 80),    // li si
      record("3", "\xcd\xf5\xce\xe5", 3000, 900, 400, 150, 250),  // wang wu
      record("2", "\xc0\xee\xcb\xc4", 1100, 0, 0, 0, 0),          // li si again
      record("a", "b", 1, 1, 1, 1, 1),
      record("9999", "abcdefghij", 1999, 1, 0, -5, 7),
      record("5", "x", -2147483647 - 1, 2147483647, -1, 2147483647, 1),
      record("6", "y", 0, 0, 0, 0, 0, false),
      std::string(44, '\0'),
      std::string(44, '\xff'),
      record("ABCDE", "ABCDEFGHIJK", 3000, 0, 0, 0, 0),  // no zero bytes
      record("\x80", "\xff\xfe\x81", 2500, 0, 0, 0, 0),  // not GBK
      record("7", std::string("ab\0junk\x01\x02", 9), 10, 20, 30, 40, 50),
      record("8", "\xa1", 2000, 1000, 0, 0, 0),
      record("1", "z", 1, 2, 3, 4, 5),
      record("10", "\xd5\xc5\xc8\xfd", 3000, 1, 0, 0, 0),
  };
  return p;
}

std::string dir;
int in_fd = -1, out_fd = -1;
// The program works in dir; libFuzzer reads and writes its files from
// where it was started.
int work_dir = -1, home_dir = -1;

void fail(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "\n*** %s %s\n", what, detail.c_str());
  if (fchdir(home_dir) != 0) std::perror("fchdir");
  std::abort();
}

std::string slurp(int fd) {
  std::string s;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, std::size_t(n));
  return s;
}

bool read_file(const char* path, std::string& out) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out = slurp(fd);
  close(fd);
  return true;
}

// The names in the working directory, and the open descriptors.
std::vector<std::string> entries(const char* path) {
  std::vector<std::string> names;
  DIR* d = opendir(path);
  if (!d) fail("cannot list", path);
  while (dirent* e = readdir(d))
    if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
      names.push_back(e->d_name);
  closedir(d);
  return names;
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = s[i];
    std::size_t n = c < 0x80                ? 0
                    : c >= 0xc2 && c < 0xe0 ? 1
                    : c >= 0xe0 && c < 0xf0 ? 2
                    : c >= 0xf0 && c < 0xf5 ? 3
                                            : 99;
    if (n == 99 || i + n >= s.size() + (n ? 0 : 1)) return false;
    for (std::size_t k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
    i += n + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string tmpl = std::string(base) + "/emp-fuzz-XXXXXX";
  if (!mkdtemp(tmpl.data())) fail("mkdtemp");
  dir = tmpl;
  work_dir = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  home_dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (work_dir < 0 || home_dir < 0) fail("cannot open the directories");
  in_fd = memfd_create("input", MFD_CLOEXEC);
  out_fd = memfd_create("output", MFD_CLOEXEC);
  if (in_fd < 0 || out_fd < 0) fail("memfd_create");
  std::atexit([] {
    unlink((dir + "/emp.txt").c_str());
    rmdir(dir.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (fchdir(work_dir) != 0) fail("fchdir");
  std::size_t at = 0;
  auto next = [&]() -> unsigned { return at < size ? data[at++] : 0; };
  unsigned flags = next();
  bool utf8 = flags & 1, no_file = flags & 2;
  static const std::size_t tails[] = {0, 1, 20, 43};
  std::size_t tail = tails[(flags >> 2) & 3];
  std::string start;
  for (unsigned n = next() % 16; n > 0; --n)
    start += palette()[next() % palette().size()];
  start += record("99", "tail", 1, 2, 3, 4, 5).substr(0, tail);
  std::string_view typed(reinterpret_cast<const char*>(data) + at,
                         size - std::min(at, size));

  unlink("emp.txt");
  if (!no_file) {
    int fd = open("emp.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 ||
        write(fd, start.data(), start.size()) != ssize_t(start.size()))
      fail("cannot write emp.txt");
    close(fd);
  }
  if (ftruncate(in_fd, 0) ||
      pwrite(in_fd, typed.data(), typed.size(), 0) != ssize_t(typed.size()) ||
      lseek(in_fd, 0, SEEK_SET) != 0 || ftruncate(out_fd, 0) ||
      lseek(out_fd, 0, SEEK_SET) != 0)
    fail("cannot set up the console");
  std::size_t fds = entries("/proc/self/fd").size();

  int status = emp::session(
      in_fd, out_fd, utf8 ? std::optional<std::string>("UTF-8") : std::nullopt);

  if (entries("/proc/self/fd").size() != fds) fail("a descriptor left open");
  std::vector<std::string> left = entries(".");
  for (const auto& name : left)
    if (name != "emp.txt") fail("left beside emp.txt:", name);
  if (status != 0 && !(no_file && status == 1))
    fail("exit status", std::to_string(status));
  std::string after;
  bool has_file = read_file("emp.txt", after);
  if (!no_file && !has_file) fail("emp.txt is gone");
  if (has_file) {
    std::string why = emp_test::check_changes(no_file ? "" : start, after,
                                              emp_test::tokens_of(typed, utf8));
    if (!why.empty()) fail("emp.txt:", why);
  }
  lseek(out_fd, 0, SEEK_SET);
  std::string out = slurp(out_fd);
  if (out.empty() || (out.back() != '\n' && out.back() != '*'))
    fail("the output ends in the middle of a line");
  if (utf8 && !valid_utf8(out)) fail("output that is no UTF-8");
  if (fchdir(home_dir) != 0) fail("fchdir");
  return 0;
}

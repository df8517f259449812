// A session when memory runs out: the program says so and ends with status
// 1, the file as it was. Large allocations fail on request here; the
// program's first is its output buffer, grown at the first text it prints.
#include "shell/session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <new>
#include <thread>

#include "run_emp.h"
#include "session.h"

namespace {

bool fail_large = false;  // every allocation of 4 KiB or more fails

}  // namespace

void* operator new(std::size_t n) {
  if (fail_large && n >= (std::size_t{1} << 12)) throw std::bad_alloc();
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace emp_test;

TEST(session, out_of_memory_says_so_and_ends_with_status_1) {
  struct {
    std::optional<std::string> codeset;
    std::string said;
  } cases[] = {
      {std::nullopt, gbk("内存不足\n")},
      {"UTF-8", "内存不足\n"},
  };
  for (const auto& k : cases) {
    scratch dir;
    const std::string file = bytes(rec{"1", "张三", 2000, 800, 300, 100, 200});
    dir.put(file);
    auto was = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(write(in[1], "6\n8\n", 4), 4);
    close(in[1]);
    fail_large = true;
    int status = emp::session(in[0], out[1], k.codeset);
    fail_large = false;
    close(in[0]);
    close(out[1]);
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) got.append(buf, n);
    close(out[0]);
    std::filesystem::current_path(was);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(got, k.said);
    EXPECT_EQ(dir.file(), file);
  }
}

}  // namespace

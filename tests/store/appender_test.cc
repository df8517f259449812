#include "store/appender.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "expect.h"
#include "run_emp.h"

namespace emp {
namespace {

namespace fs = std::filesystem;
using emp_test::bytes;
using emp_test::rec;
using emp_test::worker;
using emp_test::workers;

// Appends n workers to path in a child process; with no_more_files, the
// child may open no file beyond the data file, so no temporary file can be
// made and the batch has to wait in memory. Returns the child's exit: 0
// when commit said yes.
int append_workers(const std::string& path, int n, std::size_t memory,
                   bool no_more_files) {
  pid_t pid = fork();
  if (pid == 0) {
    auto f = data_file::open(path, data_file::mode::append);
    if (!f) _exit(2);
    if (no_more_files) {
      int top = dup(0);
      close(top);
      rlimit lim{static_cast<rlim_t>(top), static_cast<rlim_t>(top)};
      if (setrlimit(RLIMIT_NOFILE, &lim) != 0) _exit(3);
      for (const auto& folder : data_file::temp_folders(path))
        if (data_file::create_temp(folder)) _exit(4);
    }
    appender batch(std::move(*f), memory);
    for (int i = 0; i < n; ++i) {
      std::string b = bytes(worker(i));
      batch.add(decode(reinterpret_cast<const unsigned char*>(b.data())));
    }
    _exit(batch.commit() ? 0 : 1);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// A batch of two memories and a part, for the memory of a typed batch and
// of an import; with no_more_files it has to stay in memory.
struct spill_case {
  std::string name;
  std::size_t memory;
  bool no_more_files;
};

class appender_test : public testing::TestWithParam<spill_case> {};

TEST_P(appender_test, a_batch_past_the_memory_block_goes_in_whole) {
  const spill_case& c = GetParam();
  char tmpl[] = "/tmp/emp-append-XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  std::string path = std::string(tmpl) + "/emp.txt";
  std::string before = bytes(rec{"1", "a", 1, 2, 3, 4, 5});
  emp_test::write_file(path, before);
  int n = static_cast<int>(c.memory / record_size * 2 + 452);
  EXPECT_EQ(append_workers(path, n, c.memory, c.no_more_files), 0);
  EXPECT_TRUE(emp_test::read_file(path) == before + workers(0, n));
  fs::remove_all(tmpl);
}

INSTANTIATE_TEST_SUITE_P(
    spill, appender_test,
    testing::Values(
        spill_case{"typed_to_a_file", appender::typed_memory, false},
        spill_case{"typed_in_memory", appender::typed_memory, true},
        spill_case{"import_to_a_file", appender::import_memory, false},
        spill_case{"import_in_memory", appender::import_memory, true}),
    [](const auto& p) { return p.param.name; });

}  // namespace
}  // namespace emp

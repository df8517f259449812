#include "os/file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace emp {
namespace {

// A data file in a fresh directory of its own, removed with it.
class file_test : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/emp-file-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir_ = tmpl;
    path_ = dir_ + "/emp.txt";
  }
  void TearDown() override {
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  std::string dir_, path_;
};

bool stops_held() {
  sigset_t now;
  sigprocmask(SIG_BLOCK, nullptr, &now);
  return sigismember(&now, SIGTSTP) == 1;
}

TEST_F(file_test, a_stop_waits_while_a_lock_is_held_and_after_held_signals) {
  auto f = data_file::open(path_, data_file::mode::append);
  ASSERT_TRUE(f);
  ASSERT_FALSE(stops_held());
  ASSERT_TRUE(f->lock());
  EXPECT_TRUE(stops_held());
  { held_signals held(held_signals::every_one); }
  EXPECT_TRUE(stops_held());
  ASSERT_TRUE(f->unlock());
  EXPECT_FALSE(stops_held());
}

// held_signals puts back the signal mask it found, which a lock taken or
// let go meanwhile would have changed: debug builds assert.
TEST_F(file_test, no_lock_is_taken_or_let_go_while_signals_are_held) {
#ifdef NDEBUG
  GTEST_SKIP() << "assertions are off in this build";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto f = data_file::open(path_, data_file::mode::append);
  ASSERT_TRUE(f);
  EXPECT_DEATH(
      {
        held_signals held;
        f->lock();
      },
      "signals are held");
  ASSERT_TRUE(f->lock());
  EXPECT_DEATH(
      {
        held_signals held;
        f->close();
      },
      "signals are held");
#endif
}

}  // namespace
}  // namespace emp

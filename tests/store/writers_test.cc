// Every path of the store that writes the data file, with each kind of
// call to the file failing at each point in turn, on the file system in
// memory of fault_file.h: what the path returns, what the file then holds,
// and what the next use of it finds, once the journal is rolled back, also
// after a power cut.
//
// The operations turn the results into what the user sees: done into
// nothing, failed into "文件读写错误!", gone into the line that another
// program changed emp.txt meanwhile (ops/common.h). A failure of the file
// is never gone, and a path that met none is done.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "expect.h"
#include "store/appender.h"
#include "store/cases.h"
#include "store/fault_file.h"
#include "store/journal.h"
#include "store/paths.h"
#include "store/recovery.h"
#include "store/rewrite.h"

namespace emp {
namespace {

namespace fake = emp_test::fake;
using emp_test::differs;
using emp_test::path;
using emp_test::seen_at;
using emp_test::set_aside_names;
using emp_test::without;
using emp_test::workers;

const char* name_of(result r) {
  switch (r) {
    case result::done: return "done";
    case result::gone: return "gone";
    case result::failed: return "failed";
  }
  return "?";
}

using writer = emp_test::writing_path;
const std::vector<writer>& writers() { return emp_test::writing_paths(); }

struct fault_kind {
  const char* name;
  fake::call call;
  bool partial = false;
  int times = 1;  // calls in a row that fail
};

// Twice: the next call of the kind fails too, as on a disk going bad, so
// that what puts a failure right meets one itself.
const fault_kind kinds[] = {
    {"open", fake::call::open},
    {"read", fake::call::read},
    {"read_twice", fake::call::read, false, 2},
    {"write", fake::call::write},
    {"short_write", fake::call::write, true},
    {"write_twice", fake::call::write, false, 2},
    {"sync", fake::call::sync},
    {"sync_that_wrote", fake::call::sync, true},
    {"sync_twice", fake::call::sync, false, 2},
    {"close", fake::call::close},
    {"create", fake::call::create},
    {"remove", fake::call::remove},
    {"dirsync", fake::call::dirsync},
    {"dirsync_that_wrote", fake::call::dirsync, true},
    {"lock", fake::call::lock},
    {"truncate", fake::call::truncate},
    {"size", fake::call::size},
};

void PrintTo(const fault_kind& k, std::ostream* os) { *os << k.name; }

class each_failure
    : public testing::TestWithParam<std::tuple<int, fault_kind>> {};

// The nth call of the kind fails, for n from 1 on until a run meets no
// failure: every call of the kind the path makes fails once.
TEST_P(each_failure, leaves_the_old_file_or_the_new_whole) {
  const writer& w = writers()[std::get<0>(GetParam())];
  const fault_kind& kind = std::get<1>(GetParam());
  for (int n = 1;; ++n) {
    SCOPED_TRACE("the failing call is number " + std::to_string(n));
    ASSERT_LT(n, 1000) << "a path that calls for ever";
    fake::reset();
    if (w.before) fake::put(path, *w.before);
    if (w.never) fake::fail({*w.never, 1, fake::always});
    // The opening counts too: an operation whose open or lock fails ends
    // with its message, and the file stays as it was.
    const int nth = n;
    fake::fail({kind.call, nth, kind.times, kind.partial});
    std::optional<data_file> f;
    if (!w.by_name) {
      f = w.locked ? data_file::open_locked(path, w.mode)
                   : data_file::open(path, w.mode);
      if (!f) {
        EXPECT_GE(fake::calls(kind.call), nth) << "an opening failed by itself";
        EXPECT_EQ(fake::open_handles(), 0);
        EXPECT_EQ(fake::bytes(path), w.before);
        continue;
      }
    }
    // A power cut after any call leaves what was flushed.
    int torn_moments = 0;
    fake::after_each_call([&] {
      auto now = fake::flushed(path);
      if (!now || (*now != w.before && *now != w.after)) ++torn_moments;
    });
    result r = w.by_name ? w.by_name() : w.act(*f);
    f.reset();
    fake::after_each_call(nullptr);
    const bool met = fake::calls(kind.call) >= nth;

    EXPECT_EQ(fake::open_handles(), 0);
    EXPECT_EQ(fake::unlocked_writes(), 0);
    if (w.signals_held) {
      EXPECT_EQ(fake::unheld_writes(), 0);
    }
    if (w.whole_at_every_moment) {
      EXPECT_EQ(torn_moments, 0);
    }
    if (met)
      ASSERT_TRUE(r == w.want || r == result::failed) << name_of(r);
    else
      ASSERT_EQ(name_of(r), name_of(w.want));
    const std::optional<std::string> due =
        r == w.want ? std::optional(w.after) : w.before;
    auto left = [&](const std::optional<std::string>& now) {
      if (now == due) return true;
      // Where there was no file, one made and left empty holds no record.
      if (!due) return !now || now->empty();
      if (r == w.want || !now) return false;
      return now == w.or_failed || (w.failed_may_leave_one_twice &&
                                    emp_test::one_record_twice(*now, w.after));
    };
    auto now = fake::bytes(path);
    EXPECT_TRUE(left(now)) << name_of(r) << ": " << differs(now, due);
    // The next use rolls back a journal left, on a disk that works again.
    // One whose removal did not reach the disk takes a change made back
    // after a power cut: the old file, whole, though done was said.
    const std::string journal = journal_path(path);
    const bool journal_named = fake::bytes(journal).has_value();
    const bool journal_lasts = fake::flushed(journal).has_value();
    auto state = fake::snapshot();
    fake::mend();
    // A journal the path left is the file's own, never one to set aside.
    EXPECT_TRUE(may_change(recover_before_use(path)));
    EXPECT_TRUE(set_aside_names().empty()) << "its own journal set aside";
    now = fake::bytes(path);
    EXPECT_TRUE(left(now)) << name_of(r) << ", then the next use"
                           << (journal_named ? ", which had a journal" : "")
                           << ": " << differs(now, due);
    EXPECT_FALSE(fake::bytes(journal)) << "a journal stays";
    fake::restore(*state);
    fake::power_cut();
    EXPECT_TRUE(may_change(recover_before_use(path)));
    EXPECT_TRUE(set_aside_names().empty()) << "its own journal set aside";
    now = fake::bytes(path);
    EXPECT_TRUE(left(now) || (r == w.want && journal_lasts && now == w.before))
        << name_of(r) << ", then a power cut: " << differs(now, due);
    EXPECT_FALSE(fake::bytes(journal)) << "a journal stays";
    EXPECT_EQ(fake::open_handles(), 0);
    if (!met) break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    store, each_failure,
    testing::Combine(testing::Range(0, static_cast<int>(writers().size())),
                     testing::ValuesIn(kinds)),
    [](const auto& p) {
      return std::string(writers()[std::get<0>(p.param)].name) + "_" +
             std::get<1>(p.param).name;
    });

}  // namespace
}  // namespace emp

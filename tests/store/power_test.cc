// Every path of the store that writes the data file, cut short by a power
// cut after each of its calls, on the file system in memory of
// fault_file.h: whichever of the writes not yet flushed reached the disk,
// the next use of the file rolls its journal back and finds the old
// records or the new ones, whole. And what the rollback does with a
// journal it cannot trust.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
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
using emp_test::employee_of;
using emp_test::path;
using emp_test::seen_at;
using emp_test::set_aside_names;
using emp_test::with;
using emp_test::without;
using emp_test::workers;

const std::string journal = journal_path(path);

using writer = emp_test::writing_path;
const std::vector<writer>& writers() { return emp_test::writing_paths(); }

std::function<result(data_file&)> commits(const std::string& batch) {
  return [batch](data_file& f) {
    appender a(std::move(f));
    for (std::size_t at = 0; at < batch.size(); at += record_size)
      a.add(employee_of(batch.substr(at, record_size)));
    return a.commit() ? result::done : result::failed;
  };
}

std::function<result(data_file&)> removes(const std::string& file,
                                          std::size_t k) {
  return [s = seen_at(file, k)](data_file& f) { return remove(f, s); };
}

std::function<result(data_file&)> rewrites(const std::string& file,
                                           std::size_t k,
                                           const std::string& fresh) {
  return [s = seen_at(file, k), e = employee_of(fresh)](data_file& f) {
    return rewrite_record(f, s, e);
  };
}

// Two sectors and a part: record 11 lies at bytes 484 to 528.
const std::string& twenty() {
  static const std::string s = workers(0, 20);
  return s;
}
const std::string& fresh() {
  static const std::string s = workers(90, 91);
  return s;
}

const std::pair<fake::call, const char*> call_names[] = {
    {fake::call::open, "open"},     {fake::call::read, "read"},
    {fake::call::write, "write"},   {fake::call::sync, "sync"},
    {fake::call::close, "close"},   {fake::call::create, "create"},
    {fake::call::remove, "remove"}, {fake::call::dirsync, "dirsync"},
    {fake::call::lock, "lock"},     {fake::call::truncate, "truncate"},
    {fake::call::size, "size"},
};

// The moments between the calls of run that changed a file or a name, and
// the file system at one of them. run is run again from start for each
// moment, so that only one state is kept at a time: a state of the large
// file is megabytes.
class moments {
 public:
  moments(std::function<void()> start, std::function<void()> run)
      : start_(std::move(start)), run_(std::move(run)) {
    go(SIZE_MAX);
  }
  std::size_t size() const { return labels_.size(); }
  // The call that made the change: "write 3", the third write.
  const std::string& label(std::size_t k) const { return labels_[k]; }
  std::shared_ptr<const fake::state> at(std::size_t k) {
    go(k);
    return saved_;
  }

 private:
  void go(std::size_t want) {
    start_();
    const bool counting = want == SIZE_MAX;
    std::size_t k = 0;
    auto seen = fake::changes();
    std::vector<int> counts = now_counts();
    fake::after_each_call([&] {
      std::vector<int> now = now_counts();
      std::string label = "a call not counted";
      for (std::size_t i = 0; i < now.size(); ++i)
        if (now[i] != counts[i])
          label =
              std::string(call_names[i].second) + " " + std::to_string(now[i]);
      counts = now;
      if (fake::changes() == seen) return;
      seen = fake::changes();
      if (counting) labels_.push_back(label);
      if (k++ == want) saved_ = fake::snapshot();
    });
    run_();
    fake::after_each_call(nullptr);
  }
  static std::vector<int> now_counts() {
    std::vector<int> v;
    for (auto& [kind, name] : call_names) v.push_back(fake::calls(kind));
    return v;
  }
  std::function<void()> start_, run_;
  std::vector<std::string> labels_;
  std::shared_ptr<const fake::state> saved_;
};

// The subsets of n pieces a power cut is tried with: every one where there
// are few, else none, all, and samples - 2 chosen at random from a fixed
// seed, some of them the pieces up to one (as a disk that writes in order
// leaves them), the others each piece kept with odds that differ from
// subset to subset.
void each_subset(std::size_t n, std::size_t samples, std::uint64_t seed,
                 const std::function<void(const std::vector<bool>&)>& cut) {
  std::vector<bool> keep(n);
  if (n <= 12) {
    for (std::uint32_t mask = 0; mask < (1u << n); ++mask) {
      for (std::size_t i = 0; i < n; ++i) keep[i] = mask >> i & 1;
      cut(keep);
    }
    return;
  }
  cut(keep);
  keep.assign(n, true);
  cut(keep);
  std::mt19937_64 random(seed);
  for (std::size_t s = 2; s < samples; ++s) {
    if (s % 4 == 0) {
      std::size_t upto = random() % n;
      for (std::size_t i = 0; i < n; ++i) keep[i] = i < upto;
    } else {
      unsigned odds = 1 + random() % 15;  // in 16
      for (std::size_t i = 0; i < n; ++i) keep[i] = random() % 16 < odds;
    }
    cut(keep);
  }
}

enum class outcome {
  old_file,
  new_file,
  lost,         // records missing, or no file
  torn,         // a partial record, or one neither file had
  duplicated,   // a record more often than in either file
  undone,       // the old file after the path said done
  unrecovered,  // the rollback failed or left the journal
};
constexpr int outcomes = static_cast<int>(outcome::unrecovered) + 1;
const char* const outcome_names[outcomes] = {
    "old", "new", "lost", "torn", "duplicated", "undone", "unrecovered"};

outcome wrong_records(const std::optional<std::string>& got, const writer& w) {
  if (!got) return outcome::lost;
  if (got->size() % record_size != 0) return outcome::torn;
  auto counted = [](const std::string& file) {
    std::map<std::string, int> n;
    for (std::size_t at = 0; at + record_size <= file.size(); at += record_size)
      ++n[file.substr(at, record_size)];
    return n;
  };
  auto in_old = counted(w.before.value_or("")), in_new = counted(w.after);
  bool twice = false;
  for (auto& [record, n] : counted(*got)) {
    int most = std::max(in_old[record], in_new[record]);
    if (most == 0) return outcome::torn;
    twice = twice || n > most;
  }
  return twice ? outcome::duplicated : outcome::lost;
}

// What the next use of the file finds after the power cut: it rolls the
// journal back as the program does before it reads or writes the file.
// finished: the path had returned done, so the new file is due.
outcome judged(const writer& w, bool finished) {
  // A journal its own crash left always belongs to the file: one set
  // aside is one the checks wrongly refused.
  recovery r = recover_before_use(path);
  if (r == recovery::failed || r == recovery::left ||
      r == recovery::set_aside || r == recovery::in_the_way ||
      fake::bytes(journal))
    return outcome::unrecovered;
  auto got = fake::bytes(path);
  bool was_old = w.before ? got == w.before : !got || got->empty();
  if (got == w.after) return outcome::new_file;
  if (was_old) return finished ? outcome::undone : outcome::old_file;
  return wrong_records(got, w);
}

struct figures {
  std::size_t states = 0, cuts = 0, cuts_in_rollback = 0;
  std::size_t count[outcomes] = {};
  std::size_t wrong() const {
    std::size_t n = 0;
    for (int i = static_cast<int>(outcome::lost); i < outcomes; ++i)
      n += count[i];
    return n;
  }
};

std::string kept_list(const std::vector<bool>& keep) {
  std::string s;
  std::size_t n = 0;
  for (std::size_t i = 0; i < keep.size(); ++i)
    if (keep[i]) {
      if (++n > 8) return s + " ... (" + std::to_string(keep.size()) + ")";
      s += " " + std::to_string(i);
    }
  return s.empty() ? " none" : s;
}

class power_cut : public testing::TestWithParam<int> {};

// After each call of the path that changed something, each subset of the
// pieces not yet flushed reaches the disk; the next use must find the old
// file or the new one. Where the rollback itself changes the file, a
// second cut in the middle of it must still leave the old file after the
// next rollback, or the new one.
TEST_P(power_cut, leaves_the_old_records_or_the_new_ones) {
  const writer& w = writers()[GetParam()];
  // In the file system in memory no new file, the journal neither, can
  // be made then: the path goes on without one, where a power cut may tear
  // what it writes (docs/reliability.md).
  if (w.never == fake::call::create) GTEST_SKIP() << "no journal can be made";
  result said = result::failed;
  moments path_moments(
      [&] {
        fake::reset();
        if (w.before) fake::put(path, *w.before);
        if (w.never) fake::fail({*w.never, 1, fake::always});
      },
      [&] {
        if (w.by_name) {
          said = w.by_name();
          return;
        }
        auto f = w.locked ? data_file::open_locked(path, w.mode)
                          : data_file::open(path, w.mode);
        ASSERT_TRUE(f);
        said = w.act(*f);
      });
  ASSERT_EQ(said, w.want);
  EXPECT_TRUE(fake::bytes(path) == w.after);
  // A path that changes nothing leaves nothing for a cut to tear.
  if (w.after == w.before) {
    EXPECT_EQ(path_moments.size(), 0u);
    return;
  }
  ASSERT_GT(path_moments.size(), 0u);

  figures fig;
  int told = 0;
  auto tell = [&](outcome o, const std::string& where) {
    ++fig.count[static_cast<int>(o)];
    if (o == outcome::old_file || o == outcome::new_file || ++told > 5) return;
    ADD_FAILURE() << outcome_names[static_cast<int>(o)] << " " << where << ": "
                  << differs(fake::bytes(path), w.after);
  };
  for (std::size_t k = 0; k < path_moments.size(); ++k) {
    const bool finished = k + 1 == path_moments.size();
    auto state = path_moments.at(k);
    ++fig.states;
    fake::restore(*state);
    const std::string moment = "after " + path_moments.label(k) + " (change " +
                               std::to_string(k + 1) + " of " +
                               std::to_string(path_moments.size()) + ")";
    const std::size_t pieces = fake::unflushed_pieces();
    each_subset(pieces, w.samples, k, [&](const std::vector<bool>& keep) {
      ++fig.cuts;
      fake::restore(*state);
      fake::power_cut([&](std::size_t i) { return keep[i]; });
      const std::string where = moment + ", keeping pieces" + kept_list(keep);
      // The rollback cut short in its turn, where there is one: after every
      // cut where there are few pieces, else after those that keep none or
      // all of them.
      const auto kept = std::count(keep.begin(), keep.end(), true);
      const bool again = pieces <= 12 || kept == 0 ||
                         kept == static_cast<std::ptrdiff_t>(pieces);
      if (again && fake::bytes(journal)) {
        auto after_cut = fake::snapshot();
        moments rollback([&] { fake::restore(*after_cut); },
                         [] { recover_before_use(path); });
        for (std::size_t r = 0; r < rollback.size(); ++r) {
          auto mid = rollback.at(r);
          fake::restore(*mid);
          each_subset(
              fake::unflushed_pieces(), w.samples_in_rollback, r,
              [&](const std::vector<bool>& keep_mid) {
                ++fig.cuts_in_rollback;
                fake::restore(*mid);
                fake::power_cut([&](std::size_t i) { return keep_mid[i]; });
                tell(judged(w, finished), where +
                                              ", then in the rollback after " +
                                              rollback.label(r));
              });
        }
        fake::restore(*after_cut);
      }
      tell(judged(w, finished), where);
    });
  }
  EXPECT_EQ(fig.wrong(), 0u);
  std::string line;
  for (int i = 0; i < outcomes; ++i)
    line += std::string(" ") + outcome_names[i] + " " +
            std::to_string(fig.count[i]);
  std::printf("%s: states %zu, cuts %zu, cuts in the rollback %zu;%s\n", w.name,
              fig.states, fig.cuts, fig.cuts_in_rollback, line.c_str());
}

INSTANTIATE_TEST_SUITE_P(store, power_cut,
                         testing::Range(0, static_cast<int>(writers().size())),
                         [](const auto& p) {
                           return std::string(writers()[p.param].name);
                         });

// A first batch that gets no journal (the directory takes no new file)
// still names the file it made on the disk before commit says yes.
TEST(first_batch_without_a_journal, is_on_the_disk_once_committed) {
  fake::reset();
  fake::fail({fake::call::create, 1, fake::always});
  auto f = data_file::open(path, data_file::mode::append);
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->created());
  const std::string batch = workers(0, 3);
  EXPECT_EQ(commits(batch)(*f), result::done);
  fake::power_cut();
  EXPECT_TRUE(fake::bytes(path) == batch) << differs(fake::bytes(path), batch);
}

// The state of the path at its first moment with a journal on the disk
// and the file as the path leaves it, flushed: a journal that the next
// use would roll back.
std::shared_ptr<const fake::state> hot(
    const std::string& before, const std::string& after,
    const std::function<result(data_file&)>& act) {
  fake::reset();
  fake::put(path, before);
  std::shared_ptr<const fake::state> saved;
  fake::after_each_call([&] {
    if (!saved && fake::flushed(journal) && fake::flushed(path) == after)
      saved = fake::snapshot();
  });
  auto f = data_file::open_locked(path, data_file::mode::update);
  if (f) act(*f);
  f.reset();
  fake::after_each_call(nullptr);
  return saved;
}

std::shared_ptr<const fake::state> hot_rewrite() {
  return hot(twenty(), with(twenty(), 1, fresh()),
             rewrites(twenty(), 1, fresh()));
}

// A journal that a power cut left cut short, or with a byte that never
// reached the disk, fails its checksum: it was never whole, so the file
// was not touched after it; it goes, for good, and the file stays.
TEST(torn_journal, is_removed_and_the_file_left_as_it_is) {
  auto state = hot_rewrite();
  ASSERT_TRUE(state);
  const std::string now = with(twenty(), 1, fresh());
  for (bool shorter : {false, true}) {
    SCOPED_TRACE(shorter ? "cut short" : "a byte wrong");
    fake::restore(*state);
    fake::power_cut();
    std::string j = fake::bytes(journal).value_or("");
    ASSERT_GT(j.size(), 64u);
    if (shorter)
      j.pop_back();
    else
      j[70] ^= 1;
    fake::put(journal, j);
    EXPECT_EQ(recover_before_use(path), recovery::removed);
    EXPECT_TRUE(fake::bytes(path) == now);
    EXPECT_FALSE(fake::bytes(journal));
    fake::power_cut();
    EXPECT_FALSE(fake::bytes(journal)) << "its removal did not last";
    EXPECT_EQ(fake::open_handles(), 0);
  }
}

// Recovery sets the journal j aside whole, never applied: the file stays
// now, and one stale journal beside it holds j.
void expect_set_aside(const std::string& now, const std::string& j) {
  EXPECT_EQ(recover_before_use(path), recovery::set_aside);
  EXPECT_TRUE(fake::bytes(path) == now);
  EXPECT_FALSE(fake::bytes(journal));
  auto aside = set_aside_names();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(fake::bytes(aside[0]) == j);
  EXPECT_EQ(fake::open_handles(), 0);
}

// A user has put another file with the same records in the old one's
// place: the journal is of the file that went, and is set aside whole.
TEST(journal_of_another_file, is_set_aside) {
  auto state = hot_rewrite();
  ASSERT_TRUE(state);
  fake::restore(*state);
  fake::power_cut();
  const std::string j = fake::bytes(journal).value_or("");
  const std::string now = fake::bytes(path).value_or("");
  fake::put(path, now);
  expect_set_aside(now, j);
}

// Another program has cut the file to fewer bytes than where the saved
// ones go: they no longer fit, and nothing is written.
TEST(journal_that_no_longer_fits, is_set_aside) {
  auto state = hot(twenty(), without(twenty(), 15), removes(twenty(), 15));
  ASSERT_TRUE(state);
  fake::restore(*state);
  fake::power_cut();
  const std::string j = fake::bytes(journal).value_or("");
  fake::cut(path, 10 * record_size);
  expect_set_aside(twenty().substr(0, 10 * record_size), j);
}

// A list streamed in, at the moment the file has all of it, flushed, and
// the journal is still there: what a power cut just before the commit
// leaves.
std::shared_ptr<const fake::state> hot_stream(const writer*& w) {
  for (const writer& each : writers())
    if (std::string(each.name) == "stream_in_runs") w = &each;
  if (!w) return nullptr;
  fake::reset();
  fake::put(path, *w->before);
  std::shared_ptr<const fake::state> saved;
  fake::after_each_call([&] {
    if (!saved && fake::flushed(journal) && fake::flushed(path) == w->after)
      saved = fake::snapshot();
  });
  auto f = data_file::open(path, w->mode);
  if (f) w->act(*f);
  f.reset();
  fake::after_each_call(nullptr);
  return saved;
}

// A streamed journal covers the bytes of its whole runs and no more: a
// file that reaches past them, or has a sector past the old length that
// is neither the one the runs' checksums name nor zeros, is not the one
// it was written for, and is left as it is.
TEST(streamed_journal_that_does_not_fit, is_set_aside) {
  const writer* w = nullptr;
  auto state = hot_stream(w);
  ASSERT_TRUE(state);
  const std::size_t old_length = w->before->size();
  struct case_t {
    const char* name;
    std::function<void()> change;  // of the file or the journal
  };
  // Written in place, so that it stays the file the journal names.
  auto write_in_place = [](const std::string& bytes, std::size_t at) {
    auto f = data_file::open(path, data_file::mode::update);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write_at(bytes.data(), bytes.size(), at));
    ASSERT_TRUE(f->sync());
  };
  const case_t cases[] = {
      {"a record more than the runs cover",
       [&] { write_in_place(fresh(), w->after.size()); }},
      {"a byte past the old length that differs",
       [&] {
         write_in_place(
             std::string(1, static_cast<char>(w->after[old_length + 600] ^ 1)),
             old_length + 600);
       }},
      {"its last run cut short, the file not",
       [&] {
         std::string j = fake::bytes(journal).value_or("");
         j.pop_back();
         fake::put(journal, j);
       }},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    fake::restore(*state);
    fake::power_cut();
    c.change();
    const std::string now = fake::bytes(path).value_or("");
    const std::string j = fake::bytes(journal).value_or("");
    expect_set_aside(now, j);
  }
  // And the same journal over the file as the runs left it is rolled back.
  fake::restore(*state);
  fake::power_cut();
  EXPECT_EQ(recover_before_use(path), recovery::rolled_back);
  EXPECT_TRUE(fake::bytes(path) == w->before);
  EXPECT_FALSE(fake::bytes(journal));
}

// Another copy was killed in the middle of a delete while this one had a
// batch typed: the commit rolls the delete back first, through a handle
// opened for appending, then appends.
TEST(commit_after_another_copy_was_killed_in_a_delete, rolls_it_back_first) {
  const std::string before = twenty(), after = without(twenty(), 2);
  fake::reset();
  fake::put(path, before);
  std::shared_ptr<const fake::state> saved;
  fake::after_each_call([&] {
    auto now = fake::bytes(path);
    if (!saved && fake::flushed(journal) && now != before && now != after)
      saved = fake::snapshot();
  });
  {
    auto f = data_file::open_locked(path, data_file::mode::update);
    ASSERT_TRUE(f);
    EXPECT_EQ(removes(before, 2)(*f), result::done);
  }
  fake::after_each_call(nullptr);
  ASSERT_TRUE(saved);
  fake::restore(*saved);
  // A kill: every write stays, every handle goes.
  fake::power_cut([](std::size_t) { return true; });
  ASSERT_TRUE(fake::bytes(journal));
  auto f = data_file::open(path, data_file::mode::append);
  ASSERT_TRUE(f);
  EXPECT_EQ(commits(fresh())(*f), result::done);
  EXPECT_TRUE(fake::bytes(path) == before + fresh())
      << differs(fake::bytes(path), before + fresh());
  EXPECT_FALSE(fake::bytes(journal));
}

}  // namespace
}  // namespace emp

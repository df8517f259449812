// The store while other copies of the program, or other programs, change
// the data file between an operation's opening and its change, on the
// file system in memory of fault_file.h.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "expect.h"
#include "store/appender.h"
#include "store/cases.h"
#include "store/fault_file.h"
#include "store/rewrite.h"

namespace emp {
namespace {

namespace fake = emp_test::fake;
using emp_test::path;
using emp_test::seen_at;
using emp_test::with;
using emp_test::without;
using emp_test::workers;

const std::string small = workers(0, 3);
const std::string fresh = workers(9, 10);

struct change {
  const char* name;
  std::string before;
  data_file::mode mode;
  bool locked;                      // the operation opens with the lock
  std::function<void()> meanwhile;  // after the opening
  std::function<result(data_file&)> act;
  result want;
  std::optional<std::string> after;  // nullopt: no file has the name
};

void PrintTo(const change& c, std::ostream* os) { *os << c.name; }

// A user, or an older copy's delete of record 0, has put a new file in the
// old one's place.
void deleted_first() { fake::put(path, without(small, 0)); }

result rewrites_1(data_file& f) {
  return rewrite_record(f, seen_at(small, 1), emp_test::employee_of(fresh));
}

result commits(data_file& f) {
  appender a(std::move(f));
  a.add(emp_test::employee_of(fresh));
  return a.commit() ? result::done : result::failed;
}

// Record a, the second of two identical copies, as the scan that offered
// it saw it: after the first, at 1.
const std::string a = workers(5, 6), b = workers(6, 7);
seen second_a() {
  seen s = seen_at(a + a, 1);
  s.rank = 1;
  return s;
}

using m = data_file::mode;

const change changes[] = {
    {"rewrite_record_after_a_delete_put_a_new_file", small, m::update, false,
     deleted_first, rewrites_1, result::done,
     with(without(small, 0), 0, fresh)},
    {"rewrite_record_after_the_name_went", small, m::update, false,
     [] { fake::unlink(path); }, rewrites_1, result::gone, std::nullopt},
    {"rewrite_record_of_a_record_changed_meanwhile", small, m::update, false,
     [] { fake::put(path, with(small, 1, fresh)); }, rewrites_1, result::gone,
     with(small, 1, fresh)},
    {"commit_after_a_delete_put_a_new_file", small, m::append, false,
     deleted_first, commits, result::done, without(small, 0) + fresh},
    // The delete came before the lock: the file opened is the new one, and
    // the record seen at 2 is now at 1.
    {"remove_after_a_delete_before_it", without(small, 0), m::update, true,
     [] {}, [](data_file& f) { return remove(f, seen_at(small, 2)); },
     result::done, small.substr(record_size, record_size)},
    // A program that heeds no lock cuts the file while it is searched: the
    // search ends where the file now does.
    {"remove_in_a_file_cut_while_searched", small, m::update, true,
     [] {
       fake::after_each_call([] {
         if (fake::calls(fake::call::size) == 1)
           fake::cut(path, record_size + 10);
       });
     },
     [](data_file& f) { return remove(f, seen_at(small, 2)); }, result::gone,
     small.substr(0, record_size + 10)},
    {"remove_of_the_second_of_two_identical_records", a + a + b, m::update,
     true, [] {}, [](data_file& f) { return remove(f, second_a()); },
     result::done, a + b},
    // Which of the two the other copy took cannot be told: none goes.
    {"remove_of_one_of_two_identical_records_after_the_other_went", a + b,
     m::update, true, [] {}, [](data_file& f) { return remove(f, second_a()); },
     result::gone, a + b},
    // Each time the lock is taken, another file has the name: the lock is
    // given up after a while.
    {"rewrite_record_while_the_name_names_a_new_file_each_time", small,
     m::update, false,
     [] {
       fake::after_each_call([locks = 0]() mutable {
         if (fake::calls(fake::call::lock) == locks) return;
         locks = fake::calls(fake::call::lock);
         fake::put(path, small);
       });
     },
     rewrites_1, result::failed, small},
};

class another_copy : public testing::TestWithParam<change> {};

TEST_P(another_copy, meets_the_file_as_it_now_is) {
  const change& c = GetParam();
  fake::reset();
  fake::put(path, c.before);
  auto f = c.locked ? data_file::open_locked(path, c.mode)
                    : data_file::open(path, c.mode);
  ASSERT_TRUE(f);
  c.meanwhile();
  EXPECT_EQ(c.act(*f), c.want);
  f.reset();
  fake::after_each_call(nullptr);
  EXPECT_TRUE(fake::bytes(path) == c.after);
  EXPECT_EQ(fake::open_handles(), 0);
  EXPECT_EQ(fake::unlocked_writes(), 0);
}

INSTANTIATE_TEST_SUITE_P(store, another_copy, testing::ValuesIn(changes),
                         [](const auto& p) { return p.param.name; });

}  // namespace
}  // namespace emp

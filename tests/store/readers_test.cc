// Every reader of the store on a file cut at every length from none to
// three records and a part, on the file system in memory of
// fault_file.h: whole records are read, and a partial one at the end is
// the end of the file. And a read that fails in the middle of a scan.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "expect.h"
#include "store/appender.h"
#include "store/cases.h"
#include "store/fault_file.h"
#include "store/rewrite.h"
#include "store/snapshot.h"
#include "store/table.h"

namespace emp {
namespace {

namespace fake = emp_test::fake;
using emp_test::bytes_of;
using emp_test::path;
using emp_test::seen_at;
using emp_test::without;
using emp_test::workers;

const std::string& three() {
  static const std::string s = workers(0, 3);
  return s;
}

const std::string& fresh() {
  static const std::string s = workers(9, 10);
  return s;
}

data_file opened(const std::string& file, data_file::mode m) {
  fake::reset();
  fake::put(path, file);
  auto f = data_file::open(path, m);
  if (!f) throw std::runtime_error("the file put there does not open");
  return std::move(*f);
}

// The records a reader returns, checking the offset of each; with
// of_snapshot, of a snapshot of f. failed says whether the scan met a read
// error.
std::string scan(data_file& f, bool of_snapshot, bool* failed = nullptr) {
  std::optional<snapshot> view;
  if (of_snapshot) view.emplace(f);
  std::string got;
  // A snapshot cut short by a read error is not read, as the scans do.
  if (view && view->failed()) {
    if (failed) *failed = true;
    return got;
  }
  record_reader in(view ? view->file() : f);
  employee e;
  for (file_offset at = in.offset(); in.next(e); at = in.offset()) {
    EXPECT_EQ(at, static_cast<file_offset>(got.size()));
    got += bytes_of(e);
  }
  EXPECT_FALSE(in.next(e)) << "a record after the end";
  if (failed) *failed = in.failed();
  return got;
}

void scans(const std::string& cut, bool of_snapshot) {
  data_file f = opened(cut, data_file::mode::read);
  EXPECT_TRUE(scan(f, of_snapshot) ==
              cut.substr(0, cut.size() / record_size * record_size));
}

// Record k of the three, taken out of the cut or written over, is there
// when the cut left it whole and gone when not; a gone record leaves the
// file as it was, torn tail and all.
void removes(const std::string& cut) {
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE("record " + std::to_string(k));
    data_file f = opened(cut, data_file::mode::update);
    ASSERT_TRUE(f.lock_named());
    bool whole = (k + 1) * record_size <= cut.size();
    EXPECT_EQ(remove(f, seen_at(three(), k)),
              whole ? result::done : result::gone);
    EXPECT_TRUE(fake::bytes(path) == (whole ? without(cut, k) : cut));
  }
}

void rewrites(const std::string& cut) {
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE("record " + std::to_string(k));
    data_file f = opened(cut, data_file::mode::update);
    bool whole = (k + 1) * record_size <= cut.size();
    EXPECT_EQ(
        rewrite_record(f, seen_at(three(), k), emp_test::employee_of(fresh())),
        whole ? result::done : result::gone);
    EXPECT_TRUE(fake::bytes(path) ==
                (whole ? emp_test::with(cut, k, fresh()) : cut));
  }
}

void finds(const std::string& cut) {
  data_file f = opened(cut, data_file::mode::read);
  for (std::size_t k = 0; k < 3; ++k) {
    found where = find_again(f, seen_at(three(), k));
    if ((k + 1) * record_size <= cut.size()) {
      EXPECT_EQ(where.how, result::done) << k;
      EXPECT_EQ(where.at, static_cast<file_offset>(k * record_size)) << k;
    } else {
      EXPECT_EQ(where.how, result::gone) << k;
    }
  }
}

struct reader {
  const char* name;
  std::function<void(const std::string& cut)> check;
};

const reader readers[] = {
    {"scan", [](auto& cut) { scans(cut, false); }},
    {"scan_of_a_snapshot", [](auto& cut) { scans(cut, true); }},
    {"find_again", finds},
    {"remove", removes},
    {"rewrite_record", rewrites},
    {"cut_tail",
     [](auto& cut) {
       data_file f = opened(cut, data_file::mode::update);
       ASSERT_TRUE(f.lock_named());
       EXPECT_EQ(cut_tail(f), result::done);
       EXPECT_TRUE(fake::bytes(path) ==
                   cut.substr(0, cut.size() / record_size * record_size));
     }},
    {"append",
     [](auto& cut) {
       appender a(opened(cut, data_file::mode::append));
       a.add(emp_test::employee_of(fresh()));
       EXPECT_TRUE(a.commit());
       EXPECT_TRUE(fake::bytes(path) ==
                   cut.substr(0, cut.size() / record_size * record_size) +
                       fresh());
     }},
};

void PrintTo(const reader& r, std::ostream* os) { *os << r.name; }

class cut_file : public testing::TestWithParam<reader> {};

TEST_P(cut_file, at_every_length_has_the_whole_records_left) {
  for (std::size_t length = 0; length < 4 * record_size; ++length) {
    SCOPED_TRACE("cut to " + std::to_string(length) + " bytes");
    GetParam().check(three().substr(0, length));
    EXPECT_EQ(fake::open_handles(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(store, cut_file, testing::ValuesIn(readers),
                         [](const auto& p) { return p.param.name; });

class failing_read : public testing::TestWithParam<bool> {};

// The nth read fails, for n from 1 on until a scan meets no failure: the
// scan gives the records before it and says that it failed, which a scan
// that took the failure for the end of the file would not.
TEST_P(failing_read, ends_the_records_and_is_reported) {
  // Several blocks of the reader, and a part of one.
  const std::string file = workers(0, 5000);
  std::size_t before = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE("the failing read is number " + std::to_string(n));
    ASSERT_LT(n, 1000);
    data_file f = opened(file, data_file::mode::read);
    const int nth = fake::calls(fake::call::read) + n;
    fake::fail({fake::call::read, nth});
    bool failed = false;
    std::string got = scan(f, GetParam(), &failed);
    // The records before the failure, in order, and the more the later.
    EXPECT_TRUE(file.compare(0, got.size(), got) == 0);
    EXPECT_GE(got.size(), before);
    if (n == 1) {
      EXPECT_EQ(got, "");
    }
    before = got.size();
    if (fake::calls(fake::call::read) < nth) {
      EXPECT_FALSE(failed);
      EXPECT_EQ(got.size(), file.size());
      break;
    }
    // Even a failure of the read that would have found the end is one:
    // what came after cannot be known.
    EXPECT_TRUE(failed) << "a failed read passed for the end of the file";
  }
}

INSTANTIATE_TEST_SUITE_P(store, failing_read, testing::Bool(),
                         [](const auto& p) {
                           return p.param ? "of_a_snapshot" : "of_the_file";
                         });

// Where no lock can be had (a file system without locks), the scans read
// the file all the same: a listing or a search that said nothing would be
// worse than one that might meet another copy's delete half way.
TEST(record_reader, reads_across_its_blocks) {
  // More records than two of the reader's blocks, and a partial one: the
  // records come out one by one, each at its offset, and the partial one
  // is the end.
  const std::string file = workers(0, 5000);
  data_file f = opened(file + file.substr(0, 30), data_file::mode::read);
  EXPECT_TRUE(scan(f, false) == file);
}

TEST(failing_lock, leaves_every_record_to_the_scans) {
  const std::string file = workers(0, 5000);
  data_file f = opened(file, data_file::mode::read);
  fake::fail({fake::call::lock, 1, fake::always});
  EXPECT_TRUE(scan(f, true) == file);
  std::string got;
  EXPECT_TRUE(scan_locked(f, [&](const employee& e, file_offset at) {
    EXPECT_EQ(at, static_cast<file_offset>(got.size()));
    got += bytes_of(e);
    return true;
  }));
  EXPECT_TRUE(got == file);
  EXPECT_GE(fake::calls(fake::call::lock), 2) << "no lock was asked for";
}

// A snapshot reads the file of the moment it was taken: what another copy
// does to the file afterwards (here a record taken out, the rest moved
// forward) is not in it.
TEST(snapshot, is_the_file_of_the_moment_it_was_taken) {
  const std::string file = workers(0, 5000);
  data_file f = opened(file, data_file::mode::read);
  snapshot view(f);
  ASSERT_FALSE(view.holds_lock());
  {
    auto other = data_file::open(path, data_file::mode::update);
    ASSERT_TRUE(other);
    const std::string moved = without(file, 0);
    ASSERT_TRUE(other->write_at(moved.data(), moved.size(), 0));
    ASSERT_TRUE(other->truncate(static_cast<file_offset>(moved.size())));
  }
  std::string got;
  record_reader in(view.file());
  for (employee e; in.next(e);) got += bytes_of(e);
  EXPECT_FALSE(in.failed());
  EXPECT_TRUE(got == file);
}

// Where no temporary file can be made, or the one made cannot take the
// file's bytes (a full disk), the snapshot is the file itself under its
// shared lock, and gives every record all the same.
TEST(snapshot, without_room_for_a_copy_reads_the_file_under_its_lock) {
  const std::string file = workers(0, 5000);
  for (fake::fault no_copy :
       {fake::fault{fake::call::create, 1, fake::always},
        fake::fault{fake::call::write, 1, fake::always, true}}) {
    data_file f = opened(file, data_file::mode::read);
    fake::fail(no_copy);
    const int locks = fake::calls(fake::call::lock);
    snapshot view(f);
    EXPECT_TRUE(view.holds_lock());
    EXPECT_FALSE(view.failed());
    EXPECT_GT(fake::calls(fake::call::lock), locks) << "no lock was taken";
    std::string got;
    record_reader in(view.file());
    for (employee e; in.next(e);) got += bytes_of(e);
    EXPECT_TRUE(got == file);
  }
}

}  // namespace
}  // namespace emp

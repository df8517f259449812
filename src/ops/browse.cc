// Choice 6: every record in file order, each with the sum of its first
// three items, then the average of each item.
#include "ops/browse.h"

#include <cstdint>
#include <cstdlib>

#include "console/console.h"
#include "ops/common.h"
#include "ops/ops.h"
#include "ops/program_exit.h"
#include "ops/rows.h"
#include "os/terminal.h"
#include "store/snapshot.h"
#include "store/table.h"

namespace emp {

const std::string_view h1 =
    "ID    姓名    基本工资   职务工资   津贴      医疗保险     公积金      "
    "总工资";
const std::string_view cannot_open_file = "不能打开文件\n";

namespace {

// One record: its row, then a line with the sum of its first three items.
constexpr row_format r1 =
    "%-6s%-6s   %-8d   %-8d   %-8d   %-8d    %-8d     %-8d\n"
    "前3项工资之和 %d\n";

// The sums are 64-bit integers, so no number of records can overflow them.
// Up to 2^24 a float holds the sum and the count exactly, and the average
// is divided in single precision, as the plain dialogue divides it. Past
// 2^24 a float would drift from the true sum, so the division is in double
// precision.
struct sums {
  std::int64_t n = 0, basic = 0, post = 0, allowance = 0, medical = 0, fund = 0;

  void add(const employee& e) {
    ++n;
    basic += e.basic;
    post += e.post;
    allowance += e.allowance;
    medical += e.medical;
    fund += e.fund;
  }

  double real_average(std::int64_t sum) const {
    constexpr std::int64_t exact = std::int64_t{1} << 24;
    if (std::llabs(sum) <= exact && n <= exact)
      return static_cast<float>(sum) / static_cast<float>(n);
    return static_cast<double>(sum) / static_cast<double>(n);
  }
};

}  // namespace

void browse() {
  data_file f = open_or_exit(data_file::mode::read, cannot_open_file,
                             program_exit::success);
  console& c = con();
  c.start_listing();
  put(h1);
  put("\n");
  sums s;
  snapshot view(f, term::output_may_wait());
  if (view.failed()) exit_on_read_error();
  record_reader in(view.file());
  employee e;
  while (in.next(e)) {
    put_employee_on<r1>(c, e, sum_of_three(e));
    s.add(e);
    // q at a pause ends the listing, averages and all.
    if (!c.listing_goes_on()) return;
  }
  if (in.failed()) exit_on_read_error();
  // No records, no averages: there is nothing to divide by.
  if (s.n == 0) {
    put("没有职工记录\n");
    return;
  }
  putf("各项的平均工资: %.1f %.1f %d %.1f %d\n",
       {s.real_average(s.basic), s.real_average(s.post), s.allowance / s.n,
        s.real_average(s.medical), s.fund / s.n});
}

}  // namespace emp

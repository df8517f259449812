// Choice 5: the share of the records in each of three bands of the stored
// sum of the first three items.
#include <cstdint>

#include "console/console.h"
#include "ops/common.h"
#include "ops/ops.h"
#include "ops/program_exit.h"
#include "store/table.h"

namespace emp {

void count() {
  data_file f = open_or_exit(data_file::mode::read, cannot_open_emp,
                             program_exit::failure);
  // The counts are integers, because a float stops counting at 2^24; only
  // the shares are worked out in single precision.
  std::int64_t n = 0, low = 0, middle = 0;
  bool read = scan_locked(f, [&](const employee& e, file_offset) {
    ++n;
    if (e.sum3 >= 2000 && e.sum3 <= 3000)
      ++middle;
    else if (e.sum3 >= 1 && e.sum3 <= 2000)
      ++low;
    return true;
  });
  if (!read) exit_on_read_error();
  float fn = static_cast<float>(n);
  float fl = static_cast<float>(low);
  float fm = static_cast<float>(middle);
  // An empty file divides 0 by 0: not-a-number, printed as such.
  float low_share = 100 * fl / fn;
  float middle_share = 100 * fm / fn;
  float rest_share = 100 * (fn - fm - fl) / fn;
  putf("前三项之和在0~2000元的占的百分之%.1f\n", {double(low_share)});
  putf("前三项之和在2000~3000元的占的百分之%.1f\n", {double(middle_share)});
  putf("前三项之和在3000元以上占的百分之%.1f\n", {double(rest_share)});
}

}  // namespace emp

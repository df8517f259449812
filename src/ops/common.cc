#include "ops/common.h"

#include "console/console.h"
#include "ops/stop.h"
#include "store/table.h"

namespace emp {

const std::string_view cannot_open_emp = "不能打开emp文件\n";
const std::string_view go_on_or_not = "继续请按1，不继续请按0\n";
const std::string_view changed_meanwhile =
    "emp.txt已被其他程序改动，这次改动没有写入\n";
const std::string_view write_failed = "文件读写错误!\n";

data_file open_or_stop(data_file::mode m, std::string_view message,
                       int status) {
  auto f = data_file::open(data_path, m);
  if (!f) {
    put(message);
    throw stop{status};
  }
  return std::move(*f);
}

}  // namespace emp

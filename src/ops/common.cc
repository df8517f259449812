#include "ops/common.h"

#include "console/console.h"
#include "shell/stop.h"
#include "store/table.h"

namespace emp {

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

std::size_t load_or_stop() {
  auto n = load();
  if (!n) {
    put("不能打开文件\n");
    throw stop{0};
  }
  return *n;
}

void save_or_say(std::size_t n) {
  switch (save(n)) {
    case save_result::saved: return;
    case save_result::cannot_create: put("错误！\n"); throw stop{0};
    case save_result::write_failed: put(write_failed); return;
    case save_result::changed: put(changed_meanwhile); return;
  }
}

}  // namespace emp

#include "ops/common.h"

#include "console/console.h"
#include "ops/rows.h"
#include "ops/stop.h"
#include "store/journal.h"
#include "store/table.h"

namespace emp {

const std::string_view cannot_open_emp = "不能打开emp文件\n";
const std::string_view go_on_or_not = "继续请按1，不继续请按0\n";
const std::string_view changed_meanwhile =
    "emp.txt已被其他程序改动，这次改动没有写入\n";
const std::string_view write_failed = "文件读写错误!\n";

const std::string_view needs_a_writer =
    "emp.txt上次的改动没有做完，需要由能写它的人打开一次\n";

std::string_view open_fault_text(open_fault f) {
  switch (f) {
    case open_fault::missing: return "不存在";
    case open_fault::folder: return "是文件夹";
    case open_fault::denied: return "没有权限";
    case open_fault::not_a_file: return "不是普通文件";
    case open_fault::other: break;
  }
  return "读写错误";
}

void recover_first() {
  if (recover_before_use(data_path) == recovery::failed) put(needs_a_writer);
}

data_file open_or_stop(data_file::mode m, std::string_view message,
                       int status) {
  recover_first();
  auto f = data_file::open(data_path, m);
  if (!f) {
    put(message);
    throw stop{status};
  }
  return std::move(*f);
}

employee controls_shown(const employee& e) {
  employee shown = e;
  auto mask = [](char* t, std::size_t n) {
    for (std::size_t i = 0; i < n && t[i] != '\0'; ++i)
      if (static_cast<unsigned char>(t[i]) < 0x20 || t[i] == 0x7F) t[i] = '?';
  };
  mask(shown.num, sizeof shown.num);
  mask(shown.name, sizeof shown.name);
  return shown;
}

}  // namespace emp

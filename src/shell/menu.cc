#include "shell/menu.h"

#include <string_view>

#include "console/console.h"
#include "ops/ops.h"
#include "os/terminal.h"

namespace emp {
namespace {

// Eleven rows of 45 bytes each in GBK.
constexpr std::string_view banner =
    "**************** Tavrenholmquiset ***********\n"
    "*            1-----输入职工信息------       *\n"
    "*            2-----查询职工信息------       *\n"
    "*            3-----删除职工信息------       *\n"
    "*            4-----修改职工信息------       *\n"
    "*            5-----工资统计信息------       *\n"
    "*            6-----浏览职工信息------       *\n"
    "*            7-----添加职工信息------       *\n"
    "*            8-------退出程序--------       *\n"
    "*         职工工资数据保存在emp.txt         *\n"
    "*********************************************\n";

constexpr std::string_view prompt = "输入你的选择（1-8）:";
constexpr std::string_view wrong = "输入错误！请重新输入:\n";
constexpr std::string_view farewell = "*******欢迎下次使用！*******";
constexpr std::string_view dropped = "已丢弃多余的输入：%d行\n";

}  // namespace

void menu() {
  for (;;) {
    // Lines pasted beyond the last dialogue would choose operations.
    if (std::size_t n = con().drop_typed_ahead())
      putf(dropped, {static_cast<std::int64_t>(n)});
    put(banner);
    put(prompt);
    // A token that is not a number is refused as a choice out of range is,
    // and the rest of its line is dropped. After a number out of range the
    // line is kept: its next token is the next choice.
    auto choice = con().read_int();
    if (!choice) {
      put(wrong);
      con().drop_line();
      continue;
    }
    switch (*choice) {
      case 1: enter(); break;
      case 2: search_num(); break;
      case 3: dele_num(); break;
      case 4: modi_num(); break;
      case 5: count(); break;
      case 6: browse(); break;
      case 7: add(); break;
      case 8:
        put(farewell);
        // The shell's prompt then starts on a line of its own.
        if (term::at_terminal()) put("\n");
        return;
      default: put(wrong); break;
    }
  }
}

}  // namespace emp

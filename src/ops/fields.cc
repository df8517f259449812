#include "ops/fields.h"

#include <string_view>

#include "console/console.h"

namespace emp {
namespace {

constexpr std::string_view num_too_long = "职工号最多4个字节，请重新输入\n";
constexpr std::string_view name_too_long = "姓名最多10个字节，请重新输入\n";

}  // namespace

void read_employee(employee& e, bool prompted) {
  auto label = [prompted](std::string_view p) {
    return prompted ? p : std::string_view();
  };
  set_text(e.num, ask_text(label("ID:"), num_max, num_too_long));
  set_text(e.name, ask_text(label("姓名:"), name_max, name_too_long));
  e.basic = ask_int(label("基本工资:"));
  e.post = ask_int(label("职务工资:"));
  e.allowance = ask_int(label("津贴:"));
  e.medical = ask_int(label("医疗保险:"));
  e.fund = ask_int(label("公积金:"));
  derive(e);
}

}  // namespace emp

#include "ops/fields.h"

#include <cstdint>
#include <string_view>
#include <utility>

#include "console/ask.h"
#include "console/console.h"
#include "console/format.h"

namespace emp {

employee newemp{};

namespace {

constexpr std::string_view num_too_long = "职工号最多4个字节，请重新输入\n";
constexpr std::string_view name_too_long = "姓名最多10个字节，请重新输入\n";
constexpr std::string_view sum3_too_big =
    "前3项工资之和%d超出范围（-2147483648到2147483647）";
constexpr std::string_view total_too_big =
    "总工资%d超出范围（-2147483648到2147483647）";
constexpr std::string_view again = "，请重新输入\n";

// Reads the seven fields into e; false when one is refused. The caller
// then reads the whole employee again from its number, so that what is
// stored is what was typed last, whether the clerk types again only the
// refused value or the whole line.
bool read_fields(employee& e, bool prompted) {
  auto label = [prompted](std::string_view p) {
    return prompted ? p : std::string_view();
  };
  auto num = take_text(label("ID:"), num_max, num_too_long);
  if (!num) return false;
  auto name = take_text(label("姓名:"), name_max, name_too_long);
  if (!name) return false;
  const std::pair<std::string_view, std::int32_t employee::*> wages[] = {
      {"基本工资:", &employee::basic},
      {"职务工资:", &employee::post},
      {"津贴:", &employee::allowance},
      {"医疗保险:", &employee::medical},
      {"公积金:", &employee::fund}};
  for (const auto& [prompt, field] : wages) {
    auto v = take_int(label(prompt));
    if (!v) return false;
    e.*field = *v;
  }
  // A total that wraps round would be stored as a wrong one.
  if (auto why = sums_fault(e)) {
    put(*why);
    put(again);
    con().drop_line();
    return false;
  }
  set_text(e.num, *num);
  set_text(e.name, *name);
  return true;
}

}  // namespace

std::optional<std::string> sums_fault(const employee& e) {
  std::int64_t sum3 = std::int64_t{e.basic} + e.post + e.allowance;
  std::int64_t total = sum3 - e.medical - e.fund;
  auto fits = [](std::int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; };
  if (fits(sum3) && fits(total)) [[likely]]
    return std::nullopt;
  std::string why;
  if (!fits(sum3))
    format(why, sum3_too_big, {sum3});
  else
    format(why, total_too_big, {total});
  return why;
}

void read_employee(employee& e, bool prompted) {
  while (!read_fields(e, prompted)) {
  }
  derive(e);
}

}  // namespace emp

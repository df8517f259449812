/*
 * Asks in two layers: a take function makes one attempt and reports a refusal as nullopt, and an
 * ask function repeats it until a value comes back.
 */
#include "console/ask.h"

#include <utility>

#include "console/console.h"

namespace emp {

// The console's own messages, for answers it cannot use.
constexpr std::string_view bad_number = "输入的不是整数，请重新输入\n";
constexpr std::string_view unconvertible =
    "输入含有无法用GBK表示的字符，请重新输入\n";
constexpr std::string_view control = "输入含有控制字符，请重新输入\n";

std::optional<std::int32_t> take_int(std::string_view prompt) {
  put(prompt);
  if (auto v = con().read_int()) return v;
  put(bad_number);
  // Only a refusal drops the line; after a good number this function discards nothing.
  con().drop_line();
  return std::nullopt;
}

std::optional<std::string> take_text(std::string_view prompt, std::size_t max,
                                     std::string_view too_long) {
  put(prompt);
  auto t = con().read_text(max);
  switch (t.error) {
    // Returns here, so only refused texts reach drop_line below. The move is needed because a
    // member is not moved implicitly.
    case console::text_error::none: return std::move(t.gbk);
    case console::text_error::too_long: put(too_long); break;
    case console::text_error::unconvertible: put(unconvertible); break;
    case console::text_error::control: put(control); break;
  }
  con().drop_line();
  return std::nullopt;
}

std::int32_t ask_int(std::string_view prompt) {
  for (;;)
    if (auto v = take_int(prompt)) return *v;
}

std::string ask_text(std::string_view prompt, std::size_t max,
                     std::string_view too_long) {
  for (;;)
    if (auto t = take_text(prompt, max, too_long)) return std::move(*t);
}

bool ask_yes(std::string_view question) {
  // Tests whether a number was read, not its value: 0 ends the loop and gives false.
  for (;;)
    if (auto v = take_int(question)) return *v == 1;
}

}  // namespace emp

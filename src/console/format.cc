#include "console/format.h"

#include <charconv>
#include <cstdio>

namespace emp {
namespace {

void pad(std::string& out, std::string_view body, std::size_t width,
         bool left) {
  std::size_t fill = body.size() < width ? width - body.size() : 0;
  if (!left) out.append(fill, ' ');
  out.append(body);
  if (left) out.append(fill, ' ');
}

}  // namespace

void format(std::string& out, std::string_view fmt,
            std::initializer_list<arg> args) {
  auto next = args.begin();
  std::size_t i = 0;
  while (i < fmt.size()) {
    std::size_t pct = fmt.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(fmt.substr(i));
      return;
    }
    out.append(fmt.substr(i, pct - i));
    std::size_t j = pct + 1;
    if (j < fmt.size() && fmt[j] == '%') {
      out.push_back('%');
      i = j + 1;
      continue;
    }
    bool left = j < fmt.size() && fmt[j] == '-';
    if (left) ++j;
    std::size_t width = 0;
    while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9')
      width = width * 10 + static_cast<std::size_t>(fmt[j++] - '0');
    std::string_view spec = fmt.substr(pct, j + 1 - pct);
    bool precise = fmt.substr(j, 3) == ".1f";
    if (precise) spec = fmt.substr(pct, j + 3 - pct);
    char conv = precise ? 'f' : (j < fmt.size() ? fmt[j] : '\0');
    i = pct + spec.size();

    bool fits =
        next != args.end() && ((conv == 's' && next->k == arg::kind::text) ||
                               (conv == 'd' && next->k == arg::kind::integer) ||
                               (conv == 'f' && next->k == arg::kind::real));
    if (!fits) {
      out.append(spec);
      continue;
    }
    if (conv == 's') {
      pad(out, next->s, width, left);
    } else if (conv == 'd') {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, next->i);
      pad(out, std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)),
          width, left);
    } else {
      // Only a few lines print reals; the C library writes them, so that a
      // not-a-number looks as it does everywhere else.
      char buf[512];
      int n = std::snprintf(buf, sizeof buf, "%.1f", next->d);
      if (n > 0)
        pad(out,
            std::string_view(buf,
                             std::min<std::size_t>(static_cast<std::size_t>(n),
                                                   sizeof buf - 1)),
            width, left);
    }
    ++next;
  }
}

}  // namespace emp

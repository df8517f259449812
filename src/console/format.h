// A small printf for the dialogue's formats. It knows the conversions the
// program's texts use: %s, %-Ns, %d, %-Nd, %.1f and %%. Widths count bytes,
// so a GBK character counts 2, as it takes 2 columns. The rows of listings
// go through console/row.h instead, which takes the same formats apart when
// the program is compiled.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace emp {

struct arg {
  enum class kind { text, integer, real };
  arg(std::string_view text) : k(kind::text), s(text) {}
  arg(const char* text) : k(kind::text), s(text) {}
  arg(const std::string& text) : k(kind::text), s(text) {}
  arg(std::int32_t v) : k(kind::integer), i(v) {}
  arg(std::int64_t v) : k(kind::integer), i(v) {}
  arg(double v) : k(kind::real), d(v) {}
  kind k;
  std::string_view s;
  std::int64_t i = 0;
  double d = 0;
};

// One piece of a format: the literal text up to a conversion, and the
// conversion.
struct piece {
  std::string_view lead;     // the literal text before the conversion
  std::string_view written;  // the conversion as written; empty at the end
  char conv = '\0';          // 's', 'd', 'f', or '%' for "%%"; '\0' for none
  bool left = false;
  std::size_t width = 0;
};

// The piece of fmt that starts at offset at; at is moved past it.
constexpr piece next_piece(std::string_view fmt, std::size_t& at) {
  piece p;
  std::size_t pct = std::min(fmt.find('%', at), fmt.size());
  p.lead = fmt.substr(at, pct - at);
  at = pct;
  if (pct == fmt.size()) return p;
  std::size_t j = pct + 1;
  if (j < fmt.size() && fmt[j] == '%') {
    p.conv = '%';
  } else {
    p.left = j < fmt.size() && fmt[j] == '-';
    if (p.left) ++j;
    while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9')
      p.width = p.width * 10 + static_cast<std::size_t>(fmt[j++] - '0');
    if (fmt.substr(j, 3) == ".1f") {
      p.conv = 'f';
      j += 2;
    } else if (j < fmt.size() && (fmt[j] == 's' || fmt[j] == 'd')) {
      p.conv = fmt[j];
    } else {
      // An unknown conversion is kept with its letter, as text that takes
      // no argument.
      p.width = 0;
    }
  }
  at = std::min(j + 1, fmt.size());
  p.written = fmt.substr(pct, at - pct);
  return p;
}

// Appends the formatted text to out. A conversion with no argument left, or
// of the wrong kind, is written as it stands.
void format(std::string& out, std::string_view fmt,
            std::initializer_list<arg> args);

}  // namespace emp

// A small printf for the dialogue's formats. It knows the conversions the
// program's texts use: %s, %-Ns, %d, %-Nd, %.1f and %%. Widths count bytes,
// so a GBK character counts 2, as it takes 2 columns. Integers are written
// without the general-purpose formatted-output routine, since listings of
// millions of rows go through here.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace emp {

struct arg {
  enum class kind { text, integer, real };
  arg(std::string_view s) : k(kind::text), s(s) {}
  arg(const char* s) : k(kind::text), s(s) {}
  arg(const std::string& s) : k(kind::text), s(s) {}
  arg(std::int32_t v) : k(kind::integer), i(v) {}
  arg(std::int64_t v) : k(kind::integer), i(v) {}
  arg(double v) : k(kind::real), d(v) {}
  kind k;
  std::string_view s;
  std::int64_t i = 0;
  double d = 0;
};

// Appends the formatted text to out. A conversion with no argument left, or
// of the wrong kind, is written as it stands.
void format(std::string& out, std::string_view fmt,
            std::initializer_list<arg> args);

}  // namespace emp

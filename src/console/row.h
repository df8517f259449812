// The rows of the listings. A row format is taken apart at compile time
// and each of its pieces gets code of its own, so that a listing of
// millions of rows costs little more than its bytes; a row's arguments are
// checked against its conversions at compile time too. The formats are
// those of format.h: each %s takes the next argument as a text (a
// string_view or a stored_text), each %d as an integer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "console/field_writers.h"
#include "console/format.h"

namespace emp {

struct row_format {
  consteval row_format(std::string_view fmt) {
    for (std::size_t at = 0; at < fmt.size();) {
      if (count == pieces.size()) throw "row_format: too many pieces";
      piece p = next_piece(fmt, at);
      fixed += p.lead.size() + p.written.size() + p.width;
      pieces[count++] = p;
    }
  }
  consteval row_format(const char* fmt) : row_format(std::string_view(fmt)) {}

  std::array<piece, 12> pieces{};
  std::size_t count = 0;
  std::size_t fixed = 0;  // the bytes of the texts, conversions and widths
};

inline std::size_t most_of(std::string_view s) { return s.size(); }
template <std::size_t n>
std::size_t most_of(stored_text<n>) {
  return 16;
}
inline std::size_t most_of(std::int64_t) { return 20; }

// The bytes that write_row<f> may use at out with args.
template <const row_format& f, class... A>
std::size_t row_most(const A&... args) {
  return f.fixed + row_block + (most_of(args) + ... + 0);
}

template <class A>
struct is_stored : std::false_type {};
template <std::size_t n>
struct is_stored<stored_text<n>> : std::true_type {};

// The literal text of the i-th piece of f at out.
template <const row_format& f, std::size_t i>
char* put_lead(char* out) {
  constexpr piece p = f.pieces[i];
  if constexpr (!p.lead.empty()) std::memcpy(out, p.lead.data(), p.lead.size());
  return out + p.lead.size();
}

template <const row_format& f, std::size_t i, class A, class... Rest>
char* write_conversion(char* out, const A& a, const Rest&... rest);

// Writes the pieces of f from the i-th on at out, with args for their
// conversions, and returns the end of the row.
template <const row_format& f, std::size_t i, class... A>
char* write_pieces(char* out, const A&... args) {
  if constexpr (i == f.count) {
    static_assert(sizeof...(A) == 0, "more arguments than conversions");
    return out;
  } else {
    constexpr piece p = f.pieces[i];
    out = put_lead<f, i>(out);
    if constexpr (p.conv == 's' || p.conv == 'd') {
      return write_conversion<f, i>(out, args...);
    } else {
      static_assert(p.written.empty() || p.conv == '%', "no such conversion");
      if constexpr (p.conv == '%') *out++ = '%';
      return write_pieces<f, i + 1>(out, args...);
    }
  }
}

template <const row_format& f, std::size_t i, class A, class... Rest>
char* write_conversion(char* out, const A& a, const Rest&... rest) {
  constexpr piece p = f.pieces[i];
  if constexpr (p.conv == 's' && is_stored<A>::value) {
    out = put_text(out, view(a), p.width, p.left);
  } else if constexpr (p.conv == 's') {
    static_assert(std::is_convertible_v<A, std::string_view>, "%s: a text");
    out = put_text(out, a, p.width, p.left);
  } else {
    static_assert(std::is_integral_v<A>, "%d: an integer");
    out = put_int(out, a, p.width, p.left);
  }
  return write_pieces<f, i + 1>(out, rest...);
}

// Writes the row f of args at out, which has room for row_most<f>(args...)
// bytes, and returns its end.
template <const row_format& f, class... A>
char* write_row(char* out, const A&... args) {
  return write_pieces<f, 0>(out, args...);
}

}  // namespace emp

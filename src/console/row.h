// The rows of the listings: a row format is taken apart when the program is
// compiled, and each of its pieces is written by code of its own, so that a
// listing of millions of rows costs little more than its bytes. The
// arguments of a row are checked against its conversions there too. The
// formats are those of format.h, with %s and %d taking a text and an
// integer in turn.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "console/charset.h"
#include "console/fields.h"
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

// What a row written in the terminal's character set straight away needs:
// the texts of its pieces that are not ASCII, converted, and the converter
// for the texts of its arguments. ASCII is itself there, so the rest of
// the row is written as in GBK; a text takes as much of its field as its
// GBK bytes would, so that the row is the GBK row converted, byte for byte.
struct shown_row {
  const std::string_view* leads = nullptr;  // by piece
  std::size_t lead_bytes = 0;               // all of them
  converter* conv = nullptr;
  std::string_view replacement;
  bool fits = true;  // false once a text did not fit its room
};

// The room of a text of a shown row: every text of a record fits it.
inline constexpr std::size_t shown_room = 64;

inline char* put_text_shown(char* out, std::string_view s, std::size_t width,
                            bool left, shown_row& r) {
  std::size_t fill = s.size() < width ? width - s.size() : 0;
  if (!left) out = put_spaces(out, fill);
  std::size_t n = r.conv->convert_short(s, out, shown_room, r.replacement);
  if (n == converter::too_long) {
    r.fits = false;
    n = 0;
  }
  out += n;
  return left ? put_spaces(out, fill) : out;
}

template <std::size_t n>
[[gnu::always_inline]] inline char* put_stored_shown(char* out,
                                                     stored_text<n> t,
                                                     std::size_t width,
                                                     bool left, shown_row& r) {
  std::string_view v = view(t);
  if (ascii_stored(t, v.size())) return put_stored(out, t, width, left);
  return put_text_shown(out, v, width, left, r);
}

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

template <class A>
constexpr bool is_text =
    is_stored<A>::value || std::is_convertible_v<A, std::string_view>;

// The bytes that write_row_with<f> may use at out with args and r.
template <const row_format& f, class... A>
std::size_t shown_row_most(const shown_row& r, const A&... args) {
  return row_most<f>(args...) + r.lead_bytes +
         shown_room * ((is_text<A> ? 1 : 0) + ... + 0);
}

constexpr bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Whether some text of f between its conversions is not ASCII, and so is
// not itself in a terminal's character set.
template <const row_format& f>
constexpr bool has_other_leads() {
  for (std::size_t i = 0; i < f.count; ++i)
    if (!is_ascii(f.pieces[i].lead)) return true;
  return false;
}

// The literal text of the i-th piece of f at out.
template <const row_format& f, std::size_t i>
char* put_lead(char* out) {
  constexpr piece p = f.pieces[i];
  if constexpr (p.lead.empty()) {
  } else if constexpr (p.lead.size() <= 8) {
    std::memcpy(out, p.head, 8);
  } else if constexpr (p.lead.size() <= sizeof p.head) {
    std::memcpy(out, p.head, sizeof p.head);
  } else {
    std::memcpy(out, p.lead.data(), p.lead.size());
  }
  return out + p.lead.size();
}

template <const row_format& f, bool shown, std::size_t i, class A,
          class... Rest>
char* write_conversion(char* out, shown_row* r, const A& a,
                       const Rest&... rest);

// Writes the pieces of f from the i-th on at out, with args for their
// conversions, and returns the end of the row: in GBK, or when shown in
// the terminal's character set, with r.
template <const row_format& f, bool shown, std::size_t i = 0, class... A>
char* write_row_with(char* out, shown_row* r, const A&... args) {
  if constexpr (i == f.count) {
    static_assert(sizeof...(A) == 0, "more arguments than conversions");
    return out;
  } else {
    constexpr piece p = f.pieces[i];
    if constexpr (is_ascii(p.lead))
      out = put_lead<f, i>(out);
    else if constexpr (shown)
      out = put_bytes(out, r->leads[i]);
    else
      out = put_lead<f, i>(out);
    if constexpr (p.conv == 's' || p.conv == 'd') {
      return write_conversion<f, shown, i>(out, r, args...);
    } else {
      static_assert(p.written.empty() || p.conv == '%', "no such conversion");
      if constexpr (p.conv == '%') *out++ = '%';
      return write_row_with<f, shown, i + 1>(out, r, args...);
    }
  }
}

template <const row_format& f, bool shown, std::size_t i, class A,
          class... Rest>
char* write_conversion(char* out, shown_row* r, const A& a,
                       const Rest&... rest) {
  constexpr piece p = f.pieces[i];
  if constexpr (p.conv == 's' && is_stored<A>::value) {
    if constexpr (shown)
      out = put_stored_shown(out, a, p.width, p.left, *r);
    else
      out = put_stored(out, a, p.width, p.left);
  } else if constexpr (p.conv == 's') {
    static_assert(std::is_convertible_v<A, std::string_view>, "%s: a text");
    if constexpr (shown)
      out = put_text_shown(out, a, p.width, p.left, *r);
    else
      out = put_text(out, a, p.width, p.left);
  } else {
    static_assert(std::is_integral_v<A>, "%d: an integer");
    out = put_int(out, a, p.width, p.left);
  }
  return write_row_with<f, shown, i + 1>(out, r, rest...);
}

// Writes the row f of args at out, in GBK, and returns its end.
template <const row_format& f, class... A>
char* write_row(char* out, const A&... args) {
  return write_row_with<f, false>(out, nullptr, args...);
}

}  // namespace emp

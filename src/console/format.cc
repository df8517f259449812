#include "console/format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "console/row.h"

namespace emp {
namespace {

constexpr std::size_t integer_most = 20;  // "-9223372036854775808"
constexpr std::size_t real_most = 511;

std::size_t most_of(const arg& a) {
  switch (a.k) {
    case arg::kind::text: return a.s.size();
    case arg::kind::integer: return integer_most;
    case arg::kind::real: return real_most;
  }
  return 0;
}

// Whether a takes the conversion p.
bool fits(const piece& p, const arg* a, const arg* end) {
  if (a == end) return false;
  switch (p.conv) {
    case 's': return a->k == arg::kind::text;
    case 'd': return a->k == arg::kind::integer;
    case 'f': return a->k == arg::kind::real;
  }
  return false;
}

char* put_real(char* out, double v, std::size_t width, bool left) {
  // Only a few lines print reals; the C library writes them. Not every C
  // library writes the sign of a not-a-number (an empty file's share is
  // 0/0, "-nan"), so those that are not finite are spelt out here.
  char buf[real_most + 1];
  int n = std::isfinite(v) ? std::snprintf(buf, sizeof buf, "%.1f", v)
                           : std::snprintf(buf, sizeof buf, "%s%s",
                                           std::signbit(v) ? "-" : "",
                                           std::isnan(v) ? "nan" : "inf");
  if (n <= 0) return out;
  std::size_t len =
      std::min<std::size_t>(static_cast<std::size_t>(n), real_most);
  return put_text(out, std::string_view(buf, len), width, left);
}

// One piece at out, with the next argument if it takes it.
char* put_piece(char* out, const piece& p, const arg*& next, const arg* end) {
  out = put_bytes(out, p.lead);
  if (p.conv == '%') {
    *out = '%';
    return out + 1;
  }
  if (!fits(p, next, end)) return put_bytes(out, p.written);
  const arg& a = *next++;
  switch (p.conv) {
    case 's': return put_text(out, a.s, p.width, p.left);
    case 'd': return put_int(out, a.i, p.width, p.left);
  }
  return put_real(out, a.d, p.width, p.left);
}

}  // namespace

void format(std::string& out, std::string_view fmt,
            std::initializer_list<arg> args) {
  const arg* next = args.begin();
  for (std::size_t at = 0; at < fmt.size();) {
    piece p = next_piece(fmt, at);
    std::size_t most = p.lead.size() + p.written.size() + p.width + row_block;
    if (fits(p, next, args.end())) most += most_of(*next);
    std::size_t was = out.size();
    out.resize(was + most);
    char* end = put_piece(out.data() + was, p, next, args.end());
    out.resize(static_cast<std::size_t>(end - out.data()));
  }
}

}  // namespace emp

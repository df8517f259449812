#include "os/codec.h"

#include <windows.h>

#include <cstring>
#include <string_view>

#include "os/chars.h"

namespace emp {
namespace {

// The two code pages of one direction.
struct pages {
  UINT to, from;
};

pages& pages_of(void* state) { return *static_cast<pages*>(state); }

constexpr UINT gbk = 936;

// A code page by the name iconv gives its character set; 0 when unknown.
UINT page_of(std::string_view name) {
  if (name == "UTF-8") return CP_UTF8;
  if (name == "GBK" || name == "CP936" || name == "GB2312") return gbk;
  return 0;
}

// The length of the sequence at the front of in (n > 0 bytes) in the code
// page's character set, by its lead byte and, for UTF-8, the bytes after
// it: 0 when it is invalid, more than n when it is cut off and what there
// is of it is valid.
std::size_t sequence_length(UINT page, const unsigned char* in, std::size_t n) {
  unsigned char c = in[0];
  if (c < 0x80) return 1;
  if (page == gbk) {
    // The single 0x80 is the euro sign in both code page 936 and the
    // POSIX side's GBK; 0xFF leads nothing.
    if (c == 0x80) return 1;
    if (c == 0xFF) return 0;
    if (n < 2) return 2;
    unsigned char t = in[1];
    return t >= 0x40 && t <= 0xFE && t != 0x7F ? 2 : 0;
  }
  std::size_t len = utf8_length(c);
  if (len == 1) return 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (c == 0xE0) low = 0xA0;              // not overlong
  if (c == 0xED) high = 0x9F;             // not a surrogate
  if (c == 0xF0) low = 0x90;              // not overlong
  if (c == 0xF4) high = 0x8F;             // not past U+10FFFF
  for (std::size_t i = 1; i < len && i < n; ++i) {
    unsigned char lo = i == 1 ? low : 0x80, hi = i == 1 ? high : 0xBF;
    if (in[i] < lo || in[i] > hi) return 0;
  }
  return len;
}

// Code page 936 gives the private use area to the byte pairs of its
// user-defined areas (and to a few others), which the POSIX side's GBK
// has not: refused both ways, a file shows the same on every platform.
bool private_use(wchar_t w) { return w >= 0xE000 && w <= 0xF8FF; }

// Whether bytes in code page 936 are one character of GBK's shape: a
// byte below 0x80, the euro sign 0x80, or a pair.
bool gbk_shaped(const unsigned char* b, int n) {
  if (n == 1) return b[0] <= 0x80;
  return n == 2 && sequence_length(gbk, b, 2) == 2 && b[0] != 0x80;
}

}  // namespace

std::unique_ptr<codec> codec::open(const char* to, const char* from) {
  UINT t = page_of(to), f = page_of(from);
  if (t == 0 || f == 0) return nullptr;
  return std::unique_ptr<codec>(new codec(new pages{t, f}));
}

codec::~codec() { delete &pages_of(state_); }

codec::step codec::convert(const char*& in, std::size_t& in_left, char*& out,
                           std::size_t& out_left) {
  const pages p = pages_of(state_);
  while (in_left > 0) {
    auto src = reinterpret_cast<const unsigned char*>(in);
    std::size_t len = sequence_length(p.from, src, in_left);
    if (len == 0) return {reason::invalid, false};
    if (len > in_left) return {reason::incomplete, false};

    // One character at a time: its UTF-16, then the target's bytes.
    wchar_t wide[2];
    int wn = 1;
    if (len == 1 && src[0] < 0x80) {
      wide[0] = src[0];
    } else {
      wn = MultiByteToWideChar(p.from, MB_ERR_INVALID_CHARS, in,
                               static_cast<int>(len), wide, 2);
      if (wn <= 0) return {reason::invalid, false};
      if (wn == 1 && p.from == gbk && private_use(wide[0]))
        return {reason::invalid, false};
    }
    char bytes[8];
    int bn;
    if (wn == 1 && wide[0] < 0x80) {
      bytes[0] = static_cast<char>(wide[0]);
      bn = 1;
    } else if (p.to == CP_UTF8) {
      bn = WideCharToMultiByte(CP_UTF8, 0, wide, wn, bytes, sizeof bytes,
                               nullptr, nullptr);
      if (bn <= 0) return {reason::invalid, false};
    } else {
      if (wn == 1 && private_use(wide[0])) return {reason::invalid, false};
      BOOL used_default = FALSE;
      bn = WideCharToMultiByte(p.to, WC_NO_BEST_FIT_CHARS, wide, wn, bytes,
                               sizeof bytes, nullptr, &used_default);
      if (bn <= 0 || used_default ||
          !gbk_shaped(reinterpret_cast<unsigned char*>(bytes), bn))
        return {reason::invalid, false};
    }
    if (static_cast<std::size_t>(bn) > out_left) return {reason::full, false};
    std::memcpy(out, bytes, static_cast<std::size_t>(bn));
    out += bn;
    out_left -= static_cast<std::size_t>(bn);
    in += len;
    in_left -= len;
  }
  return {reason::done, false};
}

// Neither character set has a state of its own.
void codec::reset() {}

}  // namespace emp

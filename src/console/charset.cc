#include "console/charset.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "os/chars.h"

namespace emp {
namespace {

bool is_ascii(unsigned char c) { return c < 0x80; }

constexpr std::uint64_t high_bits = 0x8080808080808080;

// The words below are read from memory with their first byte lowest, as
// on every target the program is built for (store/record.h refuses others).
static_assert(std::endian::native == std::endian::little);

// Where the first byte that is not ASCII stands among a word's 8 bytes,
// given the word's high bits, not all zero.
std::size_t first_high(std::uint64_t high) {
  return static_cast<std::size_t>(std::countr_zero(high)) / 8;
}

// Whether s starts with a GBK pair by its shape: lead 0x81-0xFE, trail
// 0x40-0xFE but 0x7F. It only decides how many bytes a sequence the
// target cannot show covers.
bool gbk_pair(std::string_view s) {
  if (s.size() < 2) return false;
  auto lead = static_cast<unsigned char>(s[0]);
  auto trail = static_cast<unsigned char>(s[1]);
  return lead >= 0x81 && lead <= 0xFE && trail >= 0x40 && trail <= 0xFE &&
         trail != 0x7F;
}

}  // namespace

converter::table converter::unknown_table(std::size_t n) {
  // A table of zero bytes has every entry unknown.
  void* p = std::calloc(n, sizeof(known));
  if (!p) throw std::bad_alloc();
  return table(static_cast<known*>(p), std::free);
}

void converter::learn(known& k, std::string_view s, bool exactly) {
  cd_->reset();
  const char* src = s.data();
  std::size_t src_left = s.size();
  char* dst = k.bytes;
  std::size_t dst_left = sizeof k.bytes;
  codec::step r = cd_->convert(src, src_left, dst, dst_left);
  bool whole = r.why == codec::reason::done && !(r.inexact && exactly) &&
               src_left == 0 && dst_left < sizeof k.bytes;
  k.len = whole ? static_cast<unsigned char>(sizeof k.bytes - dst_left)
                : known::none;
  cd_->reset();
}

std::size_t converter::convert_known(std::string_view in, std::size_t i,
                                     std::string& out) {
  // Converted block by block on the stack, each block with the room
  // convert_known_into needs.
  char buf[8192];
  constexpr std::size_t block = (sizeof buf - 8) / 4;
  while (i < in.size()) {
    std::size_t n = std::min(in.size() - i, block);
    char* o = buf;
    std::size_t took = convert_known_into(in.substr(i, n), o);
    out.append(buf, o);
    i += took;
    // Stopping short of the block's end means a byte that does not convert
    // on its own, unless the block's end cut a pair in two.
    bool cut_pair = took == n - 1 && i + 1 < in.size();
    if (took < n && !cut_pair) break;
  }
  return i;
}

void converter::learn_pair(known& p, const char* at) {
  std::string_view pair(at, 2);
  if (gbk_pair(pair))
    learn(p, pair, false);
  else
    p.len = known::none;
}

bool converter::put_pair(known* pairs, const char*& at, char*& o) {
  known& p = pairs[static_cast<unsigned char>(at[0]) << 8 |
                   static_cast<unsigned char>(at[1])];
  // A known length is 1 to 7, so one test finds unknown and none.
  if (p.len - 1u >= sizeof p.bytes) [[unlikely]] {
    if (p.len == known::unknown) learn_pair(p, at);
    if (p.len == known::none) return false;
  }
  // The entry is stored whole, its length byte after the bytes and
  // overwritten by what follows.
  unsigned char len = p.len;
  std::memcpy(o, &p, sizeof p);
  o += len;
  at += 2;
  return true;
}

std::size_t converter::convert_known_into(std::string_view in, char*& out) {
  if (!pairs_) pairs_ = unknown_table(256 * 256);
  // Steps write past their ends. They fit: out keeps room for 4 bytes for
  // each byte of in left, plus 8, as an ASCII byte uses 1 of its 4 and a
  // pair at most 7 of its 8; so a 16-byte copy made with 16 bytes of in
  // left or more fits, and so does a pair's 8-byte entry.
  // The table and out are held in locals, as the compiler would otherwise
  // have to assume that the bytes written change them.
  known* pairs = pairs_.get();
  char* o = out;
  const char* at = in.data();
  const char* end = in.data() + in.size();
  auto taken = [&] {
    out = o;
    return static_cast<std::size_t>(at - in.data());
  };
  // While 17 bytes are left, ASCII is copied 16 bytes at a time, and the
  // first pair of a run is at hand without a test of the end.
  while (end - at >= 17) {
    std::uint64_t w[2];
    std::memcpy(w, at, sizeof w);
    std::memcpy(o, w, sizeof w);
    std::uint64_t high0 = w[0] & high_bits, high1 = w[1] & high_bits;
    if ((high0 | high1) == 0) {
      at += 16;
      o += 16;
      continue;
    }
    // Only the bytes before the first that is not ASCII count.
    std::size_t n = high0 != 0 ? first_high(high0) : 8 + first_high(high1);
    at += n;
    o += n;
    // The run of pairs that starts there.
    do {
      if (!put_pair(pairs, at, o)) return taken();
    } while (end - at >= 2 && !is_ascii(static_cast<unsigned char>(*at)));
  }
  // The last few bytes.
  while (at < end) {
    if (is_ascii(static_cast<unsigned char>(*at)))
      *o++ = *at++;
    else if (end - at < 2 || !put_pair(pairs, at, o))
      break;
  }
  return taken();
}

bool passes_gbk(std::string_view codeset, std::string_view ctype_locale) {
  if (ctype_locale == "C" || ctype_locale == "POSIX") return true;
  for (std::string_view name : {"GBK", "GB2312", "CP936"})
    if (codeset == name) return true;
  return false;
}

std::optional<std::string> codeset_of_locale(std::string_view name) {
  if (name == "C" || name == "POSIX") return std::nullopt;
  std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view cs = name.substr(dot + 1);
  cs = cs.substr(0, cs.find('@'));
  if (cs.empty()) return std::nullopt;
  std::string upper(cs);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  // Locale names often spell the character set without its dash; the
  // console and passes_gbk know these by iconv's usual names.
  if (upper == "UTF8") return "UTF-8";
  if (upper == "EUCCN") return "GB2312";
  return upper;
}

std::optional<converter> converter::make(const char* to, const char* from) {
  auto cd = codec::open(to, from);
  if (!cd) return std::nullopt;
  converter c(std::move(cd));
  std::string ascii(0x80, '\0');
  for (std::size_t i = 0; i < ascii.size(); ++i)
    ascii[i] = static_cast<char>(i);
  c.ascii_same_ = c.strict(ascii) == ascii;
  c.from_utf8_ = std::string_view(from) == "UTF-8";
  return c;
}

std::optional<std::string> converter::strict(std::string_view in,
                                             std::size_t* cut) {
  if (cut) *cut = in.size();
  // Most typed tokens are ASCII, which then need no conversion.
  if (ascii_same_ && std::all_of(in.begin(), in.end(), [](char c) {
        return is_ascii(static_cast<unsigned char>(c));
      }))
    return std::string(in);
  if (std::string out; from_utf8_ && strict_known(in, out)) return out;
  cd_->reset();
  // A token's few bytes are converted on the stack.
  char small[256];
  std::string large;
  std::size_t room = in.size() * 4 + 16;
  char* buf = small;
  if (room > sizeof small) {
    large.resize(room);
    buf = large.data();
  } else {
    room = sizeof small;
  }
  const char* src = in.data();
  std::size_t src_left = in.size();
  char* dst = buf;
  std::size_t dst_left = room;
  // Characters only approximated are refused too.
  codec::step r = cd_->convert(src, src_left, dst, dst_left);
  bool cut_off = r.why == codec::reason::incomplete && cut;
  if ((r.why != codec::reason::done || r.inexact) && !cut_off)
    return std::nullopt;
  if (cut) *cut = in.size() - src_left;
  return std::string(buf, room - dst_left);
}

bool converter::strict_into(std::string_view in, std::string& out) {
  if (from_utf8_ && strict_known(in, out)) return true;
  auto whole = strict(in);
  if (whole) out = std::move(*whole);
  return whole.has_value();
}

bool converter::strict_known(std::string_view in, std::string& out) {
  // Room for 4 bytes a byte of in, so that each character is copied as its
  // whole 7 bytes with no check of room: a character of n bytes becomes at
  // most 7 bytes, and n is at least 2.
  out.resize(in.size() * 4);
  char* o = out.data();
  for (std::size_t i = 0; i < in.size();) {
    auto c = static_cast<unsigned char>(in[i]);
    if (is_ascii(c) && ascii_same_) {
      *o++ = static_cast<char>(c);
      ++i;
      continue;
    }
    // A character of two or three bytes, U+0080 to U+FFFF; anything else,
    // even a longer or a malformed one, is for the codec.
    std::size_t n = utf8_length(c);
    if (n < 2 || n > 3 || in.size() - i < n) return false;
    std::uint32_t cp = c & (n == 2 ? 0x1F : 0x0F);
    for (std::size_t j = 1; j < n; ++j) {
      auto b = static_cast<unsigned char>(in[i + j]);
      if ((b & 0xC0) != 0x80) return false;
      cp = cp << 6 | (b & 0x3F);
    }
    if (cp < (n == 2 ? 0x80u : 0x800u) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    if (!chars_) chars_ = unknown_table(0x10000);
    known& k = chars_[cp];
    if (k.len == known::unknown) learn(k, in.substr(i, n), true);
    if (k.len == known::none) return false;
    std::memcpy(o, k.bytes, sizeof k.bytes);
    o += k.len;
    i += n;
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
  return true;
}

std::size_t converter::lenient(std::string_view in, std::string& out, bool last,
                               std::string_view replacement) {
  std::size_t i = 0;
  while (i < in.size()) {
    i = convert_known(in, i, out);
    if (i == in.size()) break;

    // The rest of this run of non-ASCII bytes goes through the codec. Take the
    // ASCII byte after the run too: a GBK trail byte can be ASCII.
    std::size_t end = i;
    while (end < in.size() && !is_ascii(static_cast<unsigned char>(in[end])))
      ++end;
    if (end < in.size()) ++end;

    const char* src = in.data() + i;
    std::size_t src_left = end - i;
    char buf[4096];
    while (src_left > 0) {
      char* dst = buf;
      std::size_t dst_left = sizeof buf;
      codec::step r = cd_->convert(src, src_left, dst, dst_left);
      out.append(buf, sizeof buf - dst_left);
      if (r.why == codec::reason::done) break;
      if (r.why == codec::reason::full) continue;
      std::string_view rest(src, src_left);
      if (r.why == codec::reason::incomplete && end == in.size() && !last) {
        cd_->reset();
        return src_left;
      }
      // One replacement per byte keeps the row's columns: a GBK pair takes
      // two of them.
      std::size_t skip =
          gbk_pair(rest) && r.why == codec::reason::invalid ? 2 : 1;
      if (skip > src_left) skip = src_left;
      for (std::size_t k = 0; k < skip; ++k) out.append(replacement);
      src += skip;
      src_left -= skip;
      cd_->reset();
    }
    i = end;
  }
  return 0;
}

}  // namespace emp

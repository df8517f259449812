#include "console/charset.h"

#include <cerrno>
#include <utility>

namespace emp {
namespace {

iconv_t none() { return reinterpret_cast<iconv_t>(-1); }

bool is_ascii(unsigned char c) { return c < 0x80; }

// A GBK double-byte pair by its shape: lead 0x81-0xFE, trail 0x40-0xFE
// without 0x7F. Used only to decide how much of a sequence the target
// cannot show is to be skipped.
bool gbk_pair(std::string_view s) {
  if (s.size() < 2) return false;
  auto lead = static_cast<unsigned char>(s[0]);
  auto trail = static_cast<unsigned char>(s[1]);
  return lead >= 0x81 && lead <= 0xFE && trail >= 0x40 && trail <= 0xFE &&
         trail != 0x7F;
}

}  // namespace

bool passes_gbk(std::string_view codeset, std::string_view ctype_locale) {
  if (ctype_locale == "C" || ctype_locale == "POSIX") return true;
  for (std::string_view name : {"GBK", "GB2312", "GB18030", "CP936"})
    if (codeset == name) return true;
  return false;
}

std::optional<converter> converter::make(const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  if (cd == none()) return std::nullopt;
  return converter(cd);
}

converter::converter(converter&& other) noexcept
    : cd_(std::exchange(other.cd_, none())) {}

converter::~converter() {
  if (cd_ != none()) iconv_close(cd_);
}

std::optional<std::string> converter::strict(std::string_view in) {
  iconv(cd_, nullptr, nullptr, nullptr, nullptr);
  std::string out(in.size() * 4 + 16, '\0');
  char* src = const_cast<char*>(in.data());
  std::size_t src_left = in.size();
  char* dst = out.data();
  std::size_t dst_left = out.size();
  // A non-zero count means characters were only approximated: refused too.
  if (iconv(cd_, &src, &src_left, &dst, &dst_left) != 0) return std::nullopt;
  out.resize(out.size() - dst_left);
  return out;
}

std::size_t converter::lenient(std::string_view in, std::string& out, bool last,
                               std::string_view replacement) {
  std::size_t i = 0;
  while (i < in.size()) {
    // Text is mostly ASCII, which every target here keeps as it is.
    std::size_t run = i;
    while (run < in.size() && is_ascii(static_cast<unsigned char>(in[run])))
      ++run;
    out.append(in.substr(i, run - i));
    i = run;
    if (i == in.size()) break;

    std::size_t end = i;
    while (end < in.size() && !is_ascii(static_cast<unsigned char>(in[end])))
      ++end;
    // Take the ASCII byte after the run too: a GBK trail byte can be ASCII.
    if (end < in.size()) ++end;

    char* src = const_cast<char*>(in.data() + i);
    std::size_t src_left = end - i;
    char buf[4096];
    while (src_left > 0) {
      char* dst = buf;
      std::size_t dst_left = sizeof buf;
      std::size_t r = iconv(cd_, &src, &src_left, &dst, &dst_left);
      out.append(buf, sizeof buf - dst_left);
      if (r != static_cast<size_t>(-1)) break;
      if (errno == E2BIG) continue;
      std::string_view rest(src, src_left);
      if (errno == EINVAL && end == in.size() && !last) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        return src_left;
      }
      // One replacement per byte keeps the row's columns: a GBK pair takes
      // two of them.
      std::size_t skip = gbk_pair(rest) && errno == EILSEQ ? 2 : 1;
      if (skip > src_left) skip = src_left;
      for (std::size_t k = 0; k < skip; ++k) out.append(replacement);
      src += skip;
      src_left -= skip;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    i = end;
  }
  return 0;
}

}  // namespace emp

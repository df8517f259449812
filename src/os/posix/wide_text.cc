/*
 * Converts between the terminal's bytes and wide characters by way of UTF-8, the C library's
 * multibyte functions doing the step between UTF-8 and wchar_t. open must come first: for a UTF-8
 * terminal it leaves both codecs null, which the other methods take to mean that no conversion is
 * needed. Decoding starts afresh on each try, while from_utf8 keeps an unfinished character in
 * carry_ between calls.
 */
#include "os/posix/wide_text.h"

#include <climits>
#include <cwchar>

namespace emp::term {
namespace {

constexpr wchar_t replacement = L'\xFFFD';

}  // namespace

bool wide_text::open(const std::string& codeset) {
  if (codeset == "UTF-8") return true;
  decode_ = codec::open("UTF-8", codeset.c_str());
  encode_ = codec::open(codeset.c_str(), "UTF-8");
  return decode_ && encode_;
}

wide_text::decoded wide_text::decode(const char* p, std::size_t k,
                                     wchar_t& wc) {
  char utf8[16];
  std::size_t n = k;
  if (decode_) {
    decode_->reset();
    char* o = utf8;
    std::size_t room = sizeof utf8;
    codec::step s = decode_->convert(p, k, o, room);
    if (s.why == codec::reason::incomplete) return decoded::cut;
    if (s.why != codec::reason::done) return decoded::bad;
    n = static_cast<std::size_t>(o - utf8);
    p = utf8;
  }
  std::mbstate_t state{};
  std::size_t r = std::mbrtowc(&wc, p, n, &state);
  // Converted text that still ends inside a character is bad, as its source bytes were complete;
  // unconverted bytes may yet be continued.
  if (r == static_cast<std::size_t>(-2))
    return decode_ ? decoded::bad : decoded::cut;
  // A zero byte is a character of its own.
  if (r == n || (r == 0 && n == 1)) return decoded::whole;
  // Either mbrtowc failed or the k bytes hold more than one character.
  return decoded::bad;
}

std::size_t wide_text::decode_one(std::string_view bytes, wchar_t& wc) {
  // The shortest whole prefix wins: a two-byte GBK character is cut at k = 1 and whole at k = 2.
  for (std::size_t k = 1; k <= bytes.size() && k <= 4; ++k) {
    switch (decode(bytes.data(), k, wc)) {
      case decoded::whole: return k;
      case decoded::cut: continue;
      case decoded::bad: wc = replacement; return 1;
    }
  }
  // Four bytes still cut give up their first one, or the caller would wait for more without end.
  if (bytes.size() < 4) return 0;
  wc = replacement;
  return 1;
}

std::wstring wide_text::to_wide(std::string_view bytes) {
  std::wstring w;
  while (!bytes.empty()) {
    wchar_t wc;
    std::size_t k = decode_one(bytes, wc);
    // Taking the whole tail here also ends the loop, which a zero k would not.
    if (k == 0) {
      wc = replacement;
      k = bytes.size();
    }
    w.push_back(wc);
    bytes.remove_prefix(k);
  }
  return w;
}

std::string wide_text::to_terminal(wchar_t wc) {
  char utf8[MB_LEN_MAX];
  std::mbstate_t state{};
  std::size_t n = std::wcrtomb(utf8, wc, &state);
  if (n == static_cast<std::size_t>(-1)) return std::string(1, '\0');
  if (!encode_) return std::string(utf8, n);
  encode_->reset();
  char out[16];
  const char* in = utf8;
  char* o = out;
  std::size_t room = sizeof out;
  codec::step s = encode_->convert(in, n, o, room);
  if (s.why != codec::reason::done || s.inexact) return std::string(1, '\0');
  return std::string(out, static_cast<std::size_t>(o - out));
}

void wide_text::from_utf8(std::string_view utf8, std::string& out) {
  if (!encode_) {
    out.append(utf8);
    return;
  }
  std::string in = carry_;
  in.append(utf8);
  carry_.clear();
  const char* p = in.data();
  std::size_t left = in.size();
  while (left > 0) {
    char chunk[1024];
    char* o = chunk;
    std::size_t room = sizeof chunk;
    codec::step s = encode_->convert(p, left, o, room);
    out.append(chunk, static_cast<std::size_t>(o - chunk));
    if (s.why == codec::reason::incomplete) {
      carry_.assign(p, left);
      break;
    }
    if (s.why == codec::reason::invalid) {
      std::mbstate_t state{};
      std::size_t k = std::mbrlen(p, left, &state);
      // mbrlen's error values are huge, so k > left catches them too; a step of at least one byte
      // keeps the loop moving.
      if (k == 0 || k > left) k = 1;
      p += k;
      left -= k;
      out.push_back('?');
      encode_->reset();
    }
  }
}

}  // namespace emp::term

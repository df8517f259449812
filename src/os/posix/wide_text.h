// The line editor's characters: the terminal's bytes, in its character
// set, as the wide characters of the editor's UTF-8 locale, and the
// editor's UTF-8 back in the terminal's set. The locale must be UTF-8
// while these convert.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "os/codec.h"

namespace emp::term {

class wide_text {
 public:
  // For a terminal in codeset; false when the platform cannot convert
  // between it and UTF-8.
  bool open(const std::string& codeset);

  // The first character of bytes: the bytes it took, or 0 while it is cut
  // off by their end. A byte that starts none gives the replacement
  // character, which GBK lacks, so that the line is refused.
  std::size_t decode_one(std::string_view bytes, wchar_t& wc);
  // All of bytes; a character cut off at their end is one replacement.
  std::wstring to_wide(std::string_view bytes);
  // wc in the terminal's set; a zero byte where the terminal has no such
  // character (the replacement for bytes that were none), which the
  // console refuses in every token.
  std::string to_terminal(wchar_t wc);
  // The editor's output, utf8, appended to out in the terminal's set; a
  // character cut off at its end waits for the next output. A character
  // the terminal lacks is one '?' (one column, as the editor counted the
  // replacement character).
  void from_utf8(std::string_view utf8, std::string& out);

 private:
  enum class decoded { whole, cut, bad };
  // The k bytes at p as one wide character.
  decoded decode(const char* p, std::size_t k, wchar_t& wc);

  // Between the terminal's character set and UTF-8; none when the
  // terminal is UTF-8 itself.
  std::unique_ptr<codec> decode_, encode_;
  std::string carry_;
};

}  // namespace emp::term

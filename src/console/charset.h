// Conversion between the program's GBK texts and the terminal's character
// set, with the platform's iconv.
#pragma once

#include <iconv.h>

#include <optional>
#include <string>
#include <string_view>

namespace emp {

// True when the terminal's character set shows GBK bytes as they are: the
// GBK family itself, and the C/POSIX locale, whose bytes pass unchanged.
bool passes_gbk(std::string_view codeset, std::string_view ctype_locale);

// One direction of conversion. Invalid or unconvertible input is either
// refused (strict) or shown with a replacement character (lenient).
class converter {
 public:
  // nullopt when iconv knows no such conversion.
  static std::optional<converter> make(const char* to, const char* from);
  converter(converter&& other) noexcept;
  converter& operator=(converter&& other) = delete;
  converter(const converter&) = delete;
  ~converter();

  // The whole of in, or nullopt when any of it is invalid or has no
  // counterpart in the target.
  std::optional<std::string> strict(std::string_view in);

  // Appends in, converted, to out. A sequence that is invalid, or has no
  // counterpart, becomes the replacement text; a sequence cut off at the end
  // is left for the next call (its length is returned) unless last is set.
  std::size_t lenient(std::string_view in, std::string& out, bool last,
                      std::string_view replacement);

 private:
  explicit converter(iconv_t cd) : cd_(cd) {}
  iconv_t cd_;
};

}  // namespace emp

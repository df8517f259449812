// Conversion between the program's GBK texts and the terminal's character
// set, with the platform's converter (os/codec.h).
#pragma once

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "os/codec.h"

namespace emp {

// True when the terminal's character set shows GBK bytes as they are and
// takes typed bytes as they come: GBK, GB2312 and CP936, and the C/POSIX
// locale. GB18030 is not among them: its output passes unchanged too, but
// it has characters GBK lacks, so its input must be checked (the console
// does).
bool passes_gbk(std::string_view codeset, std::string_view ctype_locale);

// The character set a locale's name gives (what lies between '.' and '@'),
// named as iconv and passes_gbk know it: "zh_CN.utf8" gives "UTF-8". For a
// locale that is set but not installed. nullopt for the C/POSIX locale and
// a name without a character set.
std::optional<std::string> codeset_of_locale(std::string_view name);

// One direction of conversion. Invalid or unconvertible input is either
// refused (strict) or shown with a replacement character (lenient).
class converter {
 public:
  // nullopt when the platform knows no such conversion.
  static std::optional<converter> make(const char* to, const char* from);
  converter(converter&& other) noexcept = default;
  converter& operator=(converter&& other) = delete;
  converter(const converter&) = delete;

  // The whole of in, or nullopt when any of it is invalid or has no
  // counterpart in the target. With cut, in is the start of a longer text:
  // a character cut off at its end is left out, and *cut is set to how
  // many bytes of in were converted.
  std::optional<std::string> strict(std::string_view in,
                                    std::size_t* cut = nullptr);

  // Appends in, converted, to out. A sequence that is invalid, or has no
  // counterpart, becomes the replacement text; a sequence cut off at the end
  // is left for the next call (its length is returned) unless last is set.
  std::size_t lenient(std::string_view in, std::string& out, bool last,
                      std::string_view replacement);

 private:
  // The lead bytes of GBK's pairs, 0x81-0xFE.
  static constexpr unsigned lead_count = 0xFE - 0x81 + 1;
  // What one character converts to: len bytes, or unknown yet, or none
  // (invalid, unconvertible, or too long for bytes), which is left to the
  // codec.
  struct known {
    static constexpr unsigned char unknown = 0, none = 0xFF;
    unsigned char len = unknown;
    char bytes[7];
  };

  explicit converter(std::unique_ptr<codec> cd) : cd_(std::move(cd)) {}
  // Fills k with what the character s converts to on its own; with
  // exactly, only when nothing was approximated.
  void learn(known& k, std::string_view s, bool exactly);
  // Appends in, from i, converted, for as long as it is ASCII or pairs
  // that convert on their own, which it looks up: a listing's texts are a
  // few characters, each converted once. The terminal's character sets are
  // stateless, so a pair converts alone as it does in a run. Returns where
  // it stopped.
  std::size_t convert_known(std::string_view in, std::size_t i,
                            std::string& out);
  // Converts the start of in that is ASCII or pairs that convert on their
  // own, as lenient does, to out, which has room for 4 bytes for each byte
  // of in and 8 more; moves out past what it wrote and returns how much of
  // in it took. The rest, from a byte it cannot convert so, is for
  // lenient.
  std::size_t convert_known_into(std::string_view in, char*& out);
  // in, typed in UTF-8, converted by characters met before (a clerk types
  // the same few thousand again and again), or nullopt when it holds any
  // other, and then the codec decides.
  std::optional<std::string> strict_known(std::string_view in);

  std::unique_ptr<codec> cd_;
  // Tables of what is known, all unknown at first; from calloc, so that
  // only the pages in use are ever touched.
  using table = std::unique_ptr<known[], void (*)(void*)>;
  static table unknown_table(std::size_t n);
  table pairs_{nullptr, std::free};  // GBK pairs by lead, then trail byte
  table chars_{nullptr, std::free};  // UTF-8 characters by code point
  bool ascii_same_ = false;          // ASCII converts to itself
  bool from_utf8_ = false;
};

}  // namespace emp

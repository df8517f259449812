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

// True when GBK bytes can pass between the program and the terminal
// unconverted: in the character sets GBK, GB2312 and CP936, and in the
// C/POSIX locale. Not in GB18030: its output passes unchanged, but typed
// text may hold characters GBK lacks, so the console checks it.
bool passes_gbk(std::string_view codeset, std::string_view ctype_locale);

// The character set in a locale's name, between '.' and '@', spelt as
// iconv and passes_gbk spell it ("zh_CN.utf8" gives "UTF-8"). It is read
// from the name so that a locale set but not installed still has one.
// nullopt for the C/POSIX locale and a name without a character set.
std::optional<std::string> codeset_of_locale(std::string_view name);

// Converts text from one character set to another. strict refuses input
// that does not convert exactly; lenient puts a replacement in its place.
class converter {
 public:
  // nullopt when the platform cannot convert from `from` to `to`.
  static std::optional<converter> make(const char* to, const char* from);
  converter(converter&& other) noexcept = default;
  converter& operator=(converter&& other) = delete;
  converter(const converter&) = delete;

  // in converted, or nullopt when some of it is invalid or has no exact
  // counterpart. Give cut when in is the start of a longer text: a
  // character cut off at the end of in is then left out, and *cut is set
  // to the number of bytes of in that were converted.
  std::optional<std::string> strict(std::string_view in,
                                    std::size_t* cut = nullptr);
  // in converted into out, as strict converts it; false where strict gives
  // nullopt, out then holding anything. For many texts converted one after
  // another into the same string, whose room is then reused.
  bool strict_into(std::string_view in, std::string& out);

  // Appends in, converted, to out. Each invalid or unconvertible sequence
  // becomes replacement, once per byte, so that columns stay where they
  // were. A character cut off at the end of in is not converted: its length
  // is returned, for the caller to put before the next text. With last it
  // is replaced instead, and 0 is returned.
  std::size_t lenient(std::string_view in, std::string& out, bool last,
                      std::string_view replacement);

  // Writes in, converted, to out as far as it is ASCII or GBK pairs
  // whose conversion is known (looked up once each): out needs room for 4
  // bytes per byte of in plus 8 and is moved past what was written.
  // Returns how many bytes of in it took; the rest goes through lenient.
  std::size_t convert_known_into(std::string_view in, char*& out);

 private:
  // What one character converts to: len bytes, or unknown (not yet looked
  // up), or none (left to the codec: invalid, unconvertible, or longer than
  // bytes). len comes last so that the 8 bytes of an entry can be copied
  // whole to the output, the bytes first.
  struct known {
    static constexpr unsigned char unknown = 0, none = 0xFF;
    char bytes[7];
    unsigned char len = unknown;
  };

  explicit converter(std::unique_ptr<codec> cd) : cd_(std::move(cd)) {}
  // Sets k to what the single character s converts to. With exactly, a
  // character the codec only approximates is set to none.
  void learn(known& k, std::string_view s, bool exactly);
  // Writes the GBK pair at at to o and moves both past it, or returns
  // false when the pair does not convert.
  [[gnu::always_inline]] inline bool put_pair(known* pairs, const char*& at,
                                              char*& o);
  // Sets p to what the pair at at converts to. Cold, as each pair is
  // learnt once: its code then stays out of the loop that looks pairs up.
  [[gnu::cold]] void learn_pair(known& p, const char* at);
  // Appends in, from i on, converted through the table of pairs for as long
  // as it is ASCII or pairs that convert; returns where it stopped. A
  // listing repeats a few thousand characters, so looking each up once
  // beats the codec. Each pair converts alone as it does in a run, since
  // the terminals' character sets have no shift states.
  std::size_t convert_known(std::string_view in, std::size_t i,
                            std::string& out);
  // in, typed in UTF-8, converted through the table of characters into
  // out; false when it holds a character the table cannot convert, and
  // strict then asks the codec. A clerk types the same few characters
  // again and again.
  bool strict_known(std::string_view in, std::string& out);

  std::unique_ptr<codec> cd_;
  // Tables of what is known, all unknown at first. They come from calloc,
  // so only the pages in use are ever touched.
  using table = std::unique_ptr<known[], void (*)(void*)>;
  static table unknown_table(std::size_t n);
  // GBK pairs by their two bytes, lead byte first: any two bytes have an
  // entry, so a lookup needs no range check.
  table pairs_{nullptr, std::free};
  table chars_{nullptr, std::free};  // UTF-8 characters by code point
  bool ascii_same_ = false;          // ASCII converts to itself
  bool from_utf8_ = false;
};

}  // namespace emp

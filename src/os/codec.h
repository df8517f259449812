// One direction of conversion between two character sets, done by the
// platform: iconv on POSIX (os/posix/codec.cc), the Win32 code-page
// functions on Windows (os/win32/codec.cc). The program's own converter
// (console/charset.h) builds on this one step.
#pragma once

#include <cstddef>
#include <memory>

namespace emp {

class codec {
 public:
  // Character sets by the names iconv gives them ("GBK", "UTF-8", ...);
  // nullptr when the platform has no such conversion.
  static std::unique_ptr<codec> open(const char* to, const char* from);
  ~codec();
  codec(const codec&) = delete;
  codec& operator=(const codec&) = delete;

  enum class reason {
    done,        // all of the input converted
    invalid,     // at a sequence that is invalid or has no counterpart
    incomplete,  // at a sequence cut off by the end of the input
    full,        // no room left in the output
  };
  struct step {
    reason why;
    bool inexact;  // some character was only approximated
  };
  // Converts from in to out as far as it can, moving both on past what it
  // converted; in then points at the sequence it stopped at.
  step convert(const char*& in, std::size_t& in_left, char*& out,
               std::size_t& out_left);
  // Back to the initial state, before a text of its own.
  void reset();

 private:
  explicit codec(void* state) : state_(state) {}
  void* state_;  // the platform's own (an iconv_t, a pair of code pages)
};

}  // namespace emp

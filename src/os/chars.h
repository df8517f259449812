// What a byte of a text is, for the few questions every layer asks: is
// it a control character, and how long is the UTF-8 sequence it leads. It
// sits at the bottom, in the os layer, because the platform's terminal
// code asks them too and every layer above may include it; it names no
// system call.
#pragma once

#include <cstddef>
#include <string>

namespace emp {

// A control character, U+0000-U+001F or U+007F: one that would move or
// hide what a screen shows.
constexpr bool is_control(char c) {
  return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
}

// Each control character of s as "?": a stored text shown on a screen
// can then neither move nor hide what it shows.
inline void show_controls(std::string& s) {
  for (char& c : s)
    if (is_control(c)) c = '?';
}
// The same for a record's text field of n bytes, which ends at its first
// zero byte.
inline void show_controls(char* field, std::size_t n) {
  for (std::size_t i = 0; i < n && field[i] != '\0'; ++i)
    if (is_control(field[i])) field[i] = '?';
}

// The length of the UTF-8 sequence that lead starts: 2, 3 or 4 for a byte
// that can lead one, 1 for anything else (ASCII, a trailing byte, a byte
// that never occurs in UTF-8), so that a walk over bad bytes takes them
// one at a time.
constexpr std::size_t utf8_length(unsigned char lead) {
  if (lead >= 0xF0) return lead <= 0xF4 ? 4 : 1;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC2) return 2;
  return 1;
}

}  // namespace emp

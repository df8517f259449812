// The keys the line editor knows, and the filter that keeps every other
// escape sequence out of the line: a key the editor has no binding for
// (Insert, Page Up, a function key) would otherwise type the tail of its
// sequence into the answer.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace emp::term {

// A key sequence, as the editor's bind takes it, and the editor's
// function for it ("emp-nothing": none at all).
struct key_binding {
  const wchar_t* keys;
  const wchar_t* function;
};
// Every escape sequence that reaches the editor, in its xterm, VT and
// Linux-console forms, and Ctrl-R, whose history search is off.
const std::vector<key_binding>& key_bindings();

// Holds the characters of an escape sequence as they are read, then
// gives the whole sequence to the editor if it is one of key_bindings,
// or drops it.
class key_filter {
 public:
  // Whether c is held (part of a sequence, given later or dropped);
  // false when c goes to the editor as it is.
  bool take(wchar_t c);
  // Whether a whole known sequence waits, and its next character.
  bool ready() const { return out_at_ < out_.size(); }
  wchar_t next() { return out_[out_at_++]; }

 private:
  // Whether seq_ is a whole sequence, however malformed.
  bool complete() const;

  std::wstring seq_;
  std::wstring out_;
  std::size_t out_at_ = 0;
};

}  // namespace emp::term

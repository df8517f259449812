// What any dialogue may do to emp.txt, checked from the file format alone:
// the file afterwards is the file before, with at most the changes that
// typed tokens could have asked for. Shared by the input tables and the
// fuzz target, so it depends on nothing but the standard library, iconv and
// the tests' record encoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace emp_test {

// The tokens of an input, as the program takes them apart: runs of bytes
// between white space. With utf8, or after a UTF-8 byte-order mark at the
// start, they are converted to GBK, as such input is; a token that does not
// convert is left out.
struct typed {
  std::set<std::string> keys;      // every token, as GBK
  std::set<std::string> texts;     // the same, each up to a zero byte in it
  std::set<std::int32_t> numbers;  // the tokens that are 32-bit numbers
  std::size_t count = 0;           // how many tokens there were
};
typed tokens_of(std::string_view input, bool utf8);

// Empty when after can come from before through dialogues that typed t;
// otherwise what is wrong. Allowed: every record of before kept byte for
// byte and in order, except those deleted (the name was typed, or the
// number: replaced, then deleted) or replaced by a typed record (the number
// was typed); typed records appended at the end; a trailing partial record
// of before kept or dropped. A typed record is one whose texts (each up to
// a zero byte) and five items are tokens of t, whose bytes after each
// text's zero byte are zeros and whose total and sum3 are derived; each
// takes at least seven tokens.
std::string check_changes(std::string_view before, std::string_view after,
                          const typed& t);

}  // namespace emp_test

// The terminal: output of GBK text, whitespace-delimited tokens from
// standard input, and the conversion between GBK and the terminal's
// character set at that edge. The rest of the program only ever sees GBK.
//
// Output gathers in GBK and is converted as it is written out, which
// happens before every read of standard input, so that a prompt is on the
// screen before the program waits for its answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "console/charset.h"
#include "console/format.h"
#include "console/pager.h"
#include "console/row.h"
#include "os/chars.h"

namespace emp {

// Thrown when standard input ends where an answer was expected.
struct end_of_input {};
// Thrown when a signal that ends the program (Ctrl-C, a closed window)
// arrives while it waits for input or while a batch is typed (a read then
// returns term::read_interrupted). The callers unwind and keep what is
// whole; the session then ends the program as the signal would have
// (term::end_by_interrupt).
struct ending_signal {};

class console {
 public:
  // codeset is the terminal's character set, or nullopt when GBK bytes
  // pass unconverted. They pass unconverted too when the platform cannot
  // convert between GBK and codeset.
  console(int in_fd, int out_fd, std::optional<std::string> codeset);

  void put(std::string_view gbk);
  void putf(std::string_view fmt, std::initializer_list<arg> args);
  // reserve returns room for n more bytes of output; wrote then takes the
  // bytes from there up to end. Inline, as they run for every row of a
  // listing.
  char* reserve(std::size_t n) {
    if (out_.size() - out_len_ < n) grow(n);
    return out_.data() + out_len_;
  }
  void wrote(char* end) {
    out_len_ = static_cast<std::size_t>(end - out_.data());
    if (out_len_ >= out_limit) flush();
  }
  // Converts and writes out what is buffered. Output that cannot be
  // written (a closed pipe) is dropped, and the dialogue goes on. A
  // character cut off at the end waits for the rest of it, unless last:
  // then it is shown as a replacement.
  void flush(bool last = false);
  // Writes out what is buffered, then gbk straight away, without growing
  // the buffer: the last words when memory has run out.
  void put_last(std::string_view gbk);

  enum class text_error { none, too_long, unconvertible, control };
  struct typed_text {
    std::string gbk;
    text_error error = text_error::none;
  };
  // The next token as GBK text. error says why it cannot be used: longer
  // than max bytes, not convertible to GBK (invalid bytes, a character GBK
  // lacks, a zero byte), or holding a control character, which would move
  // or hide what a screen shows. Throws end_of_input.
  typed_text read_text(std::size_t max);
  // The next token as a 32-bit decimal number with an optional sign, or
  // nullopt when it is anything else. The token is used up either way.
  // Throws end_of_input.
  std::optional<std::int32_t> read_int();
  // Throws away the rest of the line the last token was on, its newline
  // included, so that what follows a refused answer is not taken for the
  // next answers: the clerk types the whole line again.
  void drop_line();

  // A listing at a terminal pauses after each screenful (console/pager.h),
  // with more_prompt, until Enter or Space: start_listing before its first
  // line, listing_goes_on after each row, false once the clerk ended the
  // listing with q. Elsewhere, and where it fits, it runs whole.
  void start_listing();
  bool listing_goes_on();
  // Throws away the lines typed or pasted at the line editor's terminal
  // and not yet read, so that they cannot answer the next question: how
  // many. Through a pipe nothing is dropped.
  std::size_t drop_typed_ahead();

  bool converting() const { return out_conv_ != nullptr; }
  // Whether the output goes to a screen, where a stored text's control
  // characters are shown as "?" (show_controls); elsewhere it passes as it
  // is, byte for byte.
  bool on_screen() const { return on_screen_; }
  // Whether some output could not be written.
  bool broken() const { return out_broken_; }

 private:
  // The next token as typed, cut to token_cap bytes; truncated says
  // whether it was cut. It stays valid until the next read.
  std::string_view raw_token(bool& truncated);
  bool fill();
  // Writes out the output up to its last newline and returns the rest, in
  // the terminal's character set: the prompt the line editor shows.
  std::string flush_but_prompt();
  void grow(std::size_t n);
  // Converts out_ into conv_buf_, except for a character cut off at its
  // end, which carry_ keeps for the next output unless last.
  void convert_out(bool last);

  // Output is written out when this much has gathered.
  static constexpr std::size_t out_limit = 1 << 16;

  int in_fd_;
  int out_fd_;
  std::string out_;  // output, in its first out_len_ bytes
  std::size_t out_len_ = 0;
  std::string line_;      // a formatted line on its way to out_
  std::string carry_;     // a GBK sequence cut off at the end of the last flush
  std::string conv_buf_;  // out_ converted, on its way to the terminal
  std::string replacement_ = "?";
  std::unique_ptr<converter> out_conv_;  // GBK to the terminal
  std::unique_ptr<converter> in_conv_;   // the terminal to GBK
  std::unique_ptr<converter> in_check_;  // converts typed GBK to check it
  bool checks_gbk_ = false;   // typed text is GBK, checked through in_check_
  bool edits_ = false;        // lines are read through the line editor
  bool from_utf8_ = false;    // in_conv_ reads UTF-8
  bool read_before_ = false;  // some input has come
  // What the line editor showed before the last line read: the question
  // on its own line, if any, and the prompt. An empty line shows them
  // again.
  std::string asked_line_, asked_prompt_;
  bool flushed_ = false;  // output was written since the last line read
  // The listing's pauses: whether it pauses, and where.
  bool paging_ = false;
  pager pager_;
  // Reads the input as UTF-8 from now on, converted to GBK.
  void read_utf8();
  std::string in_;
  std::string tok_;  // a token that ran on past what had been read
  std::size_t in_at_ = 0;
  bool in_ended_ = false;
  bool out_broken_ = false;
  bool on_screen_ = false;
};

// The program's console, made by start_console.
console& con();
void start_console(int in_fd, int out_fd, std::optional<std::string> codeset);

// digits as a 32-bit decimal number with an optional sign, or nullopt
// when it is anything else: the rule every typed or imported wage is read
// by. Inline, as an import reads five for every row.
inline std::optional<std::int32_t> parse_int(std::string_view digits) {
  bool minus = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    minus = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  std::int64_t v = 0;
  for (char c : digits) {
    // One comparison for both ends: a byte below '0' wraps round to a
    // large unsigned number.
    unsigned d = static_cast<unsigned char>(c) - unsigned{'0'};
    if (d > 9) return std::nullopt;
    v = v * 10 + d;
    if (v > std::int64_t{1} << 31) return std::nullopt;
  }
  if (minus) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

// A message on standard error, in the same character set, written at once
// (after what standard output holds, so the two keep their order at a
// terminal). The console for it is made on the first message.
void put_error(std::string_view fmt, std::initializer_list<arg> args = {});
// Text in the character set codeset (nullopt: GBK) as GBK on one line,
// for a message: what GBK lacks, or a control character, becomes "?".
std::string one_line_gbk(std::string_view s,
                         const std::optional<std::string>& codeset);
// A file name from the command line as one_line_gbk makes it: arguments
// come in the terminal's character set, on Windows in UTF-8.
std::string path_text(std::string_view path);

// Shorthands for con().put and con().putf.
inline void put(std::string_view gbk) { con().put(gbk); }
inline void putf(std::string_view fmt, std::initializer_list<arg> args) {
  con().putf(fmt, args);
}
// A row of a listing, in the row format f, on console c (a listing looks
// the console up once, not for every row).
template <const row_format& f, class... A>
void put_row_on(console& c, const A&... args) {
  c.wrote(write_row<f>(c.reserve(row_most<f>(args...)), args...));
}
template <const row_format& f, class... A>
void put_row(const A&... args) {
  put_row_on<f>(con(), args...);
}

}  // namespace emp

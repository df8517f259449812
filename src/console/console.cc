#include "console/console.h"

#include <algorithm>
#include <array>
#include <new>

#include "os/terminal.h"

namespace emp {
namespace {

constexpr std::size_t in_block = 1 << 16;
// Tokens longer than this are read to their end but kept only this long:
// they are refused anyway, and memory stays bounded whatever is piped in.
constexpr std::size_t token_cap = 4096;

// Space, \t, \n, \v, \f or \r, looked up: every byte of input is tested.
constexpr auto blanks = [] {
  std::array<bool, 256> a{};
  for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) a[c] = true;
  return a;
}();

bool blank(char c) { return blanks[static_cast<unsigned char>(c)]; }

std::unique_ptr<console> the_console;
std::unique_ptr<console> the_errors;  // standard error, made on first use
std::optional<std::string> the_codeset;

// Output that cannot be written once is dropped from then on.
void write_all(int fd, const char* p, std::size_t n, bool& broken) {
  if (!broken && !term::write_all(fd, p, n)) broken = true;
}

}  // namespace

console::console(int in_fd, int out_fd, std::optional<std::string> codeset)
    : in_fd_(in_fd), out_fd_(out_fd) {
  edits_ = term::edits_lines(in_fd, codeset);
  on_screen_ = out_fd == term::standard_output && term::at_terminal();
  // Where GBK bytes pass unconverted (GB18030 is a superset of GBK),
  // typed text need only be checked to be GBK.
  checks_gbk_ = true;
  if (!codeset || *codeset == "GB18030") return;
  auto out = converter::make(codeset->c_str(), "GBK");
  auto in = converter::make("GBK", codeset->c_str());
  if (!out || !in) return;
  checks_gbk_ = false;
  // The replacement character U+FFFD in the terminal's character set, if
  // it has one. Its UTF-8 bytes are written here, which spares the
  // start-up a converter of its own.
  if (*codeset == "UTF-8") {
    replacement_ = "\xEF\xBF\xBD";
  } else if (auto probe = converter::make(codeset->c_str(), "UTF-8")) {
    if (auto r = probe->strict("\xEF\xBF\xBD")) replacement_ = *r;
  }
  out_conv_ = std::make_unique<converter>(std::move(*out));
  in_conv_ = std::make_unique<converter>(std::move(*in));
  from_utf8_ = *codeset == "UTF-8";
}

void console::put(std::string_view gbk) {
  wrote(put_bytes(reserve(gbk.size()), gbk));
}

void console::putf(std::string_view fmt, std::initializer_list<arg> args) {
  line_.clear();
  format(line_, fmt, args);
  put(line_);
}

namespace {

// The size an output buffer of had bytes grows to when it needs need:
// twice had, from 4 KiB (a dialogue without a listing writes a few
// kilobytes) up to limit, or need if that is more. It never shrinks.
std::size_t grown(std::size_t had, std::size_t need, std::size_t limit) {
  std::size_t next = std::min(std::max<std::size_t>(2 * had, 1 << 12), limit);
  return std::max(need, next);
}

}  // namespace

void console::grow(std::size_t n) {
  out_.resize(grown(out_.size(), out_len_ + n, 2 * out_limit));
}

void console::convert_out(bool last) {
  std::string_view in(out_.data(), out_len_);
  if (!carry_.empty()) {
    carry_.append(in);
    in = carry_;
  }
  conv_buf_.clear();
  std::size_t left = out_conv_->lenient(in, conv_buf_, last, replacement_);
  if (in.data() == carry_.data())
    carry_.erase(0, carry_.size() - left);
  else
    carry_.assign(in.substr(in.size() - left));
  out_len_ = 0;
}

void console::flush(bool last) {
  if (out_len_ > 0) flushed_ = true;
  if (out_conv_) {
    convert_out(last);
    write_all(out_fd_, conv_buf_.data(), conv_buf_.size(), out_broken_);
  } else {
    write_all(out_fd_, out_.data(), out_len_, out_broken_);
  }
  out_len_ = 0;
}

void console::put_last(std::string_view gbk) {
  try {
    flush();
    std::string shown;
    if (out_conv_)
      out_conv_->lenient(gbk, shown, true, replacement_);
    else
      shown = gbk;
    write_all(out_fd_, shown.data(), shown.size(), out_broken_);
  } catch (const std::bad_alloc&) {
    // Not even that much memory: the bytes as they are.
    write_all(out_fd_, gbk.data(), gbk.size(), out_broken_);
  }
}

std::string console::flush_but_prompt() {
  std::string_view all(out_.data(), out_len_);
  if (out_conv_) {
    convert_out(true);
    all = conv_buf_;
  }
  std::size_t cut = all.rfind('\n');
  cut = cut == std::string_view::npos ? 0 : cut + 1;
  if (all.empty() && !flushed_) {
    // Nothing asked since the last line, which was empty: the same
    // question again.
    write_all(out_fd_, asked_line_.data(), asked_line_.size(), out_broken_);
    return asked_prompt_;
  }
  write_all(out_fd_, all.data(), cut, out_broken_);
  std::string prompt(all.substr(cut));
  asked_prompt_ = prompt;
  asked_line_.clear();
  if (prompt.empty() && cut > 0) {
    std::size_t before = cut >= 2 ? all.rfind('\n', cut - 2) : all.npos;
    std::size_t start = before == all.npos ? 0 : before + 1;
    asked_line_ = all.substr(start, cut - start);
  }
  out_len_ = 0;
  return prompt;
}

std::size_t console::drop_typed_ahead() {
  return edits_ ? term::drop_typed_ahead() : 0;
}

// The pause line: 24 columns, blanked out again as the listing goes on.
constexpr std::string_view more_prompt = "--更多-- 回车继续，q结束";

void console::start_listing() {
  paging_ = false;
  if (in_fd_ != term::standard_input) return;
  auto w = term::window();
  if (!w || w->rows < 3) return;
  paging_ = true;
  pager_.start(w->rows, w->cols, out_len_);
}

bool console::listing_goes_on() {
  if (!paging_) return true;
  if (!pager_.full(std::string_view(out_.data(), out_len_))) return true;
  put(more_prompt);
  flush();
  std::int64_t key;
  do {
    key = term::read_key();
    if (key == term::read_interrupted) throw ending_signal{};
  } while (key != ' ' && key != '\n' && key != 'q' && key != 'Q' && key >= 0);
  std::string erase = "\r" + std::string(more_prompt.size(), ' ') + "\r";
  write_all(out_fd_, erase.data(), erase.size(), out_broken_);
  pager_.restart(out_len_);
  if (key == 'q' || key == 'Q' || key < 0) {
    paging_ = false;
    return false;
  }
  return true;
}

bool console::fill() {
  if (in_ended_) return false;
  in_.erase(0, in_at_);
  in_at_ = 0;
  std::int64_t r;
  if (edits_) {
    std::string prompt = flush_but_prompt();
    flushed_ = false;
    r = term::read_line(prompt, in_);
  } else {
    flush();
    std::size_t had = in_.size();
    in_.resize(had + in_block);
    r = term::read_some(in_fd_, in_.data() + had, in_block);
    in_.resize(had + static_cast<std::size_t>(r > 0 ? r : 0));
  }
  if (r == term::read_interrupted) throw ending_signal{};
  if (r <= 0) in_ended_ = true;
  if (!read_before_ && r > 0) {
    read_before_ = true;
    // A UTF-8 byte-order mark at the very start (Notepad and PowerShell
    // write one) says the input is UTF-8, whatever the terminal's.
    if (!edits_ && in_.starts_with("\xEF\xBB\xBF")) {
      in_.erase(0, 3);
      read_utf8();
    }
  }
  return r > 0;
}

void console::read_utf8() {
  if (in_conv_ && from_utf8_) return;
  if (auto in = converter::make("GBK", "UTF-8")) {
    in_conv_ = std::make_unique<converter>(std::move(*in));
    from_utf8_ = true;
    checks_gbk_ = false;
  }
}

void console::drop_line() {
  for (;;) {
    std::size_t nl = in_.find('\n', in_at_);
    if (nl != std::string::npos) {
      in_at_ = nl + 1;
      return;
    }
    in_at_ = in_.size();
    if (!fill()) return;
  }
}

std::string_view console::raw_token(bool& truncated) {
  truncated = false;
  // A signal held back while a batch was typed ends the dialogue before the
  // next answer is read, even one already typed ahead.
  if (term::interrupt_pending()) throw ending_signal{};
  for (;;) {
    while (in_at_ < in_.size() && blank(in_[in_at_])) ++in_at_;
    if (in_at_ < in_.size()) break;
    if (!fill()) throw end_of_input{};
  }
  std::size_t end = in_at_;
  while (end < in_.size() && !blank(in_[end])) ++end;
  if (end < in_.size()) {
    // The usual case: the token ends within what has been read.
    std::string_view tok(in_.data() + in_at_,
                         std::min(end - in_at_, token_cap));
    truncated = end - in_at_ > token_cap;
    in_at_ = end;
    return tok;
  }
  tok_.clear();
  for (;;) {
    std::size_t room = token_cap - std::min(token_cap, tok_.size());
    std::size_t take = std::min(room, end - in_at_);
    tok_.append(in_, in_at_, take);
    if (end - in_at_ > take) truncated = true;
    in_at_ = end;
    if (end < in_.size() || !fill()) return tok_;
    end = in_at_;
    while (end < in_.size() && !blank(in_[end])) ++end;
  }
}

console::typed_text console::read_text(std::size_t max) {
  bool truncated;
  std::string raw(raw_token(truncated));
  typed_text t;
  // A zero byte would end the stored text early, and no character set
  // here has it inside a word.
  if (raw.find('\0') != std::string::npos) {
    t.error = text_error::unconvertible;
    return t;
  }
  if (std::any_of(raw.begin(), raw.end(), is_control)) {
    t.error = text_error::control;
    return t;
  }
  converter* c = in_conv_.get();
  if (!c && checks_gbk_ && !std::all_of(raw.begin(), raw.end(), [](char b) {
        return static_cast<unsigned char>(b) < 0x80;
      })) {
    // Made when first needed: most runs type no Chinese at all.
    if (!in_check_)
      if (auto check = converter::make("UTF-8", "GBK"))
        in_check_ = std::make_unique<converter>(std::move(*check));
    c = in_check_.get();
  }
  if (c) {
    // A cut token may end inside a character: it is cut after the last
    // whole one, so that a key is echoed in whole characters.
    std::size_t whole = raw.size();
    auto gbk = c->strict(raw, truncated ? &whole : nullptr);
    if (!gbk) {
      // For a field a cut token is too long, whatever it holds.
      if (!(truncated && max < token_cap)) {
        t.error = text_error::unconvertible;
        return t;
      }
    } else if (in_conv_) {
      raw = std::move(*gbk);
    } else {
      raw.resize(whole);
    }
  }
  // A cut token is too long for any field; a key of any length is kept
  // cut, since it can match nothing either way.
  if (raw.size() > max || (truncated && max < token_cap)) {
    t.error = text_error::too_long;
    return t;
  }
  t.gbk = std::move(raw);
  return t;
}

std::optional<std::int32_t> console::read_int() {
  bool truncated;
  std::string_view digits = raw_token(truncated);
  if (truncated) return std::nullopt;
  return parse_int(digits);
}

console& con() { return *the_console; }

void start_console(int in_fd, int out_fd, std::optional<std::string> codeset) {
  the_console = std::make_unique<console>(in_fd, out_fd, codeset);
  the_errors.reset();
  the_codeset = std::move(codeset);
}

void put_error(std::string_view fmt, std::initializer_list<arg> args) {
  if (!the_errors)
    the_errors = std::make_unique<console>(term::standard_input,
                                           term::standard_error, the_codeset);
  the_console->flush();
  the_errors->putf(fmt, args);
  the_errors->flush(true);
}

std::string one_line_gbk(std::string_view s,
                         const std::optional<std::string>& codeset) {
  std::string gbk;
  auto to_gbk =
      codeset ? converter::make("GBK", codeset->c_str()) : std::nullopt;
  if (to_gbk && *codeset == "UTF-8") {
    // A character GBK lacks is one "?", however many bytes it takes.
    for (std::size_t i = 0, n; i < s.size(); i += n) {
      n = std::min(utf8_length(static_cast<unsigned char>(s[i])), s.size() - i);
      auto c = to_gbk->strict(s.substr(i, n));
      gbk += c ? *c : "?";
    }
  } else if (to_gbk) {
    to_gbk->lenient(s, gbk, true, "?");
  } else {
    gbk = s;
  }
  show_controls(gbk);
  return gbk;
}

std::string path_text(std::string_view path) {
  return one_line_gbk(path, term::is_windows
                                ? std::optional<std::string>("UTF-8")
                                : the_codeset);
}

}  // namespace emp

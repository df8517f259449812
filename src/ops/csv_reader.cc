#include "ops/csv_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace emp {
namespace {

constexpr std::size_t block = 1 << 16;

// What a byte is outside quotes, looked up: every byte of the file is.
enum kind : unsigned char { plain, comma, quote, cr, lf };
constexpr auto kinds = [] {
  std::array<kind, 256> a{};
  a[','] = comma;
  a['"'] = quote;
  a['\r'] = cr;
  a['\n'] = lf;
  return a;
}();

kind kind_of(char c) { return kinds[static_cast<unsigned char>(c)]; }

// The bytes of w equal to c, each marked by its top bit: exact, with no
// carry from one byte into the next, so that every mark can be used.
std::uint64_t bytes_of(std::uint64_t w, char c) {
  constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7F;
  std::uint64_t x = w ^ (0x0101010101010101 * static_cast<unsigned char>(c));
  return ~(((x & low7) + low7) | x | low7);
}

// A word's first byte in memory is its lowest, as on every target the
// program is built for (store/record.h refuses others), so a mark's
// trailing zeros say where in the row it stands.
static_assert(std::endian::native == std::endian::little);

}  // namespace

csv_reader::csv_reader(source in, std::string_view skip)
    : in_(std::move(in)), skip_(skip) {}

bool csv_reader::fill() {
  if (buf_.empty()) buf_.resize(block);
  at_ = end_ = 0;
  // At the start, enough for the bytes to skip, however the input comes.
  while (!ended_ && (end_ == 0 || (!started_ && end_ < skip_.size()))) {
    long got = in_(buf_.data() + end_, buf_.size() - end_);
    if (got < 0) failed_ = true;
    if (got <= 0)
      ended_ = true;
    else
      end_ += static_cast<std::size_t>(got);
  }
  if (!started_) {
    started_ = true;
    if (!skip_.empty() &&
        std::string_view(buf_.data(), end_).starts_with(skip_)) {
      at_ = skip_.size();
      skipped_ = true;
    }
    if (at_ == end_ && !ended_) return fill();
  }
  return at_ < end_;
}

void csv_reader::take(row& r, const char* p, const char* end) {
  auto n = static_cast<std::size_t>(end - p);
  std::size_t room = field_most - std::min(field_most, field_len_);
  if (n > room && r.error == fault::none) r.error = fault::too_long;
  if (r.count < fields_kept) r.fields[r.count].append(p, std::min(n, room));
  field_len_ += n;
  any_byte_ |= n != 0;
}

void csv_reader::end_field(row& r) {
  ++r.count;
  field_len_ = 0;
}

bool csv_reader::next_plain(row& r) {
  const char* p = buf_.data() + at_;
  const char* end = buf_.data() + end_;
  auto lf = static_cast<const char*>(
      std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
  if (!lf) return false;
  // A CR before the LF ends the line with it. A CR anywhere else, which
  // ends a line of its own, and a quote are left to next.
  const char* stop = lf > p && lf[-1] == '\r' ? lf - 1 : lf;
  std::size_t count = 0;
  const char* f = p;  // where the field being read starts
  auto end_at = [&](const char* c) {
    if (count < fields_kept)
      r.views[count] = {f, static_cast<std::size_t>(c - f)};
    ++count;
    f = c + 1;
  };
  const char* c = p;
  // The commas eight bytes at a time: a row of an export is some fifty
  // bytes and nine fields, which a byte at a time was most of the reading.
  // The quotes and CRs are looked for in the same words.
  std::uint64_t others = 0;
  for (; stop - c >= 8; c += 8) {
    std::uint64_t w;
    std::memcpy(&w, c, 8);
    others |= bytes_of(w, '"') | bytes_of(w, '\r');
    for (std::uint64_t commas = bytes_of(w, ','); commas != 0;
         commas &= commas - 1)
      end_at(c + std::countr_zero(commas) / 8);
  }
  if (others != 0) return false;
  for (; c != stop; ++c) {
    if (*c == ',') end_at(c);
    if (*c == '"' || *c == '\r') return false;
  }
  end_at(stop);
  r.count = count;
  r.error = fault::none;
  r.blank = stop == p;
  r.empty_cells = static_cast<std::size_t>(stop - p) + 1 == count;
  r.line = line_++;
  at_ = static_cast<std::size_t>(lf + 1 - buf_.data());
  return true;
}

bool csv_reader::next(row& r) {
  if (at_ != end_ && next_plain(r)) return true;
  for (auto& f : r.fields) f.clear();
  r.count = 0;
  r.error = fault::none;
  r.blank = false;
  r.line = line_;
  field_len_ = 0;
  any_byte_ = false;

  enum class state { start, unquoted, quoted, quote_in_quoted, after_quoted };
  state st = state::start;
  bool cr_before = false;  // a CR outside quotes, which a LF may follow
  bool quoted_any = false;
  bool read_any = false;
  auto stray = [&] {
    if (r.error == fault::none) r.error = fault::stray_quote;
  };
  auto end_row = [&] {
    r.blank = r.count == 0 && field_len_ == 0 && !quoted_any;
    r.empty_cells = !any_byte_;
    end_field(r);
    for (std::size_t i = 0; i < std::min(r.count, fields_kept); ++i)
      r.views[i] = r.fields[i];
  };
  for (;;) {
    if (at_ == end_ && !fill()) break;
    read_any = true;
    const char* p = buf_.data() + at_;
    const char* end = buf_.data() + end_;
    if (cr_before) {
      // A CR ends the line, with the LF after it if there is one.
      if (*p == '\n') ++at_;
      ++line_;
      end_row();
      return true;
    }
    switch (st) {
      case state::start:
      case state::unquoted: {
        const char* q = p;
        while (q != end && kind_of(*q) == plain) ++q;
        if (q != p) {
          take(r, p, q);
          st = state::unquoted;
        }
        at_ += static_cast<std::size_t>(q - p);
        if (q == end) break;
        ++at_;
        switch (kind_of(*q)) {
          case comma:
            end_field(r);
            st = state::start;
            break;
          case quote:
            if (st == state::start) {
              st = state::quoted;
              quoted_any = true;
            } else {
              stray();
              take(r, q, q + 1);
            }
            break;
          case cr: cr_before = true; break;
          case lf:
            ++line_;
            end_row();
            return true;
          case plain: break;
        }
        break;
      }
      case state::quoted: {
        auto q = static_cast<const char*>(
            std::memchr(p, '"', static_cast<std::size_t>(end - p)));
        if (!q) q = end;
        line_ += std::count(p, q, '\n');
        take(r, p, q);
        at_ += static_cast<std::size_t>(q - p);
        if (q != end) {
          ++at_;
          st = state::quote_in_quoted;
        }
        break;
      }
      case state::quote_in_quoted:
        // A doubled quote is one quote; anything else follows the field.
        if (*p == '"') {
          take(r, p, p + 1);
          ++at_;
          st = state::quoted;
        } else {
          st = state::after_quoted;
        }
        break;
      case state::after_quoted:
        ++at_;
        switch (kind_of(*p)) {
          case comma:
            end_field(r);
            st = state::start;
            break;
          case cr: cr_before = true; break;
          case lf:
            ++line_;
            end_row();
            return true;
          case plain:
          case quote:
            stray();
            take(r, p, p + 1);
            st = state::unquoted;
            break;
        }
        break;
    }
  }
  // The end of the input ends the last row, also without a line end; a CR
  // just before it is taken for one.
  if (!read_any) return false;
  if (cr_before) ++line_;
  if (st == state::quoted) r.error = fault::open_quote;
  end_row();
  return true;
}

}  // namespace emp

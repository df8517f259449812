#include "os/posix/keys.h"

#include <algorithm>

namespace emp::term {
namespace {

constexpr wchar_t esc = L'\x1b';

// Longer than any key sends: dropped.
constexpr std::size_t longest = 16;

}  // namespace

const std::vector<key_binding>& key_bindings() {
  static const std::vector<key_binding> all = {
      {L"\x1b[A", L"ed-prev-history"},
      {L"\x1bOA", L"ed-prev-history"},
      {L"\x1b[B", L"ed-next-history"},
      {L"\x1bOB", L"ed-next-history"},
      {L"\x1b[C", L"ed-next-char"},
      {L"\x1bOC", L"ed-next-char"},
      {L"\x1b[D", L"ed-prev-char"},
      {L"\x1bOD", L"ed-prev-char"},
      {L"\x1b[H", L"ed-move-to-beg"},
      {L"\x1bOH", L"ed-move-to-beg"},
      {L"\x1b[1~", L"ed-move-to-beg"},
      {L"\x1b[7~", L"ed-move-to-beg"},
      {L"\x1b[F", L"ed-move-to-end"},
      {L"\x1bOF", L"ed-move-to-end"},
      {L"\x1b[4~", L"ed-move-to-end"},
      {L"\x1b[8~", L"ed-move-to-end"},
      {L"\x1b[3~", L"ed-delete-next-char"},
      {L"\x1b[1;5D", L"ed-prev-word"},
      {L"\x1b[5D", L"ed-prev-word"},
      {L"\x1bO5D", L"ed-prev-word"},
      {L"\x1bOd", L"ed-prev-word"},
      {L"\x1b[1;5C", L"em-next-word"},
      {L"\x1b[5C", L"em-next-word"},
      {L"\x1bO5C", L"em-next-word"},
      {L"\x1bOc", L"em-next-word"},
      {L"\x1b"
       L"b",
       L"ed-prev-word"},
      {L"\x1b"
       L"B",
       L"ed-prev-word"},
      {L"\x1b"
       L"f",
       L"em-next-word"},
      {L"\x1b"
       L"F",
       L"em-next-word"},
      // The history search would leave another line than the one shown.
      {L"^R", L"emp-nothing"},
  };
  return all;
}

bool key_filter::complete() const {
  std::size_t n = seq_.size();
  if (n >= longest) return true;
  if (n < 2) return false;
  wchar_t kind = seq_[1];
  if (kind != L'[' && kind != L'O') return true;  // Alt and a key
  // The Linux console's F1 to F5 are ESC [ [ and a letter.
  if (kind == L'[' && n == 3 && seq_[2] == L'[') return false;
  if (n == 2) return false;
  wchar_t c = seq_[n - 1];
  // Parameters and intermediates, then one final character.
  return !(c >= 0x20 && c <= 0x3F) || (n == 4 && seq_[2] == L'[');
}

bool key_filter::take(wchar_t c) {
  if (seq_.empty()) {
    if (c != esc) return false;
    seq_.push_back(c);
    return true;
  }
  // Another escape starts the sequence again; a control key (Enter
  // above all) ends it and goes to the editor.
  if (c == esc) {
    seq_.assign(1, esc);
    return true;
  }
  if (c < 0x20 || c == 0x7F) {
    seq_.clear();
    return false;
  }
  seq_.push_back(c);
  if (!complete()) return true;
  const auto& all = key_bindings();
  if (std::any_of(all.begin(), all.end(),
                  [&](const key_binding& b) { return seq_ == b.keys; })) {
    out_ = seq_;
    out_at_ = 0;
  }
  seq_.clear();
  return true;
}

}  // namespace emp::term

#include "console/pager.h"

namespace emp {

void pager::start(int rows, int cols, std::size_t mark) {
  rows_ = rows;
  cols_ = cols;
  restart(mark);
}

void pager::restart(std::size_t mark) {
  lines_ = 0;
  mark_ = mark;
}

bool pager::full(std::string_view out) {
  // A flush on the way emptied the buffer: its lines are counted from
  // what is left.
  if (mark_ > out.size()) mark_ = 0;
  const auto cols = static_cast<std::size_t>(cols_);
  std::size_t line_start = mark_;
  for (std::size_t i = mark_; i < out.size(); ++i) {
    if (out[i] != '\n') continue;
    std::size_t width = i - line_start;
    lines_ += width == 0 ? 1 : static_cast<int>((width + cols - 1) / cols);
    line_start = i + 1;
  }
  mark_ = line_start;
  return lines_ >= rows_ - 2;
}

}  // namespace emp

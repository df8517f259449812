// Where a listing at a terminal pauses: the screen lines its output has
// filled since the last pause, counted in the console's output buffer as
// it grows. Its own unit because the count is arithmetic on bytes and a
// window's size, apart from the buffer and the pause's key.
#pragma once

#include <cstddef>
#include <string_view>

namespace emp {

class pager {
 public:
  // Counts for a window of rows and cols, from offset mark of the output
  // on.
  void start(int rows, int cols, std::size_t mark);
  // Counts the lines of out, the output buffer, since the last call; true
  // once the screen holds no more than the pause line and one more row of
  // two lines. A line wider than the window wraps, and widths count GBK
  // bytes.
  bool full(std::string_view out);
  // Counts afresh after a pause, from offset mark.
  void restart(std::size_t mark);

 private:
  int rows_ = 0, cols_ = 0;
  int lines_ = 0;         // screen lines shown since the last pause
  std::size_t mark_ = 0;  // how far the output has been counted
};

}  // namespace emp

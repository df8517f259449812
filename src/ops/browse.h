// The listing of browse, which deletion shows its candidates with too.
#pragma once

#include <string_view>

namespace emp {

// The list header, without its newline.
extern const std::string_view h1;

}  // namespace emp

// Texts of browse's listing that delete prints too, around its candidates.
#pragma once

#include <string_view>

namespace emp {

// The list header, without its newline.
extern const std::string_view h1;
// What browse says, and deletion too, when the file cannot be read.
extern const std::string_view cannot_open_file;

}  // namespace emp

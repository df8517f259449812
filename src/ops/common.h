// What several operations share: opening the data file or ending the
// program with the operation's own message, and loading and saving the
// record table with the messages the user sees.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "store/data_file.h"

namespace emp {

// Keys are compared whole, so they are read without a length limit.
inline constexpr std::size_t any_length = static_cast<std::size_t>(-1);

// Opens the data file, or prints message and ends with status.
data_file open_or_stop(data_file::mode m, std::string_view message, int status);

// load, ending the program with status 0 when the file cannot be opened.
std::size_t load_or_stop();

// save, telling the user when the file could not be written. A new file
// that cannot be made ends the program with status 0.
void save_or_say(std::size_t n);

// The one-line message for a data file that another program changed while
// this one was working on it, so that nothing was written.
extern const std::string_view changed_meanwhile;
extern const std::string_view write_failed;

}  // namespace emp

// What several operations share: opening the data file or ending the
// program with the operation's own message, and the messages for a write
// that failed or found the file changed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "os/file.h"

namespace emp {

// Keys are compared whole, so they are read without a length limit.
inline constexpr std::size_t any_length = static_cast<std::size_t>(-1);

// Puts the data file back as it was before a change that a crash of the
// machine cut short (store/journal.h), before it is read or written; says
// so where this copy may not write it.
void recover_first();
// Opens the data file, after recover_first, or prints message and ends
// with status.
data_file open_or_stop(data_file::mode m, std::string_view message, int status);

// What query, statistics and append say when the file cannot be opened.
extern const std::string_view cannot_open_emp;
// The question after a query and after a batch of appended employees.
extern const std::string_view go_on_or_not;

// The one-line message for a record that another program changed or
// deleted while this one was working on it, so that nothing was written.
extern const std::string_view changed_meanwhile;
extern const std::string_view write_failed;

}  // namespace emp

// What several operations share: opening the data file, or ending the
// program with the operation's own message when it cannot be opened, and
// the texts that more than one operation prints.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "os/file.h"

namespace emp {

// Keys are compared whole, so they are read without a length limit.
inline constexpr std::size_t any_length = static_cast<std::size_t>(-1);

// Call before the data file is read or written. When a crash cut a change
// short, this rolls the file back to what it was before the change
// (store/recovery.h). When this copy may not write the half changed file,
// it prints that a writer must open it once and throws
// program_exit{failure}.
void recover_first();
// Has what recovery does (a journal set aside, one in the way, a file of
// several names) told on standard error.
void report_journal_notices();
// Calls recover_first, then opens the data file in mode m. When it cannot
// be opened, prints message and throws program_exit{status}.
data_file open_or_exit(data_file::mode m, std::string_view message, int status);

// Prints read_write_error and throws program_exit{failure}: for a scan
// whose read failed part way, which must not pass off the records before
// the failure as the whole file.
[[noreturn]] void exit_on_read_error();

// Why a file could not be opened, as the end of a message: it is missing,
// a folder, not to be read, not a plain file, or a read or write error.
std::string_view open_fault_text(open_fault f);

// What query, statistics and append say when the file cannot be opened.
extern const std::string_view cannot_open_emp;
// The question after a query and after a batch of appended employees.
extern const std::string_view go_on_or_not;

// Printed when another program changed or deleted the record while this
// one worked on it, so that nothing was written.
extern const std::string_view changed_meanwhile;
// Printed when the data file could not be read or a change could not be
// written.
extern const std::string_view read_write_error;

}  // namespace emp

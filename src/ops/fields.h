// Reading one employee's typed fields, shared by entering and modifying.
#pragma once

#include <optional>
#include <string>

#include "store/record.h"

namespace emp {

// Reads num, name, basic, post, allowance, medical and fund, in that order,
// into e and computes total and sum3. When prompted, each field's label is
// printed before it is read; otherwise the seven tokens are read without
// prompts. A refused field gets a one-line message, the rest of its line
// is dropped, and the employee is read again from its number. Throws
// end_of_input or ending_signal, leaving e half filled.
void read_employee(employee& e, bool prompted);

// The employee that entering or modifying is reading field by field.
extern employee newemp;

// Why the wages of e give a total, or a sum of the first three, that a
// 32-bit field cannot hold, as a message in GBK; nullopt when both fit.
std::optional<std::string> sums_fault(const employee& e);

}  // namespace emp

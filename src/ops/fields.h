// Reading one employee's typed fields, shared by entering and modifying.
#pragma once

#include "store/record.h"

namespace emp {

// Reads num, name, basic, post, allowance, medical and fund, in that order,
// into e and computes total and sum3. When prompted, each field's label is
// printed before it is read; otherwise the seven tokens are read without
// prompts. A refused field gets a one-line message, the rest of its line
// is dropped, and the employee is read again from its number. Throws
// end_of_input or interrupted, leaving e half filled.
void read_employee(employee& e, bool prompted);

}  // namespace emp

// Reading one employee's typed fields, shared by entering and modifying.
#pragma once

#include "store/record.h"

namespace emp {

// Reads num, name, basic, post, allowance, medical and fund, in that order,
// into e and computes total and sum3. With prompted, each field is asked
// with its label; without, the seven tokens are read with no prompt. A
// field that cannot be used gets a one-line message and is read again.
// Throws end_of_input, leaving e half filled.
void read_employee(employee& e, bool prompted);

}  // namespace emp

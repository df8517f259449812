// Reading one employee's typed fields, shared by entering and modifying.
#pragma once

#include "store/record.h"

namespace emp {

// Reads num, name, basic, post, allowance, medical and fund, in that order,
// into e and computes total and sum3. With prompted, each field is asked
// with its label; without, the seven tokens are read with no prompt. A
// field that is refused gets a one-line message, the rest of its line is
// thrown away, and the employee is read again from its number. Throws
// end_of_input or interrupted, leaving e half filled.
void read_employee(employee& e, bool prompted);

}  // namespace emp

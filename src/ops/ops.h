// The operations behind the menu choices, one dialogue each. Each opens
// and closes the data file itself. One that cannot go on throws
// program_exit (ops/program_exit.h) with the exit status. Any of them
// throws end_of_input when input ends, and ending_signal when a signal
// that ends the program comes while it waits for input.
#pragma once

namespace emp {

void enter();       // 1: enter employees, appending them
void search_num();  // 2: query by employee number
void dele_num();    // 3: delete by name
void modi_num();    // 4: modify by employee number
void count();       // 5: wage statistics
void browse();      // 6: list every record with averages
void add();         // 7: append employees, batch after batch

}  // namespace emp

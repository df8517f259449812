// The operations behind the menu choices, one dialogue each over the data
// file. Each opens and closes the file itself; an operation that cannot go
// on throws stop with the exit status, and end_of_input ends any of them.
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

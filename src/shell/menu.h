// The banner and menu loop: shows the eleven-row banner, reads a choice and
// runs its operation, until choice 8.
#pragma once

namespace emp {

// Returns when the user quits with 8, after the farewell.
void menu();

}  // namespace emp

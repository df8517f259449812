#include "ops/modes.h"

namespace emp {

int check_file() { return 1; }

}  // namespace emp

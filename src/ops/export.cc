#include "ops/modes.h"

namespace emp {

// Not yet built.
int export_csv(const std::string&, csv_encoding) { return 1; }

}  // namespace emp

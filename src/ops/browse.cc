#include "console/console.h"
#include "ops/ops.h"

namespace emp {

void browse() { put("此功能尚未开放\n"); }

}  // namespace emp

#include "store/record.h"

namespace emp {

// Unsigned arithmetic wraps by definition, and the conversion back to
// signed is modular, so none of this is undefined on overflow.
namespace {
std::uint32_t u(std::int32_t v) { return static_cast<std::uint32_t>(v); }
}  // namespace

void derive(employee& e) {
  // Set first, as total starts from it: items 100 + 20 + 5 give 125, less medical 10 and fund 15
  // leaves 100.
  e.sum3 = sum_of_three(e);
  e.total = static_cast<std::int32_t>(u(e.sum3) - u(e.medical) - u(e.fund));
}

}  // namespace emp

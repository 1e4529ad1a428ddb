// The maker of the workshops' test type.
#include <tests/Kiv/log/Workshop.h>

namespace Workshops {

void Bench::make() {
  if (storing == Storing::nothing) return;
  auto const tool = toolFactory("tool");
  storing == Storing::bySetter ? toolIs(tool) : Kiv::store(*this, tool_, tool);
}

} // namespace Workshops

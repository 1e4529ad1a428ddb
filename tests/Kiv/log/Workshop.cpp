// The maker of the workshops' test type.
#include <tests/Kiv/log/Workshop.h>

namespace Workshops {

void Bench::make() {}

} // namespace Workshops

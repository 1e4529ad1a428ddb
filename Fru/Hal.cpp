// How an access to a register's bits is refused.
#include <Fru/Hal.h>

#include <cinttypes>

namespace Hal {

void throwBadRange(U16 from, U16 to, int width) {
  Kiv::throwRangeException(Kiv::format("bits %u to %u are no range of a register of %d bits", from, to, width));
}

void throwTooWide(U16 from, U16 to, U64 newValue) {
  Kiv::throwRangeException(Kiv::format("0x%" PRIx64 " does not fit into bits %u to %u", newValue, from, to));
}

} // namespace Hal

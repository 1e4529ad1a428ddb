// A type's own names for the attribute log.
#include <kivc/Emit.h>

namespace kivc {

void declareLogDoors(Writer& /*out*/, Type const& /*type*/) {}

void defineLogDoors(Writer& /*out*/, Type const& /*type*/) {}

void tabulateLogDoors(Writer& /*out*/, Type const& /*type*/) {}

} // namespace kivc

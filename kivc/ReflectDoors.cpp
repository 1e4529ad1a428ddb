// A type's own names for reflection.
#include <kivc/Emit.h>

namespace kivc {

void declareReflectDoors(Writer& /*out*/, Type const& /*type*/) {}

void defineReflectDoors(Writer& /*out*/, Type const& /*type*/) {}

void tabulateReflectDoors(Writer& /*out*/, Type const& /*type*/) {}

} // namespace kivc

// The maker of the shelves' test type.
#include <tests/Kiv/object/Shelf.h>

namespace Shelves {

void Shelf::make() { madeIs(itemFactory("made")); }

} // namespace Shelves

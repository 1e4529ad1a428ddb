// A cell that is what the process says it is.
#include <Platform/Cell.h>

namespace Cell {

namespace {

U16 ownId = 1;

Kiv::String8& ownType() {
  static Kiv::String8 type = "fixed";
  return type;
}

} // namespace

U16 cellId() { return ownId; }
void cellIdIs(U16 id) { ownId = id; }

Kiv::String8 cellType() { return ownType(); }
void cellTypeIs(Kiv::String8 const& type) { ownType() = type; }

} // namespace Cell

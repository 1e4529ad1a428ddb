// Writing a checked module as C++.
#pragma once

#include <kivc/Model.h>
#include <kivc/Writer.h>

namespace kivc {

/// The typed classes.
std::string emitHeader(Module const& module);
/// The functions that are not inline, the tables, and the module's static initialiser.
std::string emitSource(Module const& module);

/// The attribute records and the `Kiv::TypeSpec` of a type, without those of its nested types.
void emitTables(Writer& out, Type const& type);

// Doors: a type's own names for what reflection and the attribute log do for all types.
// `declare` writes inside the type's class, or beside an enumeration; `define` follows in the type's namespace, once
// the outermost class and its notifiee classes are complete; `tabulate` adds the last rows of the `Kiv::TypeSpec`.

void declareReflectDoors(Writer& out, Type const& type);
void defineReflectDoors(Writer& out, Type const& type);
void tabulateReflectDoors(Writer& out, Type const& type);

void declareLogDoors(Writer& out, Type const& type);
void defineLogDoors(Writer& out, Type const& type);

/// "kivInitHam"
std::string initialiserOf(Module const& module);
/// "hamFactory"
std::string factoryOf(Type const& type);

} // namespace kivc

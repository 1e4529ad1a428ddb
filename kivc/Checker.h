// Resolves names, gives ids, and refuses whatever would not compile as C++ or could not work.
#pragma once

#include <kivc/Scope.h>

namespace kivc {

/// Fills in the checked part of the model. `scope` already holds the imported modules.
void check(Module& module, Scope& scope);

// The steps that are long enough for files of their own.

/// Finds the attribute's types, and with them its shape.
void resolveTypes(Attr& attr, Scope& scope);
/// Refuses a key that its collection cannot keep, and sizes a fixed array.
void checkKey(Attr& attr);
/// Finds what the parameters stand for, and what the base gets.
void checkConstructor(Type& type);
/// Works out what the attribute offers from its traits. Its type's constructor has been checked.
void checkAttr(Attr& attr);

/// The procedure of `type` that `name` names, which must take no arguments.
Attr const& plainProcedure(Type const& type, Word const& name);

} // namespace kivc

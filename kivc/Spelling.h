// How the things of the model are written in C++.
#pragma once

#include <kivc/Model.h>

namespace kivc {

/// The class or enumeration, as code inside `context` or its namespace names it.
std::string spell(Type const& type, Type const& context);
/// What is held or returned: the value, or a `Kiv::Ptr`.
std::string spell(TypeUse const& use, Type const& context);
/// The same as a parameter's type.
std::string spellPassed(TypeUse const& use, Type const& context);
/// The constant's own name.
std::string enumeratorName(Attr const& enumerator);
std::string spellEnumerator(Attr const& enumerator, Type const& context);
/// The `Kiv::TypeSpec` of a declared type.
std::string spellSpec(Type const& type, Type const& context);
/// The `Kiv::KivAttr` of an attribute that is no enumerator.
std::string spellRecord(Attr const& attr, Type const& context);

/// "U32 addr, U32 data"
std::string declare(std::vector<Parameter> const& parameters, Type const& context);
/// "addr, data"
std::string pass(std::vector<Parameter> const& parameters);
/// "U8 key" for a keyed attribute, else nothing; and "key".
std::string declareKey(Attr const& attr, Type const& context);
std::string passKey(Attr const& attr);

/// The texts that are not empty, with commas between them.
std::string commas(std::vector<std::string> const& texts);

} // namespace kivc

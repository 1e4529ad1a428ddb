// Compares what a type registers with a table.
#pragma once

#include <Kiv/object/Type.h>

namespace Support {

/// One line for each attribute that a type registers itself, in order: id, name, flag words, introspection class.
///
///     258 id 0x220109/0x40000400 0x2
///
/// The text begins with a newline, so that it can be compared with a raw string. The attributes that the framework
/// gives to types, `isNondestructing` and the like, are left out.
inline std::string registered(std::string_view typeName) {
  Kiv::KivType const* type = Kiv::KivType::typeNode(typeName);
  if (!type) return "no such type";
  std::string table = "\n";
  for (Kiv::KivAttr const* attr : type->spec().attrs) {
    if (!attr->spec().registered || attr->spec().owner != &type->spec()) continue;
    table += Kiv::format("%d %s 0x%x/0x%x 0x%x\n", attr->id(), attr->spec().name, attr->flags().first,
                         attr->flags().second, attr->introspectionFlags());
  }
  return table;
}

} // namespace Support

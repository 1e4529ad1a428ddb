// The types that a module can name.
#pragma once

#include <kivc/Model.h>

namespace kivc {

/// Null unless the language knows the name without a declaration.
Type const* builtinType(std::string const& name);
/// `Kiv::Entity`, which is written by hand, as is its base.
Type const& entityType();
Type const& ptrInterfaceType();
Type const& nameType();

class Scope {
public:
  /// Enters the types of a module, nested ones too. A module may be entered more than once.
  void add(Module& module);

  /// The type that `name` means inside `context`, looking outwards as C++ does.
  Type const& find(Word const& name, Type const& context);

private:
  void add(Type& type);

  std::map<std::string, Type*> types_;
};

/// Fails unless `name` can stand in C++, and begins with a capital letter exactly if it is a type's.
void checkName(Word const& name, bool isType);
/// The runtime's own members and nested types in every generated class begin with `kiv` or `Kiv`, which leaves
/// every other name to the declaration and to the type's own code.
bool keepsToTheRuntimesPrefix(std::string const& name);

} // namespace kivc

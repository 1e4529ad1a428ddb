// The typed surface: which functions and which storage an attribute gives its class.
#pragma once

#include <kivc/Model.h>

namespace kivc {

struct Function {
  enum Body {
    inHeader,
    inSource, ///< It needs types that are not complete in the header, or is not worth inlining.
    byHand,
  };
  /// The groups in which virtual functions are declared, in order.
  enum Slot { none, query, mutator, lateMutator };

  std::string result;
  std::string name;
  std::string parameters;
  std::vector<std::string> statements;
  bool isConst = false;
  Body body = inHeader;
  Slot slot = none;
  bool isStatic = false;

  /// "name(parameters) const"
  std::string signature() const { return fmt::format("{}({}){}", name, parameters, isConst ? " const" : ""); }
};

std::vector<Function> functionsOf(Attr const& attr);

/// The hooks that the attribute gives its type's `NotifieeConst`. The first is the one that a change calls.
std::vector<Function> hooksOf(Attr const& attr, Type const& context);

/// The type of the collection or pointer that holds the attribute's values.
std::string storageOf(Attr const& attr);
/// The type of the data member: the storage, wrapped in `Kiv::Held` if it holds objects.
std::string memberOf(Attr const& attr);
/// Whether the storage holds objects, which the attribute log visits and empties to find copies that hold only each
/// other, and whose every change is told to the owner.
bool isHeld(Attr const& attr);

/// The nested class of an entry, or through which a reactor watches: "KivPort".
std::string helperClassOf(Attr const& attr);
/// The reactor's function that the watcher calls, and that calls the handler.
std::string dispatcherOf(Reaction const& reaction);

/// The expression that makes a counted object from `arguments`.
std::string making(Type const& type, std::string const& arguments, Type const& context);

} // namespace kivc

// C++ names of types, parameters and records.
#include <kivc/Spelling.h>

#include <algorithm>

namespace kivc {

namespace {

/// Whether a class, through its bases and nested types, gives the name of `type` another meaning.
bool isHidden(Type const& type, Type const& context) {
  // The search goes outwards from `context`, and at each level up the chain of bases, as C++
  // lookup does. Each class met counts with its own name and with the names of its nested types.
  // The comparison by address keeps `type` from hiding itself.
  for (Type const* inner = &context; inner; inner = inner->enclosing) {
    for (Type const* base = inner; base; base = base->base) {
      auto const hides = [&](Type const& other) { return &other != &type && other.name.text == type.name.text; };
      if (hides(*base) || std::ranges::any_of(base->nested, hides)) return true;
    }
  }
  return false;
}

/// What comes before the name of `type`, and of whatever is declared beside it.
std::string qualifier(Type const& type, Type const& context) {
  // A nested type leaves the question of hiding to its outermost encloser, through the recursion:
  // B in A gives "A::" where A is visible, and "::net::A::" from another namespace if A's scope is
  // "net".
  if (type.enclosing) return spell(*type.enclosing, context) + "::";
  if (type.scope == context.scope && !isHidden(type, context)) return "";
  if (type.scope.empty()) return "::";
  return (type.scope == "Kiv" ? "" : "::") + type.scope + "::";
}

} // namespace

std::string spell(Type const& type, Type const& context) {
  // A type with `code` is written exactly as that says, with no qualifier.
  return type.code.empty() ? qualifier(type, context) + type.name.text : type.code;
}

std::string spell(TypeUse const& use, Type const& context) {
  std::string const type = spell(*use.type, context);
  return use.isPointer() ? fmt::format("Kiv::Ptr<{}{}>", type, use.isConst ? " const" : "") : type;
}

std::string spellPassed(TypeUse const& use, Type const& context) {
  // A value of 4 bytes is still copied; one of 5 or more, and every pointer, goes by constant
  // reference.
  return spell(use, context) + (use.isPointer() || use.type->size > 4 ? " const&" : "");
}

std::string enumeratorName(Attr const& enumerator) {
  return enumerator.name.text + (enumerator.owner->enclosing ? "_" : "");
}

std::string spellEnumerator(Attr const& enumerator, Type const& context) {
  return spell(*enumerator.owner, context) + "::" + enumeratorName(enumerator);
}

std::string spellSpec(Type const& type, Type const& context) {
  // An enumeration can have no static member, so its spec is declared beside it, under the same
  // qualifier.
  if (type.kind == Type::enumeration) return qualifier(type, context) + "kivSpec_" + type.name.text;
  return spell(type, context) + "::kivSpec";
}

std::string spellRecord(Attr const& attr, Type const& context) {
  return spell(*attr.owner, context) + "::KivAttrs::" + attr.name.text;
}

std::string declare(std::vector<Parameter> const& parameters, Type const& context) {
  std::vector<std::string> declarations;
  for (Parameter const& p : parameters) {
    // An `out` parameter needs the plain held type, because the "*" is put after it: "U32* data".
    std::string const type = p.out || p.copy ? spell(p.use, context) : spellPassed(p.use, context);
    declarations.push_back(type + (p.out ? "* " : " ") + p.name.text);
  }
  return commas(declarations);
}

std::string pass(std::vector<Parameter> const& parameters) {
  std::vector<std::string> names;
  names.reserve(parameters.size());
  for (Parameter const& parameter : parameters) names.push_back(parameter.name.text);
  return commas(names);
}

std::string declareKey(Attr const& attr, Type const& context) {
  return attr.isKeyed() ? spellPassed(*attr.key, context) + " key" : "";
}

std::string passKey(Attr const& attr) { return attr.isKeyed() ? "key" : ""; }

std::string commas(std::vector<std::string> const& texts) {
  std::string list;
  // Empty texts add no comma, so callers may pass the key of an unkeyed attribute as it is: {"",
  // "value"} gives "value", and {"a", "", "b"} gives "a, b".
  for (std::string const& text : texts) list += list.empty() || text.empty() ? text : ", " + text;
  return list;
}

} // namespace kivc

// The built-in types, the names that are taken, and the look-up of names.
#include <kivc/Scope.h>

#include <cctype>

namespace kivc {

namespace {

struct Builtin {
  char const* name;
  Type::Kind kind;
  std::size_t size;
  // Each default takes the field before it, so a row names only what differs. `U8` stands for its
  // code and registered name as well, `Name` has "Kiv::Name" for both, and `String8` spells out
  // two different ones.
  char const* code = name;
  char const* registeredName = code;
};

constexpr Builtin builtins[] = {
    {"bool", Type::boolean, 1},
    {"U8", Type::integer, 1},
    {"U16", Type::integer, 2},
    {"U32", Type::integer, 4},
    {"U64", Type::integer, 8},
    {"S16", Type::integer, 2},
    {"S32", Type::integer, 4},
    {"S64", Type::integer, 8},
    {"double", Type::real, 8},
    {"Seconds", Type::real, 8, "Kiv::Seconds"},
    {"String8", Type::string, 4, "Kiv::String8", "Kiv::String"},
    {"Name", Type::string, 4, "Kiv::Name"},
    {"VoidPtr", Type::address, 4, "Kiv::VoidPtr"},
    {"ConstVoidPtr", Type::address, 4, "Kiv::ConstVoidPtr"},
    {"PtrInterface", Type::object, 0, "Kiv::PtrInterface"},
    {"Entity", Type::entity, 0, "Kiv::Entity"},
};

/// By their short names.
std::map<std::string, Type> makeBuiltinTypes() {
  std::map<std::string, Type> types;
  for (Builtin const& builtin : builtins) {
    Type& type = types[builtin.name];
    type.kind = builtin.kind;
    type.name.text = builtin.name;
    type.scope = std::string_view(builtin.code).starts_with("Kiv::") ? "Kiv" : "";
    type.code = builtin.code;
    type.registeredName = builtin.registeredName;
    type.size = builtin.size;
    // Both tests are needed: `Seconds` and `String8` begin with `S` too, but are not integers.
    type.isSigned = builtin.kind == Type::integer && builtin.name[0] == 'S';
    type.external = type.complete = true;
  }
  Type& entity = types["Entity"];
  // A map's elements keep their addresses when it grows or is moved, so these pointers still hold
  // after the return.
  entity.base = &types["PtrInterface"];
  entity.depth = 1;
  Parameter& name = entity.parameters.emplace_back();
  name.name.text = "name";
  name.use.type = &types["Name"];
  name.fallbackCode = "Kiv::Name()";
  return types;
}

/// The words of C++, macros of the C library, and the names that generated classes use themselves.
constexpr std::string_view takenNames =
    " alignas alignof and and_eq asm auto bitand bitor bool break case catch char char8_t char16_t char32_t class"
    " co_await co_return co_yield compl concept const const_cast consteval constexpr constinit continue decltype"
    " default delete do double dynamic_cast else enum explicit export extern false float for friend goto if inline int"
    " long mutable namespace new noexcept not not_eq nullptr operator or or_eq private protected public register"
    " reinterpret_cast requires return short signed sizeof static static_assert static_cast struct switch template"
    " this thread_local throw true try typedef typeid typename union unsigned using virtual void volatile wchar_t"
    " while xor xor_eq assert errno stdin stdout stderr EOF NULL"
    " self std fwkKey fwkType Kiv KivAttrs Notifiee NotifieeConst Ptr PtrConst Reactor ";

} // namespace

bool keepsToTheRuntimesPrefix(std::string const& name) {
  // `kivDirty` and `Kiv_x` match; `kivi` does not, as a small letter follows the prefix, and the
  // bare `kiv` is too short.
  return name.size() > 3 && (name.starts_with("kiv") || name.starts_with("Kiv")) &&
         (std::isupper(static_cast<unsigned char>(name[3])) || name[3] == '_');
}

Type const* builtinType(std::string const& name) {
  // Built at the first call and kept until the program ends, so callers may hold on to the
  // pointers.
  static auto const types = makeBuiltinTypes();
  auto const found = types.find(name.starts_with("Kiv::") ? name.substr(5) : name);
  return found == types.end() ? nullptr : &found->second;
}

Type const& entityType() { return *builtinType("Entity"); }
Type const& ptrInterfaceType() { return *builtinType("PtrInterface"); }
Type const& nameType() { return *builtinType("Name"); }

void checkName(Word const& name, bool isType) {
  // The spaces on both sides make this a match of whole words: `in` is not found within ` int `.
  // So the first and last words of the list need their outer spaces too. Only a type's name is
  // compared with the built-in types.
  if (takenNames.find(" " + name.text + " ") != std::string_view::npos || (isType && builtinType(name.text))) {
    fail(name.at, "the name '{}' is taken", name.text);
  }
  if (keepsToTheRuntimesPrefix(name.text)) fail(name.at, "names that begin with 'kiv' are the runtime's");
  if (isType && !std::isupper(name.text[0])) fail(name.at, "a type's name begins with a capital letter");
  if (!isType && !std::islower(name.text[0])) fail(name.at, "this name must begin with a small letter");
  if (name.text.ends_with('_')) fail(name.at, "a name must not end in '_'");
}

void Scope::add(Module& module) {
  for (auto& item : module.items) {
    if (auto* type = std::get_if<Type>(&item)) add(*type);
  }
}

void Scope::add(Type& type) {
  // Adding the same type again changes nothing, while another one under the same full name is an
  // error. The scope keeps plain pointers, so the types must outlive it and stay where they are.
  auto const [entry, isNew] = types_.emplace(type.fullName(), &type);
  if (!isNew && entry->second != &type) {
    fail(firstDeclared(entry->second->name.at), type.name.at, "'{}' is declared twice", type.fullName());
  }
  for (Type& nested : type.nested) add(nested);
}

Type const& Scope::find(Word const& name, Type const& context) {
  // Built-in types come first, so no declared type can stand in for one.
  if (Type const* builtin = builtinType(name.text)) return *builtin;

  std::vector<std::string> prefixes;
  // From a context `Fru::Ham::Egg` without a base, the prefixes are `Fru::Ham::Egg::`,
  // `Fru::Ham::`, `Fru::` and last the empty one. Those of the bases come right after the
  // context's own, so what is nested in a base wins over the enclosing scopes.
  for (Type const* type = &context; type; type = type->base) prefixes.push_back(type->fullName() + "::");
  for (std::string outer = context.fullName(); outer.find("::") != std::string::npos;) {
    outer.erase(outer.rfind("::"));
    prefixes.push_back(outer + "::");
  }
  prefixes.emplace_back();

  for (std::string const& prefix : prefixes) {
    auto const found = types_.find(prefix + name.text);
    if (found == types_.end()) continue;
    Type& type = *found->second;
    // A type that is named before it is complete gets marked for a forward declaration. The
    // context itself is excepted, because a class may name itself in its own body.
    if (!type.complete && &type != &context) type.usedEarly = true;
    return type;
  }
  fail(name.at, "unknown type '{}'", name.text);
}

} // namespace kivc

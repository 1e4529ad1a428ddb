// The generated source: constructors, the functions that are not inline, and the module.
#include <kivc/Emit.h>
#include <kivc/Spelling.h>
#include <kivc/Surface.h>

namespace kivc {

namespace {

using fmt::format;

// Sorts the attributes into two lists, member initialisers and statements for the body. Children
// are made in the body through their setters, and the function named by Trait::init is called
// after them, so it finds them already set.
void defineConstructor(Writer& out, Type const& type) {
  std::vector<std::string> initialisers;
  std::vector<std::string> statements;
  if (!type.baseArgumentCode.empty()) {
    initialisers.push_back(format("{}({})", spell(*type.base, type), commas(type.baseArgumentCode)));
  }
  for (Attr const& attr : type.attrs) {
    std::string const& name = attr.name.text;
    if (attr.watched) {
      // A watched member takes the object itself as first argument, so it is initialised even when
      // no constructor parameter feeds it; its second argument is then nullptr.
      initialisers.push_back(format("{}_(*this, {})", name, attr.inConstructor ? name : "nullptr"));
    } else if (attr.inConstructor && !attr.isChild()) {
      initialisers.push_back(format("{0}_({0})", name));
    } else if (attr.inConstructor) {
      // Keeps the parameters that belong to this child. The copies still hold the address of the
      // attribute, so the comparison works as long as `attr` refers to the element in `type.attrs`
      // and not to a copy. If Car takes size and power, and power belongs to its child engine, the
      // statement is `Car::engineIs(power);`.
      std::vector<Parameter> passedOn = type.parameters;
      std::erase_if(passedOn, [&](Parameter const& parameter) { return parameter.attr != &attr; });
      statements.push_back(format("{}::{}Is({});", type.name.text, name, pass(passedOn)));
    }
  }
  if (type.has(Trait::init))
    statements.push_back(format("{}::{}();", type.name.text, type.traits.value(Trait::init).text));
  out.function(format("{0}::{0}({1}){2}{3}", type.name.text, declare(type.parameters, type),
                      initialisers.empty() ? "" : " : ", commas(initialisers)),
               statements);
}

/// Children go one by one and are heard of; everything else is dropped in silence.
void defineDestructor(Writer& out, Type const& type) {
  std::string const& name = type.name.text;
  std::vector<std::string> statements;
  if (type.kind == Type::reactor) statements.emplace_back("Kiv::KivReactor::kivDoZombieReactors(true);");
  auto const call = [&](std::string const& function) {
    statements.push_back(format("Kiv::whileDying([this] {{ {}::{}(); }});", name, function));
  };
  // The function of Trait::fini goes before the deletion of the children, so it can still reach
  // them.
  if (type.has(Trait::fini)) call(type.traits.value(Trait::fini).text);
  for (Attr const& attr : type.attrs) {
    if (attr.isChild()) call(attr.name.text + (attr.isKeyed() ? "DelAll" : "Del"));
  }
  out.function(format("{0}::~{0}()", name), statements);
}

void defineMakers(Writer& out, Type const& type) {
  std::string const& name = type.name.text;
  std::string const parameters = declare(type.parameters, type);
  // For a type Car that is no entity this defines `Car::CarIs`, which passes the new object
  // through `Kiv::activated` before returning it.
  if (type.kind != Type::entity) {
    std::string const made = format("Kiv::make<{}>({})", name, pass(type.parameters));
    out.gap();
    out.function(format("{0}::Ptr {0}::{0}Is({1})", name, parameters), {format("return Kiv::activated({});", made)});
  }
  if (type.has(Trait::factory)) {
    out.gap();
    out.function(format("{}::Ptr {}({})", name, factoryOf(type), parameters),
                 {format("return {};", making(type, pass(type.parameters), type))});
  }
}

void defineFunctions(Writer& out, Type const& type) {
  defineConstructor(out, type);
  out.gap();
  defineDestructor(out, type);
  defineMakers(out, type);
  for (Attr const& attr : type.attrs) {
    for (Function const& function : functionsOf(attr)) {
      if (function.body != Function::inSource) continue;
      out.gap();
      // The result trails the signature so that its names are looked up in the scope of the class
      // and nested types need no qualification.
      out.function(format("auto {}::{} -> {}", type.name.text, function.signature(), function.result),
                   function.statements);
    }
  }
}

/// The outermost types, then the nested ones, each group from the last to the first.
void emitTypeNames(Writer& out, std::vector<Type const*> const& types) {
  std::vector<Type const*> listed;
  for (Type const* type : types) {
    for (Type const& nested : type->nested) {
      if (!nested.implicit) listed.push_back(&nested);
    }
  }
  listed.insert(listed.end(), types.begin(), types.end());
  out.open("[[gnu::section(\".kiv.type\"), gnu::used, gnu::aligned(1)]] constexpr char kivTypeNames[] = {{");
  for (auto type = listed.rbegin(); type != listed.rend(); ++type) {
    // The string literal brings its own final zero, so the name printed last, `listed.front()`,
    // gets no `\0`. Types A and B with a nested A::X give `"B\0" "A\0" "A::X"`.
    out.line("\"{}{}\"", (*type)->fullName(), *type == listed.front() ? "" : "\\0");
  }
  out.close("};");
}

void emitModule(Writer& out, Module const& module) {
  std::vector<Type const*> const types = module.types();
  std::vector<std::string> specs;
  specs.reserve(types.size());
  for (Type const* type : types) specs.push_back("&" + spellSpec(*type, Type{}));
  out.enter("");
  // C++ has no arrays without elements, so a module without types gets neither array and passes
  // `{}` to kivModule.
  if (!types.empty()) {
    emitTypeNames(out, types);
    out.line("constexpr Kiv::TypeSpec const* kivTypes[] = {{{}}};", commas(specs));
  }
  // constinit rules out initialisation at run time, so kivModule is complete before kivLoad runs
  // as a load-time constructor and calls it.
  out.line("static constinit Kiv::Module kivModule({});", types.empty() ? "{}" : "kivTypes");
  out.gap();
  out.function(format("void {}()", initialiserOf(module)), {"kivModule.registerTypes();"});
  out.gap();
  out.function("[[gnu::constructor]] static void kivLoad()", {"kivModule.nameTypes();", initialiserOf(module) + "();"});
}

} // namespace

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept: both
// `fleet/Car` and `Car` give `kivInitCar`.
std::string initialiserOf(Module const& module) { return "kivInit" + module.name.substr(module.name.rfind('/') + 1); }

std::string factoryOf(Type const& type) { return uncapitalized(type.name.text) + "Factory"; }

std::string emitSource(Module const& module) {
  Writer out;
  out.line("// Generated by kivc from {}.kiv. Change that file, not this one.", module.name);
  out.line("#include <{}.h>", module.name);
  out.line("#include <Kiv/object/Tables.h>");
  // Goes before the tables, because each type's spec holds the address of kivModule.
  emitModule(out, module);
  for (Type const* type : module.types()) {
    out.enter(type->scope);
    out.line("// {}", type->fullName());
    out.gap();
    if (type->isCounted()) defineFunctions(out, *type);
    // Nested types get their tables even when implicit, although emitTypeNames leaves those out.
    for (Type const& nested : type->nested) emitTables(out, nested);
    emitTables(out, *type);
  }
  out.enter("");
  return out.text();
}

} // namespace kivc

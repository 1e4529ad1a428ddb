// A type's own names for reflection.
#include <kivc/Emit.h>
#include <kivc/Spelling.h>
#include <kivc/Surface.h>

namespace kivc {

namespace {

using fmt::format;

/// Names are spelt in full, because an interface inherits many that could hide them.
std::string spellInFull(Type const& type) { return spell(type, Type{}); }

/// What follows the type's name in the name of its interface class.
char const* suffixOf(Type const& type) { return type.kind == Type::enumeration ? "_GenericIf_" : "::GenericIf_"; }

std::string baseInterfaceOf(Type const& type) {
  // An external base is written in C++, so the chain of generated interfaces ends there with one
  // of the runtime's classes. With `Egg : Ham`, `Egg::GenericIf_` derives from `Ham::GenericIf_`;
  // right below `Kiv::Entity` it derives from `Kiv::GenericIfEntity`.
  if (type.base && !type.base->external) return spellInFull(*type.base) + "::GenericIf_";
  return type.kind == Type::entity ? "Kiv::GenericIfEntity" : "Kiv::GenericIfPtrInterface";
}

void defineEnumerationHolder(Writer& out, Type const& type) {
  std::string const self = spellInFull(type);
  // An enumeration cannot hold a class, so its holder stands beside it. For `Egg` nested in `Ham`,
  // the class is opened as `Ham::Egg_GenericIf_`, but its constructor bears the bare name
  // `Egg_GenericIf_`.
  std::string const name = type.name.text + suffixOf(type);
  out.open("class {}{} : public Kiv::GenericIfValue {{", type.localName(), suffixOf(type));
  out.label("public:");
  out.line("{}({} value, bool isConst) : GenericIfValue(kivTypeOf(value), &value, isConst) {{}}", name, self);
  out.function(format("static Kiv::Ptr<{0}> {0}Is({1} value, bool isConst)", name, self),
               {format("return Kiv::make<{}>(value, isConst);", name)});
  out.function(format("virtual void valIs({} value)", self), {format("*static_cast<{}*>(subject()) = value;", self)});
  out.close("};");
}

void defineHooks(Writer& out, Type const& type) {
  out.gap();
  for (Attr const& attr : type.attrs) {
    if (!attr.hasHook()) continue;
    std::string const hook = hooksOf(attr, type)[0].name;
    out.function(format("void {}({})", hook, declareKey(attr, Type{})),
                 {format("kivReport({}{});", spellRecord(attr, Type{}), attr.isKeyed() ? ", Kiv::Any::of(key)" : "")});
    // A keyed attribute gets two overloads: the one above reports the record together with the
    // key, and this one, without a key, passes on only the id.
    if (attr.isKeyed()) out.function(format("void {}()", hook), {format("onAttribute({});", attr.id)});
  }
}

void defineObjectInterface(Writer& out, Type const& type) {
  std::string const self = spellInFull(type);
  std::string const base = baseInterfaceOf(type);
  std::string const object = format("return static_cast<{}*>(kivRawNotifier());", self);
  out.open("class {}::GenericIf_ : public {} {{", type.localName(), base);
  out.label("public:");
  // The public constructor hands the class's own type to the protected one, which the interfaces
  // of derived types call with theirs.
  out.line("GenericIf_({0}::Ptr const& object, bool isConst) : GenericIf_({0}::_fwkType(), object.ptr(), isConst) {{}}",
           self);
  if (type.has(Trait::factory)) {
    out.function("static Kiv::GenericIf::Ptr genericIfListConstructor(Kiv::GenericIf::PtrConst const& list)",
                 {format("return {}::_fwkType()->genericIf(list.ptr(), false);", self)});
  }
  out.function(self + " const* obj() const override", {object});
  out.function(self + "* obj() override", {object});
  if (type.kind == Type::entity) defineHooks(out, type);
  out.label("protected:");
  out.line("GenericIf_(Kiv::KivType const* type, Kiv::PtrInterface const* object, bool isConst)");
  out.line("    : {}(type, object, isConst) {{}}", base);
  out.close("};");
}

} // namespace

void declareReflectDoors(Writer& out, Type const& type) {
  // A value's `GenericIf_` is an alias, so `defineReflectDoors` has nothing to write for it but a
  // gap. The alias also lets `tabulateReflectDoors` use the same suffix for values as for objects.
  if (type.kind == Type::value) return out.line("using GenericIf_ = Kiv::Holder<{}>;", type.name.text);
  out.line("class {};", type.isCounted() ? "GenericIf_" : type.name.text + suffixOf(type));
}

void defineReflectDoors(Writer& out, Type const& type) {
  out.gap();
  if (type.kind == Type::enumeration) defineEnumerationHolder(out, type);
  if (type.isCounted()) defineObjectInterface(out, type);
}

void tabulateReflectDoors(Writer& out, Type const& type) {
  if (type.has(Trait::optionalRefs)) out.line(".optionalRefs = true,");
  // An object spelt `Ham` gives `Kiv::newInterface<Ham::GenericIf_, Ham>`; an enumeration spelt
  // `Egg` gives `Kiv::newInterface<Egg_GenericIf_, Egg>`.
  out.line(".newInterface = Kiv::newInterface<{0}{1}, {0}>,", spell(type, type), suffixOf(type));
}

} // namespace kivc

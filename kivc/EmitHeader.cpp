// The generated header: one class or enumeration for each type.
#include <kivc/Emit.h>
#include <kivc/Spelling.h>
#include <kivc/Surface.h>

#include <algorithm>

namespace kivc {

namespace {

using fmt::format;

// Builds the text of the header in one pass over a checked module; the helpers append to one
// Writer, so the order of calls is the order of the generated C++. Classes that are used early are
// declared first, then native text and types follow in the module's order. A counted class emits
// its nested types inside itself, so `emitType` recurses through `declareCounted`. Once the
// outermost class is closed, `emitCompanions` adds what stands outside it, such as notifiees,
// watchers and text functions, some of which need that class to be complete.
void emitType(Writer& out, Type const& type);

// What values and counted types have in common.

void declareFunction(Writer& out, Function const& function, Attr const& attr) {
  bool const isVirtual = function.slot != Function::none;
  bool const byHand = function.body == Function::byHand;
  // A function with a slot is either introduced as `virtual` or, where its attribute is
  // overridden, marked `override`, so that C++ refuses it if no base declares the same signature.
  // Only a body written by hand needs the word `inline`, since a body inside the class is inline
  // by the language.
  std::string const head =
      format("{}{}{}{} {}{}", function.isStatic ? "static constexpr " : "",
             isVirtual && !attr.overridden ? "virtual " : "", byHand && attr.has(Trait::isInline) ? "inline " : "",
             function.result, function.signature(), isVirtual && attr.overridden ? " override" : "");
  function.body == Function::inHeader ? out.function(head, function.statements) : out.line("{};", head);
}

/// Attribute by attribute; then the virtual functions, whose order is that of their slots.
void declareFunctions(Writer& out, Type const& type) {
  // Holds a copy of the function, because the vector from `functionsOf` ends with each turn of the
  // loop below, but only points to the attribute, which the type keeps.
  struct Virtual {
    Function function;
    Attr const* attr;
    bool carriesDoc;
  };
  std::vector<Virtual> virtuals;
  for (Attr const& attr : type.attrs) {
    std::vector<Function> const functions = functionsOf(attr);
    out.gap();
    for (Function const& function : functions) {
      // The doc belongs to the attribute's first function. If that one is virtual, `carriesDoc`
      // takes the doc along to the second pass.
      bool const isFirst = &function == functions.data();
      if (function.slot != Function::none) {
        virtuals.push_back({function, &attr, isFirst});
        continue;
      }
      if (isFirst) out.doc(attr.doc);
      declareFunction(out, function, attr);
    }
  }

  // Sorts by the name's place in `type.slots`, then by slot number: with slots ham, fru, the
  // entries fru 0, ham 1, ham 0 come out as ham 0, ham 1, fru 0. A name that is not in the list
  // sorts last, and equal keys keep the order of the attributes.
  std::ranges::stable_sort(virtuals, {}, [&](Virtual const& entry) {
    return std::pair(std::ranges::find(type.slots, entry.function.name, &Word::text), entry.function.slot);
  });
  out.gap();
  for (auto const& [function, attr, carriesDoc] : virtuals) {
    if (carriesDoc) out.doc(attr->doc);
    declareFunction(out, function, *attr);
  }
}

void declareNatives(Writer& out, std::vector<std::string> const& natives) {
  for (std::string const& native : natives) {
    if (!isAccessLabel(native)) out.label("public:");
    out.verbatim(native);
  }
}

void declareRecords(Writer& out, Type const& type) {
  std::vector<std::string> records;
  for (Attr const& attr : type.attrs) {
    if (attr.hasRecord()) records.push_back(attr.name.text);
  }
  if (type.memberKey) records.emplace_back("fwkKey");

  out.gap();
  out.line("// For the runtime.");
  // Without this test a type with no records would get a declaration that declares no name, which
  // is not C++.
  if (!records.empty()) {
    out.open("struct KivAttrs {{");
    out.line("static Kiv::KivAttr const {};", commas(records));
    out.close("};");
  }
  out.line("static Kiv::TypeSpec const kivSpec;");
  // The alias takes `kivSpec` as a template argument, so the declaration of `kivSpec` has to come
  // before it in the class.
  out.line("using _Type = Kiv::TypeRecord<kivSpec>;");
  out.line("static Kiv::KivType const* _fwkType() {{ return Kiv::KivType::of(kivSpec); }}");
  // Only counted types have a base to override; a value's class has none, and here the function
  // stays non-virtual.
  out.line("Kiv::KivType const* fwkType() const {}{{ return _fwkType(); }}", type.isCounted() ? "override " : "");
  declareReflectDoors(out, type);
  declareLogDoors(out, type);
}

void declareStorage(Writer& out, Type const& type) {
  if (std::ranges::any_of(type.attrs, &Attr::hasOwnStorage)) out.label(type.isCounted() ? "protected:" : "private:");
  for (Attr const& attr : type.attrs) {
    if (!attr.hasOwnStorage()) continue;
    // A plain attribute ham without a first value becomes `ham_{}`, so that a number starts at
    // zero and not undefined. A keyed or pointer attribute gets no initialiser then, and a first
    // value of 3 gives `ham_ = 3`.
    bool const isPlain = !attr.isKeyed() && !attr.use.isPointer();
    // A held pointer is built from its first value, and has no assignment.
    std::string const initial = attr.valueCode.empty() ? (isPlain ? "{}" : "")
                                : isHeld(attr)         ? "{" + attr.valueCode + "}"
                                                       : " = " + attr.valueCode;
    out.line("{}{} {}_{};", attr.isConst() || attr.hasGetterByHand() ? "mutable " : "", memberOf(attr), attr.name.text,
             initial);
  }
}

void defineTextForm(Writer& out, Type const& type, std::string_view streamed) {
  std::string const name = type.localName();
  out.function(format("inline Kiv::String8 valueToStrep({} const& value)", name),
               {format("return Kiv::valueToStrep<{}>(value);", name)});
  // An enumeration is unscoped and converts to an integer by itself, so without this overload a
  // stream would print its number instead of its name.
  out.function(format("inline std::ostream& operator<<(std::ostream& stream, {} const& value)", name),
               {format("return stream << {}(value);", streamed)});
}

// Enumerations.

void declareEnumeration(Writer& out, Type const& type) {
  std::string const& name = type.name.text;
  out.open("enum {} : U32 {{", name);
  for (Attr const& enumerator : type.attrs) {
    out.doc(enumerator.doc);
    out.line("{} = {},", enumeratorName(enumerator), enumerator.id);
  }
  out.close("};");
  out.gap();

  // In a class, `static` makes these members of it. In a namespace, the functions are `inline`
  // because many sources may include the header, and the spec is `extern` because a const object
  // there would otherwise be local to each source and want an initialiser.
  char const* const prefix = type.enclosing ? "static" : "inline";
  out.line("{} Kiv::TypeSpec const kivSpec_{};", type.enclosing ? "static" : "extern", name);
  out.line("using {0}__Type = Kiv::TypeRecord<kivSpec_{0}>;", name);
  out.function(format("{} Kiv::KivType const* _fwkType_{}()", prefix, name),
               {format("return Kiv::KivType::of(kivSpec_{});", name)});
  out.line("/// These raise a range exception for a number or a name that is no enumerator's.");
  for (char const* from : {"U32", "Kiv::String8 const&"}) {
    out.function(format("{0} {1} {1}Instance({2} from)", prefix, name, from),
                 {format("return {0}{{Kiv::enumerator(*_fwkType_{0}(), from)}};", name)});
  }
  declareReflectDoors(out, type);
}

void defineEnumerationFunctions(Writer& out, Type const& type) {
  std::string const name = type.localName();
  // The type function of a nested enumeration is a static member of the enclosing class: for Ham
  // in Fru the call is `Fru::_fwkType_Ham()`, and for Ham in a namespace just `_fwkType_Ham()`.
  std::string const outer = type.enclosing ? type.enclosing->localName() + "::" : "";
  out.function(format("inline Kiv::KivType const* kivTypeOf({})", name),
               {format("return {}_fwkType_{}();", outer, type.name.text)});
  out.function(format("inline Kiv::String8 stringValue({} value)", name),
               {"return Kiv::enumeratorName(*kivTypeOf(value), value);"});
  out.function(
      format("inline {0} sequenceToValue(Kiv::TextPosition& position, Kiv::TextPosition end, Kiv::TypeTag<{0}>)", name),
      {format("return Kiv::sequenceToValue<{}>(position, end);", name)});
  defineTextForm(out, type, "stringValue");
}

// Values.

void declareValueConstructors(Writer& out, Type const& type) {
  std::string const& name = type.name.text;
  out.line("{}() = default;", name);
  // With no parameters this constructor would declare the default one a second time.
  if (!type.parameters.empty()) {
    std::vector<std::string> initialisers;
    for (Attr const& attr : type.attrs) {
      if (!attr.inConstructor) continue;
      // A checked ham is initialised as `ham_(Kiv::withinLimits(KivAttrs::ham, ham))`. `KivAttrs`
      // is declared further down in the class, which works because initialisers are compiled as if
      // the class were complete.
      bool const checked = attr.limits && type.has(Trait::checked);
      initialisers.push_back(checked ? format("{0}_(Kiv::withinLimits(KivAttrs::{0}, {0}))", attr.name.text)
                                     : format("{0}_({0})", attr.name.text));
    }
    // A wrapper's constructor stays implicit, so that its plain value converts to it; other
    // constructors of one argument do not convert silently.
    bool const isExplicit = type.parameters.size() == 1 && !type.has(Trait::wrapper);
    out.line("{}{}({}) : {} {{}}", isExplicit ? "explicit " : "", name, declare(type.parameters, type),
             commas(initialisers));
  }
  // Neither reading constructor lists initialisers, so the members already hold the first values
  // from `declareStorage` when the runtime gets `this`.
  out.function(format("{}(Kiv::TextPosition& position, Kiv::TextPosition end)", name),
               {"Kiv::readText(*_fwkType(), this, position, end);"});
  out.function(format("{}(Kiv::ByteConnection::In* in, Kiv::StreamBogon)", name),
               {"in->nextValue(*_fwkType(), this);"});
}

void declareComparisons(Writer& out, Type const& type) {
  std::string const& name = type.name.text;
  std::string same;
  for (Attr const& attr : type.attrs) {
    if (attr.stored) same += format("{0}Kiv::same({1}_, other.{1}_)", same.empty() ? "" : ", ", attr.name.text);
  }
  out.gap();
  // With no stored attributes nothing is compared, and the parameter is left unnamed so that it
  // does not count as unused.
  out.function(format("bool kivSame({} const&{}) const", name, same.empty() ? "" : " other"),
               {format("return Kiv::all({});", same)});
  if (type.has(Trait::equality)) {
    out.function(format("friend bool operator==({0} const& a, {0} const& b)", name), {"return a.kivSame(b);"});
  }
  // Compares `value_` alone, so an ordered type must store an attribute named value. A `<=>` with
  // a body of its own brings no `==`, which comes only from the equality trait.
  if (type.has(Trait::ordered)) {
    out.function(format("friend auto operator<=>({0} const& a, {0} const& b)", name),
                 {"return a.value_ <=> b.value_;"});
  }
  if (type.has(Trait::wrapper)) {
    std::string const plain = spell(type.ownAttr("value")->use, type);
    // With its own `==` and an implicit constructor, a wrapper that also converted implicitly to
    // its plain type would make `a == 3` ambiguous. Without its own `==`, the implicit conversion
    // lets the plain type's operators serve.
    out.function(format("{}operator {}() const", type.has(Trait::equality) ? "explicit " : "", plain),
                 {"return value_;"});
    out.function(format("{} kivKey() const", plain), {"return value_;"});
  }
}

void declareValue(Writer& out, Type const& type) {
  out.open("class {} {{", type.name.text);
  out.label("public:");
  declareValueConstructors(out, type);
  declareFunctions(out, type);
  declareComparisons(out, type);
  declareRecords(out, type);
  declareNatives(out, type.natives);
  declareStorage(out, type);
  out.close("};");
}

// Counted types.

void declareHelperTypes(Writer& out, Type const& type) {
  out.gap();
  for (Attr const& attr : type.attrs) {
    if (attr.watched) out.line("class {};", helperClassOf(attr));
    if (!attr.isCollection()) continue;
    out.line("using {}Iterator = Kiv::Iterator<{}>;", capitalized(attr.name.text), storageOf(attr));
    // Child collections and arrays get an iterator but no entry type; for the others, the entry
    // pairs the key's type with the element's.
    if (attr.isChild() || attr.shape == Attr::array) continue;
    out.line("using {} = Kiv::Entry<{}, {}>;", helperClassOf(attr), spell(*attr.key, type), spell(attr.use, type));
  }
}

std::string declareWithDefaults(Type const& type) {
  std::vector<std::string> declarations;
  for (Parameter const& parameter : type.parameters) {
    declarations.push_back(declare({parameter}, type) + (parameter.fallback ? " = " + parameter.fallbackCode : ""));
  }
  return commas(declarations);
}

void declareCounted(Writer& out, Type const& type) {
  std::string const& name = type.name.text;
  bool const isReactor = type.kind == Type::reactor;
  out.open("class {} : public {} {{", name, isReactor ? "Kiv::KivReactor" : spell(*type.base, type));
  out.label("public:");
  out.line("using Ptr = Kiv::Ptr<{}>;", name);
  out.line("using PtrConst = Kiv::Ptr<{} const>;", name);
  // `emitCompanions` defines these two under the same condition, so the tests must agree.
  if (!isReactor) {
    out.line("class NotifieeConst;");
    out.line("class Notifiee;");
  }
  // Nested types and helper names come before the functions, because a signature in a class can
  // only use names that are already declared.
  for (Type const& nested : type.nested) emitType(out, nested);
  declareHelperTypes(out, type);

  out.gap();
  out.line("explicit {}({});", name, declareWithDefaults(type));
  out.line("~{}() override;", name);
  if (type.kind != Type::entity) out.line("static Ptr {}Is({});", name, declareWithDefaults(type));
  declareFunctions(out, type);
  if (type.memberKey) {
    out.gap();
    out.function(format("{} fwkKey() const", spell(type.memberKey->use, type)),
                 {format("return {}();", type.memberKey->name.text)});
  }
  declareRecords(out, type);
  declareNatives(out, type.natives);
  declareStorage(out, type);
  out.close("};");
}

void defineNotifiees(Writer& out, Type const& type) {
  std::string const& name = type.name.text;
  std::string const self = spell(type, type);
  std::string const base = spell(*type.base, type) + "::NotifieeConst";
  // The cast goes from a base down to the type, for which C++ needs the complete class; hence
  // these definitions follow the outermost class.
  std::string const notifier = format("return static_cast<{}*>(kivRawNotifier());", self);
  out.gap();
  out.open("class {}::NotifieeConst : public {} {{", name, base);
  out.label("public:");
  // Passes the type's own record up through the protected constructors, so each base notifiee
  // learns the most derived type observed and not its own.
  out.line("NotifieeConst() : NotifieeConst({}::_fwkType()) {{}}", self);
  out.function(self + "::PtrConst notifier() const", {notifier});
  out.gap();
  for (Attr const& attr : type.attrs) {
    if (!attr.hasHook()) continue;
    // The empty bodies let a notifiee override only the hooks that it wants.
    for (Function const& hook : hooksOf(attr, type)) out.line("virtual void {} {{}}", hook.signature());
  }
  declareNatives(out, type.notifieeNatives);
  out.label("protected:");
  out.line("explicit NotifieeConst(Kiv::KivType const* observed) : {}(observed) {{}}", base);
  out.close("};");

  out.gap();
  // Derives from its own `NotifieeConst`, not from the base type's `Notifiee`. Its `notifier`
  // hides the inherited one and gives a pointer through which the notifier can be changed.
  out.open("class {0}::Notifiee : public {0}::NotifieeConst {{", name);
  out.label("public:");
  out.function(self + "::Ptr notifier() const", {notifier});
  out.close("};");
}

void defineWatcher(Writer& out, Attr const& watched) {
  Type const& reactor = *watched.owner;
  std::string const& name = reactor.name.text;
  out.gap();
  out.open("class {}::{} : public Kiv::KivWatcher<{}, {}> {{", name, helperClassOf(watched),
           spell(*watched.use.type, reactor), name);
  out.label("public:");
  out.line("using KivWatcher::KivWatcher;");
  out.function(format("void {}Is({}* reactor)", uncapitalized(name), name), {"kivReactorIs(reactor);"});
  std::vector<std::string> replayed;
  for (Attr const& handler : reactor.attrs) {
    // One watcher serves all handlers that react to the same watched attribute, which is matched
    // by address, so the attributes must not be copied or moved after checking.
    if (!handler.reaction || handler.reaction->watchedAttr != &watched) continue;
    Attr const& target = *handler.reaction->targetAttr;
    std::string const hook = hooksOf(target, reactor)[0].name;
    out.function(
        format("void {}({}) override", hook, declareKey(target, reactor)),
        {format("kivRun({});", commas({format("&{}::{}", name, dispatcherOf(*handler.reaction)), passKey(target)}))});
    // A keyed hook cannot be replayed here, since there is no key to call it with.
    if (!target.isKeyed()) replayed.push_back(hook + "();");
  }
  out.label("private:");
  out.function("void kivReplay() override", replayed);
  out.close("};");
}

// Any type.

void emitType(Writer& out, Type const& type) {
  out.gap();
  out.doc(type.doc);
  if (type.kind == Type::enumeration) return declareEnumeration(out, type);
  type.isCounted() ? declareCounted(out, type) : declareValue(out, type);
}

/// What stands in the namespace, after the outermost class.
void emitCompanions(Writer& out, Type const& type) {
  for (Type const& nested : type.nested) emitCompanions(out, nested);
  out.gap();
  if (type.kind == Type::enumeration) {
    defineEnumerationFunctions(out, type);
  } else if (type.kind == Type::value) {
    defineTextForm(out, type, "valueToStrep");
  } else if (type.kind != Type::reactor) {
    defineNotifiees(out, type);
  }
  for (Attr const& attr : type.attrs) {
    if (attr.watched) defineWatcher(out, attr);
  }
  out.gap();
  if (type.has(Trait::factory)) out.line("{}::Ptr {}({});", type.name.text, factoryOf(type), declareWithDefaults(type));
  defineReflectDoors(out, type);
  defineLogDoors(out, type);
}

} // namespace

std::string emitHeader(Module const& module) {
  Writer out;
  out.line("// Generated by kivc from {}.kiv. Change that file, not this one.", module.name);
  out.line("#pragma once");
  out.gap();
  out.line("#include <Kiv/Surface.h>");
  for (Word const& import : module.imports) out.line("#include <{}.h>", import.text);
  for (std::string const& prologue : module.prologues) {
    out.gap();
    out.verbatim(prologue);
  }
  out.gap();
  out.line("/// Registers the module's types, unless that has been done. Loading the module calls it.");
  out.line("void {}();", initialiserOf(module));

  // Only names are declared here, each in its type's own namespace, so that native text and types
  // further up can mention a class before its definition.
  for (Type const* type : module.types()) {
    if (!type->usedEarly) continue;
    out.enter(type->scope);
    out.line("class {};", type->name.text);
  }
  for (auto const& item : module.items) {
    if (auto const* native = std::get_if<Native>(&item)) {
      out.enter(native->scope);
      out.verbatim(native->text);
    } else if (Type const& type = std::get<Type>(item); !type.external) {
      // The companions follow each outermost type at once, so later items can use its notifiees
      // and text functions.
      out.enter(type.scope);
      emitType(out, type);
      emitCompanions(out, type);
    }
  }
  out.enter("");
  return out.text();
}

} // namespace kivc

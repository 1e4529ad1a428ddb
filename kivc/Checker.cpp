// Checking a module type by type.
#include <kivc/Checker.h>
#include <kivc/Literals.h>
#include <kivc/Surface.h>

#include <algorithm>
#include <map>
#include <set>

namespace kivc {

namespace {

// Each level of inheritance has its own block of ids, so attributes of a derived type cannot
// collide with inherited ones. giveIds works out the limits.
constexpr int idsPerDepth = 128;

/// The public names without the runtime's prefix that the hand-written bases of generated classes already have.
constexpr std::string_view objectMembers =
    " references referencesInc referencesDec liveObjects enableThreadSafePointers handleZeroRef"
    " hasNotificationActive hasNotificationActiveIs isNondestructing isNondestructingIs zeroReferences"
    " zeroReferencesIs notificationException ";
constexpr std::string_view entityMembers =
    " name parent parentIs parentAttr parentAttrId parentAttrIdIs fullName attributeString newEntity entity entityId"
    " singleton singletonIs singletonExists ";

void checkEnumeration(Type& type) {
  type.size = 4;
  std::set<std::int64_t> numbers;
  std::int64_t next = 0;
  for (Attr& enumerator : type.attrs) {
    // An enumerator without a number follows the one before: with A = 5, B becomes 6. Since `next`
    // has 64 bits, counting past INT32_MAX does not overflow and is caught in the next round.
    if (enumerator.value) next = integerOf(*enumerator.value);
    if (next < 0 || next > INT32_MAX) fail(enumerator.name.at, "an enumerator lies between 0 and {}", INT32_MAX);
    if (!numbers.insert(next).second) fail(enumerator.name.at, "another enumerator is {} already", next);
    enumerator.id = static_cast<int>(next++);
    enumerator.use.type = &type;
  }
  if (!numbers.contains(0)) fail(type.name.at, "an enumeration needs an enumerator for 0, its default");
}

void resolveBase(Type& type, Scope& scope) {
  if (!type.baseName) {
    // Without a written base an entity derives from the built-in entity type and other counted
    // types from the pointer interface. Values have none and leave early below, with no depth or
    // logging to inherit.
    type.base = type.kind == Type::entity ? &entityType() : type.isCounted() ? &ptrInterfaceType() : nullptr;
  } else if (type.kind != Type::entity && type.kind != Type::object) {
    fail(type.baseName->at, "only an entity or an object has a base");
  } else {
    Type const& base = scope.find(*type.baseName, type);
    if (!base.complete) fail(type.baseName->at, "a base must be declared before the types that derive from it");
    if (base.kind != type.kind || (base.external && base.code.empty())) {
      fail(type.baseName->at, "'{}' cannot be the base of '{}'", base.fullName(), type.name.text);
    }
    type.base = &base;
  }
  if (!type.base) return;
  type.depth = type.base->depth + 1;
  type.logged = type.has(Trait::logged) || type.base->logged;
}

void checkAttrNames(Type const& type) {
  for (Attr const& attr : type.attrs) {
    if (attr.form == Attr::reserved) continue;
    Word const& name = attr.name;
    // A nested enumeration's constants get a suffix, so they can be called anything but the runtime's.
    if (!type.enclosing || attr.form != Attr::enumerator) {
      checkName(name, false);
    } else if (keepsToTheRuntimesPrefix(name.text)) {
      fail(name.at, "names that begin with 'kiv' are the runtime's");
    }
    // Finding an earlier attribute under the same name is what reveals a duplicate, so the later
    // one is reported together with the place of the first.
    if (Attr const* first = type.ownAttr(name.text); first != &attr) {
      fail(firstDeclared(first->name.at), name.at, "'{}' is declared twice", name.text);
    }
    // The lists have a blank around each name, so searching with blanks finds whole words: `Name`
    // does not match inside `fullName`.
    auto const isAmong = [&](std::string_view names) { return names.find(" " + name.text + " ") != names.npos; };
    if ((type.isCounted() && isAmong(objectMembers)) || (type.kind == Type::entity && isAmong(entityMembers))) {
      fail(name.at, "the name '{}' is taken", name.text);
    }
  }
}

void giveIds(Type& type) {
  // At depth 1 the ids run from 130 to 255, and at depth 2 from 258 to 383. The base's ids lie in
  // a lower block.
  int const first = type.depth * idsPerDepth + 2;
  int const last = first + idsPerDepth - 3;
  std::set<int> taken;
  int next = first;
  for (Attr& attr : type.attrs) {
    // An override shares the id of the first declaration, from another block, so it skips the
    // range test and does not advance `next`.
    if (attr.overridden) {
      attr.id = attr.overridden->id;
      continue;
    }
    // A written id also moves the count: after 140 the next attribute gets 141. Reserved
    // attributes are not skipped in this loop, so they occupy an id as well.
    std::int64_t const id = attr.has(Trait::id) ? integerOf(attr.traits.value(Trait::id)) : next;
    if (id < first || id > last)
      fail(attr.name.at, "the ids of '{}' lie between {} and {}", type.name.text, first, last);
    attr.id = static_cast<int>(id);
    if (!taken.insert(attr.id).second) fail(attr.name.at, "the id {} is taken", id);
    // A child leaves room for its constructor parameters that the owner passes on: with id 130 and
    // two of them, the next attribute gets 133.
    auto const passedOn = std::ranges::count_if(type.parameters, [&](auto& p) { return p.ofChild && p.attr == &attr; });
    next = attr.id + 1 + static_cast<int>(passedOn);
  }
}

void checkValueTraits(Type& type) {
  type.traits.allowOnly(
      {Trait::equality, Trait::ordered, Trait::wrapper, Trait::bare, Trait::checked, Trait::truncating}, "a value");
  // Counts by the `stored` flag, so checkAttr must have run on every field. Computed ones do not
  // count.
  auto const fields = std::ranges::count_if(type.attrs, &Attr::stored);
  Parameter const* value = type.parameter("value");
  type.traits.require(Trait::wrapper, fields == 1 && value && value->use.type->kind != Type::value,
                      "one field, 'value', of a built-in type and in the constructor");
  type.traits.require(Trait::bare, fields == 1, "exactly one field");
  type.traits.require(Trait::ordered, type.has(Trait::wrapper) && type.has(Trait::equality),
                      "'wrapper' and 'equality'");
  if (!type.notifieeNatives.empty()) fail(type.name.at, "a value has no notifiees");
  // Sums up the stored fields without padding: fields of 4 and 2 bytes make 6. checkKey reads such
  // sizes from the types of keys.
  for (Attr const& attr : type.attrs) type.size += attr.stored ? attr.use.type->size : 0;
}

void checkCountedTraits(Type const& type) {
  type.traits.allowOnly({Trait::factory, Trait::byName, Trait::logged, Trait::init, Trait::fini, Trait::optionalRefs},
                        "a counted type");
  type.traits.require(Trait::logged, type.kind == Type::entity, "an entity");
  auto const& parameters = type.parameters;
  // The first parameter has no attribute behind it only if it is the entity's name. The test for
  // an empty list comes first because `begin() + 1` would be invalid without it.
  bool const nameSuffices =
      !parameters.empty() && !parameters[0].attr &&
      std::all_of(parameters.begin() + 1, parameters.end(), [](auto& p) { return p.fallbackCode == "nullptr"; });
  type.traits.require(Trait::byName, nameSuffices, "a constructor that takes the name, and else only null by default");
  for (Trait const trait : {Trait::init, Trait::fini}) {
    if (type.has(trait)) plainProcedure(type, type.traits.value(trait));
  }
}

/// No two attributes may give the class functions of one name, and `slots` must name virtual ones.
void checkFunctions(Type const& type) {
  std::map<std::string, Attr const*> givers;
  std::set<std::string> virtuals;
  for (Attr const& attr : type.attrs) {
    for (Function const& function : functionsOf(attr)) {
      // emplace keeps the first attribute that gave a name. One attribute may give several
      // functions of the same name, as overloads; a second attribute may not.
      Attr const* giver = givers.emplace(function.name, &attr).first->second;
      if (giver != &attr) fail(attr.name.at, "'{}' already gives the class a '{}'", giver->name.text, function.name);
      if (function.slot != Function::none) virtuals.insert(function.name);
    }
  }
  for (Word const& slot : type.slots) {
    if (!virtuals.contains(slot.text)) fail(slot.at, "'{}' is no virtual function of this type", slot.text);
  }
}

// The order matters. The base comes first because attributes are looked up in it, and nested types
// precede the attributes that use them. All attribute types are resolved before the constructor
// copies them, and the constructor before checkAttr reads inConstructor. Ids and traits come last,
// as they need `overridden` and `stored`.
void checkType(Type& type, Scope& scope) {
  checkName(type.name, true);
  if (type.enclosing && type.name.text == type.enclosing->name.text)
    fail(type.name.at, "it is named as its outer type");
  checkAttrNames(type);
  if (type.kind == Type::enumeration) {
    checkEnumeration(type);
  } else if (!type.external) {
    resolveBase(type, scope);
    for (Type& nested : type.nested) checkType(nested, scope);
    for (Attr& attr : type.attrs) resolveTypes(attr, scope);
    checkConstructor(type);
    for (Attr& attr : type.attrs) checkAttr(attr);
    giveIds(type);
    type.isCounted() ? checkCountedTraits(type) : checkValueTraits(type);
    checkFunctions(type);
  }
  // Set last, so that while a type is being checked, it cannot contain itself by value or serve as
  // its own base.
  type.complete = true;
}

/// Types declared side by side share a scope with what their header gives each: an enumeration `E` a conversion
/// `EInstance`, and where the scope is a namespace, its enumerators unsuffixed beside the text forms of every type.
/// `types` holds them in the order of their declaration.
void checkSiblings(std::vector<Type const*> const& types, bool inNamespace) {
  std::map<std::string, std::string> taken;
  // emplace does not replace an entry, so the message names whoever took the name first.
  auto const take = [&](Word const& name, std::string what) {
    auto const [at, isNew] = taken.emplace(name.text, what);
    if (!isNew) fail(name.at, "the name '{}' is taken by {}", name.text, at->second);
  };
  if (inNamespace) {
    for (std::string const function : {"stringValue", "valueToStrep", "sequenceToValue"}) {
      taken.emplace(function, "a text form of the types");
    }
  }
  for (Type const* type : types) {
    take(type->name, fmt::format("the type '{}'", type->name.text));
    if (type->kind != Type::enumeration) continue;
    // An enumeration `Color` thus also takes `ColorInstance`, and a type of that name beside it is
    // refused.
    take(Word{type->name.text + "Instance", type->name.at}, fmt::format("the conversion of '{}'", type->name.text));
    for (Attr const& enumerator : type->attrs) {
      // A nested one's constants get a suffix, which the members' storage has too.
      std::string const name = enumerator.name.text + (inNamespace ? "" : "_");
      take(Word{name, enumerator.name.at}, fmt::format("an enumerator of '{}'", type->name.text));
    }
  }
}

void checkSiblingsOf(Type const& type) {
  if (type.nested.empty()) return;
  std::vector<Type const*> nested;
  for (Type const& inner : type.nested) nested.push_back(&inner);
  checkSiblings(nested, false);
  // The storage of an attribute is named with the same suffix as a nested enumerator.
  for (Type const& inner : type.nested) {
    if (inner.kind != Type::enumeration) continue;
    for (Attr const& enumerator : inner.attrs) {
      // Only data clashes, because it is what has storage: a procedure may share its name with a
      // nested enumerator.
      if (Attr const* const attr = type.ownAttr(enumerator.name.text); attr && attr->form == Attr::data) {
        fail(enumerator.name.at, "the name '{}' is taken by an attribute of '{}'", enumerator.name.text,
             type.name.text);
      }
    }
  }
  for (Type const& inner : type.nested) checkSiblingsOf(inner);
}

/// A type that a hash map of its own module holds as a child knows its key.
void findMemberKey(Type& type, Module const& module) {
  // An owner needs its child's type complete, so it usually stands after it, and the key cannot be
  // known while the child itself is checked. This is therefore a second pass over the module.
  for (Type const* owner : module.types()) {
    for (Attr const& attr : owner->attrs) {
      if (attr.isChild() && attr.shape == Attr::map && attr.use.type == &type) {
        type.memberKey = type.parameter(attr.memberKey);
      }
    }
  }
}

} // namespace

// Serves the traits that name a procedure to call, such as 'handler', 'madeBy', 'init' and 'fini'.
// It tests the form and the empty parameter list, but not what the procedure returns.
Attr const& plainProcedure(Type const& type, Word const& name) {
  Attr const* procedure = type.attr(name.text);
  if (!procedure || procedure->form != Attr::procedure || !procedure->parameters.empty()) {
    fail(name.at, "'{}' is no procedure of '{}' that takes no arguments", name.text, type.name.text);
  }
  return *procedure;
}

void check(Module& module, Scope& scope) {
  // Makes the module's names known before any type is checked, so a reference can name a type
  // further down.
  scope.add(module);
  for (auto& item : module.items) {
    if (auto* type = std::get_if<Type>(&item)) checkType(*type, scope);
  }
  for (auto& item : module.items) {
    if (auto* type = std::get_if<Type>(&item)) findMemberKey(*type, module);
  }
  // Types of one namespace may be spread over the module, so they are gathered first. Going
  // through the items in order keeps each list in the order of declaration that checkSiblings
  // expects.
  std::map<std::string, std::vector<Type const*>> byNamespace;
  for (auto const& item : module.items) {
    if (auto const* type = std::get_if<Type>(&item)) {
      byNamespace[type->scope].push_back(type);
      checkSiblingsOf(*type);
    }
  }
  for (auto const& [scope, types] : byNamespace) checkSiblings(types, true);
}

} // namespace kivc

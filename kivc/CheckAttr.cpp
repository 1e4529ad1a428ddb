// From an attribute's traits to what it offers.
#include <kivc/Checker.h>
#include <kivc/Literals.h>

#include <algorithm>

namespace kivc {

namespace {

using enum Trait;

// Decides whether a value can be written to the attribute log. A value type is searched field by
// field, and a type without stored fields passes, since all_of holds on an empty list. The
// recursion ends because resolve() in CheckTypes.cpp accepts a type held by value only once it is
// complete, so a value cannot contain itself.
bool canTravel(TypeUse const& use) {
  Type const& type = *use.type;
  // Only entities travel by pointer: a reference to one passes whatever its type, but a child
  // passes only if its type is logged too. Pointers to other counted types are refused.
  if (use.isPointer()) return type.kind == Type::entity && (use.hold == TypeUse::ref || type.logged);
  return type.kind != Type::address &&
         std::ranges::all_of(type.attrs, [](Attr const& field) { return !field.stored || canTravel(field.use); });
}

/// A field that a text leaves out is given its value in place, where a copy that failed halfway would leave nothing.
bool copiesPlainly(Type const& type) {
  if (type.kind == Type::value) {
    // checkValueTraits refuses a wrapper around another value type, so this recursion goes one
    // level deep. Any value type that is no wrapper ends up as null here and yields false.
    Attr const* value = type.has(wrapper) ? type.ownAttr("value") : nullptr;
    return value && copiesPlainly(*value->use.type);
  }
  return type.kind == Type::boolean || type.kind == Type::integer || type.kind == Type::real ||
         type.kind == Type::enumeration;
}

// The names of the parameters play no part, but their number, order, types and out and copy marks
// do.
bool sameSignature(Attr const& a, Attr const& b) {
  return a.form == b.form && a.use.sameAs(b.use) && a.isConst() == b.isConst() &&
         std::ranges::equal(a.parameters, b.parameters, [](Parameter const& x, Parameter const& y) {
           return x.use.sameAs(y.use) && x.out == y.out && x.copy == y.copy;
         });
}

// Sets attr.overridden, which checkData, checkLogging and giveIds read later, so it has to run
// before them. The base is complete by then, so its attributes already carry their final flags.
void checkOverride(Attr& attr) {
  Type const* base = attr.owner->base;
  Attr const* inherited = base ? base->attr(attr.name.text) : nullptr;
  if (inherited && !attr.has(override)) fail(attr.name.at, "the base has a '{}' too: say 'override'", attr.name.text);
  if (!attr.has(override)) return;

  // This has to come before the next line, which dereferences `inherited`.
  attr.traits.require(override, inherited, "an attribute of this name in a base");
  // Points at the first declaration, not at the nearest override. If A declares f and B and C each
  // override it in turn, C finds B's f but stores A's, which is the one that carries 'overridable'
  // and the flags to take over.
  attr.overridden = inherited->overridden ? inherited->overridden : inherited;
  Attr const& first = *attr.overridden;
  attr.traits.require(override, first.has(overridable) && !first.isKeyed() && !first.isChild() && !attr.isKeyed(),
                      "an overridable procedure, value or reference");
  // For data the first declaration must also be stored, so a computed one cannot be overridden
  // even if the types agree.
  attr.traits.require(override, sameSignature(attr, first) && (attr.form != Attr::data || first.stored),
                      "the base's signature");
  attr.traits.require(overridableGetter, first.has(overridableGetter), "a base whose getter is overridable");
  // giveIds copies the id of the overridden attribute, so an id written here would have no effect.
  attr.traits.require(id, false, "an attribute that is no override");
}

// Procedures.

void checkReaction(Attr& handler) {
  // Links a handler to the attribute it runs on, in two steps: first the reactor's own reference,
  // then the notifying attribute of the type behind it. The handler's parameters are compared
  // last, because what they must be depends on that attribute.
  Reaction& reaction = *handler.reaction;
  Type const& reactor = *handler.owner;
  Attr const* watched = reactor.ownAttr(reaction.watched.text);
  if (reactor.kind != Type::reactor) fail(reaction.watched.at, "only a reactor watches other objects");
  if (!watched || watched->form != Attr::data || !watched->use.isConst || watched->isKeyed()) {
    fail(reaction.watched.at, "a reactor watches one of its own 'ref const' attributes");
  }
  Type const& watchedType = *watched->use.type;
  // The target's `notifying` flag is set when its type is checked, hence the demand for a complete
  // type. A reactor type is let through here because the next test refuses it wherever it is
  // declared, with a message that fits better.
  if (!watchedType.complete && watchedType.kind != Type::reactor) {
    fail(reaction.watched.at, "'{}' must be declared before the reactor that watches it", watched->use.name.text);
  }
  Attr const* target = watchedType.complete ? watchedType.attr(reaction.attr.text) : nullptr;
  if (!target || !target->notifying || watchedType.kind == Type::reactor) {
    fail(reaction.attr.at, "'{}' has no attribute '{}' that notifies", watched->use.name.text, reaction.attr.text);
  }
  // The handler's own pair is stored after this loop, so it cannot match itself. Of two handlers
  // for one pair, the one checked later is reported.
  for (Attr const& other : reactor.attrs) {
    if (other.reaction && other.reaction->watchedAttr == watched && other.reaction->targetAttr == target) {
      fail(reaction.attr.at, "'{}' runs on this already", other.name.text);
    }
  }
  reaction.watchedAttr = watched;
  reaction.targetAttr = target;

  // A keyed target hands its key to the handler. An argument written in the reaction takes
  // precedence over that, and neither means a handler without parameters.
  TypeUse const* argument = target->isKeyed() ? &*target->key : nullptr;
  if (reaction.argument) {
    Attr const* own = reactor.ownAttr(reaction.argument->text);
    // `inConstructor` was set by checkConstructor, which checkType runs before it checks any
    // attribute.
    if (!own || !own->inConstructor) fail(reaction.argument->at, "this is no parameter of the reactor's constructor");
    argument = &own->use;
  }
  auto const& parameters = handler.parameters;
  // The conditional applies to the whole `||` chain: with an argument, exactly one parameter of
  // its type that is not `out`; without one, an empty list. A target kept under a U32 thus needs a
  // handler that takes one U32.
  if (argument ? parameters.size() != 1 || parameters[0].out || !parameters[0].use.sameAs(*argument)
               : !parameters.empty()) {
    fail(handler.name.at, "this handler must take {}", argument ? "one " + argument->type->fullName() : "no arguments");
  }
}

void checkProcedure(Attr& attr) {
  attr.traits.allowOnly({overridable, override, isConst, isInline, id, unregistered, unreadable, unmarked},
                        "a procedure");
  if (attr.reaction) checkReaction(attr);
}

// The members that only values have.

std::string spellBound(Literal const& bound, Type const& type) {
  // A bound given as a name is a constant of the type and has to be qualified in the generated
  // text: `highest` in `Port` becomes `Port::highest`, while `10` stays as it is.
  return bound.kind == Token::name ? type.name.text + "::" + bound.text : bound.text;
}

void checkRange(Attr& attr) {
  auto const& [min, max] = *attr.range;
  Type const& type = *attr.owner;
  // Reads `stored`, so checkData must have set it before it calls this.
  if (type.isCounted() || attr.use.type->kind != Type::integer || !attr.stored) {
    fail(min.at, "only an integer field of a value has limits");
  }
  // Names are looked up in the owner, so a limit may be one of its constants. For a field `value`
  // of `Port` with limits 1 and 10 the message reads "Port::value < 1 or > 10 not allowed".
  attr.limits = {integerOf(min, &type), integerOf(max, &type),
                 fmt::format("{}::{} < {} or > {} not allowed", type.name.text, attr.name.text, spellBound(min, type),
                             spellBound(max, type))};
  checkFits(attr.limits->min, *attr.use.type, min.at);
  checkFits(attr.limits->max, *attr.use.type, max.at);
  if (attr.limits->min > attr.limits->max) {
    fail(min.at, "the limits are reversed: {} is above {}; write the lower one first", min.text, max.text);
  }
  // A field without a written default starts at 0, and that has to lie within the limits as well.
  // Limits from 1 to 10 are therefore refused unless the field also has a default such as 1.
  std::int64_t const initial = attr.value ? integerOf(*attr.value, &type) : 0;
  if (initial < attr.limits->min || initial > attr.limits->max) fail(min.at, "the default lies outside these limits");
}

void checkConstantOrAlias(Attr& attr) {
  attr.traits.allowOnly({}, "a constant or an alias");
  // Both forms dereference attr.value further down, so it must be set for either of them.
  if (attr.owner->isCounted() || attr.isKeyed() || attr.range || attr.use.type->kind != Type::integer) {
    fail(attr.name.at, "constants and aliases are plain integers in a value");
  }
  if (attr.form == Attr::constant) {
    attr.valueCode = literalCode(*attr.value, attr.use, *attr.owner);
    return;
  }
  // An alias keeps the name of its field as the text of its value. The tests use nothing that
  // checkAttr sets, so the field may be declared after its alias.
  Attr const* field = attr.owner->ownAttr(attr.value->text);
  if (!field || field->form != Attr::data || field->isKeyed() || field->has(writeonly) ||
      field->use.type->kind != Type::integer) {
    fail(attr.value->at, "'{}' is no integer field of '{}'", attr.value->text, attr.owner->name.text);
  }
}

// Data.

/// Chooses those of the child's constructor parameters that the owner asks for, and with them the key.
void checkChild(Attr& attr) {
  // Reads the child's resolved parameters. For a child of the owner's own type that works because
  // checkConstructor has finished with the owner before this runs.
  Type const& child = *attr.use.type;
  Location const at = attr.use.name.at;
  // A parameter without `attr` is the entity's name. When members are kept under another
  // attribute, that name is neither asked for nor demanded by default.
  bool const namedAfterKey = attr.isKeyed() && attr.memberKey != "name";
  auto const isAskedFor = [&](Parameter const& parameter) {
    // Example: a child's constructor takes `name` and `port`. Kept under `port`, only `port` is
    // asked for; as a single child or kept under `name`, both are. A written list replaces this
    // choice altogether.
    if (!attr.childArguments) return parameter.attr || !namedAfterKey;
    return std::ranges::count(*attr.childArguments, parameter.name.text, &Word::text) != 0;
  };
  for (Parameter const& parameter : child.parameters) {
    if (isAskedFor(parameter)) {
      attr.parameters.push_back(parameter);
    } else if (!parameter.fallback && (parameter.attr || !namedAfterKey)) {
      fail(at, "'{}' has no default for '{}'", child.name.text, parameter.name.text);
    }
  }
  for (Word const& argument : attr.childArguments.value_or(std::vector<Word>{})) {
    if (!child.parameter(argument.text)) fail(argument.at, "'{}' has no such parameter", child.name.text);
  }
  if (child.kind == Type::entity && attr.owner->kind != Type::entity) fail(at, "only an entity can own an entity");
  // A child whose chosen list is empty meets the second condition, since all_of holds on nothing.
  // A parameter that is passed on to a grandchild does not count as writable.
  attr.traits.require(resized,
                      !attr.isKeyed() && std::ranges::all_of(attr.parameters,
                                                             [](Parameter const& p) {
                                                               return p.attr && p.attr->hasSetter && !p.ofChild;
                                                             }),
                      "a single child whose constructor parameters are all writable");

  if (!attr.isKeyed()) return;
  Parameter const* key = child.parameter(attr.memberKey);
  // The key must be one of the values the owner asks for, and it must not change later, or a
  // member would no longer match the key it is kept under. For `name` there is no attribute behind
  // the parameter, hence the test of key->attr for null.
  if (!key || !isAskedFor(*key) || key->ofChild || (key->attr && key->attr->has(writable))) {
    fail(attr.key->name.at, "'{}' is no fixed constructor parameter of '{}'", attr.memberKey, child.name.text);
  }
  // Until now the key had the type of a name as a placeholder from resolveMemberKey. Here it gets
  // the type of the child's parameter, so this must come before checkKey and checkLogging. The
  // written name stays, for later messages.
  attr.key = TypeUse{attr.key->name, key->use.hold, key->use.isConst, key->use.type};
}

void checkReflectedAccess(Attr const& attr) {
  attr.traits.allowOnly({reads, writes, deletes, id}, "an attribute that procedures serve");
  // The loop below dereferences the key and looks up both traits, so this requirement has to come
  // first.
  attr.traits.require(reads, attr.isKeyed() && attr.has(writes), "a key, and 'writes'");
  for (Trait const trait : {reads, writes}) {
    Attr const* procedure = attr.owner->attr(attr.traits.value(trait).text);
    // The two differ in the second parameter: it must be `out` for 'reads' and must not be for
    // 'writes'.
    bool const fits = procedure && procedure->form == Attr::procedure && procedure->parameters.size() == 2 &&
                      procedure->parameters[0].use.sameAs(*attr.key) && !procedure->parameters[0].out &&
                      procedure->parameters[1].use.sameAs(attr.use) && procedure->parameters[1].out == (trait == reads);
    attr.traits.require(trait, fits, trait == reads ? "a procedure (key, out value)" : "a procedure (key, value)");
  }
  if (!attr.has(deletes)) return;
  Attr const* deleter = attr.owner->attr(attr.traits.value(deletes).text);
  bool const fits = deleter && deleter->form == Attr::procedure && deleter->parameters.size() == 1 &&
                    deleter->parameters[0].use.sameAs(*attr.key) && !deleter->parameters[0].out;
  attr.traits.require(deletes, fits, "a procedure (key)");
}

// The first kind that fits decides, so the order matters: a computed attribute with a key is
// judged as computed, not as a collection. It relies on the flags `watched` and `hasSetter` that
// checkData sets beforehand.
void checkDataTraits(Attr const& attr) {
  Traits const& traits = attr.traits;
  if (attr.has(reads)) return checkReflectedAccess(attr);
  if (attr.has(writeonly)) {
    traits.allowOnly({writeonly, overridable, isConst, isInline, id, unregistered}, "a write-only attribute");
    return traits.require(writeonly, !attr.isKeyed() && !attr.isChild(), "one value or reference");
  }
  if (attr.has(computed)) {
    traits.allowOnly(
        {computed, writable, overridable, overridableGetter, isConst, isInline, notifying, id, unregistered},
        "a computed attribute");
    return traits.require(computed, attr.memberKey.empty() && !attr.isChild(), "values or references");
  }
  if (attr.watched) return traits.allowOnly({id, unregistered}, "a watched reference");
  if (attr.isKeyed() || attr.isChild()) {
    traits.allowOnly({overridable, readonly, silent, notifying, unlogged, getter, mutators, handler, resized, array,
                      queue, id, unregistered, opaque, unmarked},
                     "a collection or a child");
    traits.require(resized, attr.isChild(), "a child");
    // shapeOf gives this shape only to keyed attributes, so the test also refuses 'array' on a
    // single child. References kept under `name` fail through their memberKey.
    traits.require(array, attr.shape == Attr::array && (attr.isChild() || attr.memberKey.empty()), "an index");
    return traits.require(queue, attr.shape == Attr::queue && !attr.isChild(), "references under an index");
  }
  traits.allowOnly({overridable, override, readonly, writable, silent,       notifying, unlogged,
                    isConst,     cache,    madeBy,   handler,  inc,          getter,    overridableGetter,
                    mutators,    isInline, weak,     id,       unregistered, opaque,    unmarked,
                    omitted},
                   "one value or reference");
  traits.require(omitted, !attr.owner->isCounted(), "a field of a value");
  // A stored value outside the constructor has a setter without asking, so 'writable' would add
  // nothing there.
  traits.require(writable, attr.inConstructor, "a constructor parameter or 'computed'");
  traits.require(inc, attr.use.type->kind == Type::integer && attr.hasSetter && !attr.isConst() && !attr.has(override),
                 "an integer with a plain setter");
  traits.require(weak, attr.use.hold == TypeUse::ref && !attr.has(override), "a reference");
  traits.require(isInline, attr.hasGetterByHand(), "something that is written by hand");
  traits.require(madeBy, attr.use.hold == TypeUse::ref && !attr.hasGetterByHand() && !attr.has(override),
                 "a reference whose getter is not written by hand");
}

// An extra filter for values, ahead of the general checks. Constants and aliases pass through it
// and are judged in checkConstantOrAlias.
void checkValueMember(Attr const& attr) {
  if (attr.form == Attr::procedure) return attr.traits.allowOnly({isConst, isInline, id}, "a procedure of a value");
  if (attr.form != Attr::data) return;
  attr.traits.allowOnly({readonly, writable, computed, isInline, id, omitted}, "a field of a value");
  if (attr.use.isPointer() || attr.isCollection()) fail(attr.name.at, "a value holds only single values");
}

void checkLogging(Attr& attr) {
  // Reads `notifying`, so checkData calls this last. An override takes the answer of the first
  // declaration instead of its own.
  attr.logged = attr.owner->logged && attr.stored && attr.notifying && attr.hasSetter && !attr.has(unlogged);
  if (attr.overridden) attr.logged = attr.overridden->logged;
  // A constructor's values travel too, even without a setter. 'unlogged' does not exempt them, so
  // the message suggests it only where the attribute itself is logged.
  bool const travels = attr.logged || (attr.owner->logged && attr.inConstructor);
  if (travels && !(canTravel(attr.use) && (!attr.isKeyed() || canTravel(*attr.key)))) {
    fail(attr.name.at, "this cannot travel in the attribute log{}", attr.logged ? ": say 'unlogged'" : "");
  }
}

void checkData(Attr& attr) {
  Type const& owner = *attr.owner;
  bool const builtByConstructor = attr.isChild() && attr.inConstructor;
  // Compares names because reaction.watchedAttr is filled when the handler is checked, which can
  // be after this attribute.
  attr.watched = std::ranges::any_of(
      owner.attrs, [&](Attr const& other) { return other.reaction && other.reaction->watched.text == attr.name.text; });
  attr.stored = !attr.has(computed) && !attr.has(writeonly) && !attr.has(reads);
  // These attributes have a setter only if 'writable' asks for one. A stored number outside the
  // constructor gets one anyway; the same number as a constructor parameter is fixed.
  bool const hasSetterIfAsked = attr.has(computed) || (attr.inConstructor && !attr.isChild() && !attr.watched);
  attr.hasSetter = !hasSetterIfAsked || attr.has(writable);
  // Narrower than hasSetter: a watched reference or a child built by the constructor has hasSetter
  // set and is still not writable.
  attr.writable = attr.hasSetter && !attr.has(readonly) && !attr.watched && !builtByConstructor;
  checkDataTraits(attr);
  attr.traits.require(mutators, attr.hasSetter, "a setter");

  // Entities notify about stored attributes that can be set, unless 'silent' or 'cache' opts out.
  // Elsewhere 'notifying' has to be written.
  bool const notifiesByDefault = owner.kind == Type::entity && attr.stored && attr.hasSetter && !builtByConstructor;
  attr.notifying = attr.has(notifying) || (notifiesByDefault && !attr.has(silent) && !attr.has(cache));
  if (attr.overridden) attr.notifying = attr.overridden->notifying;
  attr.traits.require(notifying, owner.kind != Type::reactor && !builtByConstructor, "something that can be observed");
  if (attr.has(handler)) plainProcedure(owner, attr.traits.value(handler));
  if (attr.has(madeBy)) plainProcedure(owner, attr.traits.value(madeBy));

  // checkChild comes before checkKey because it supplies the key's real type.
  if (attr.isChild()) checkChild(attr);
  if (attr.isCollection()) checkKey(attr);
  if (attr.range) checkRange(attr);
  if (attr.value) {
    if (!attr.hasOwnStorage() || attr.isKeyed() || attr.use.isPointer())
      fail(attr.value->at, "this can have no default");
    attr.valueCode = literalCode(*attr.value, attr.use, owner);
  }
  if (attr.has(omitted)) {
    if (!attr.stored || !copiesPlainly(*attr.use.type)) {
      fail(attr.traits.at(omitted), "'omitted' needs a stored number, truth value, enumeration or wrapper of one");
    }
    attr.omittedCode = literalCode(attr.traits.value(omitted), attr.use, owner);
  }
  checkLogging(attr);
}

} // namespace

// checkType calls this once for each attribute in order of declaration, after all types and the
// constructor are resolved. The override is settled first, since the branches below take over
// flags from it.
void checkAttr(Attr& attr) {
  if (attr.form == Attr::reserved) return;
  if (!attr.owner->isCounted()) checkValueMember(attr);
  checkOverride(attr);
  if (attr.form == Attr::procedure) {
    checkProcedure(attr);
  } else if (attr.form == Attr::data) {
    checkData(attr);
  } else if (attr.form == Attr::queueMetadata) {
    // Looks at the queue's traits rather than its computed flags, so it does not matter which of
    // the two is checked first.
    Attr const& queue = attr.queueOfMetadata();
    attr.hasSetter = true;
    attr.notifying = attr.owner->kind == Type::entity ? !queue.has(silent) : queue.has(notifying);
    attr.logged = attr.notifying && attr.owner->logged && !queue.has(unlogged);
  } else {
    checkConstantOrAlias(attr);
  }
}

} // namespace kivc

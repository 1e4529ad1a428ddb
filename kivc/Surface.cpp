// The functions of each kind of attribute. Every body is one call into the runtime.
#include <kivc/Literals.h>
#include <kivc/Spelling.h>
#include <kivc/Surface.h>

#include <algorithm>

namespace kivc {

namespace {

using fmt::format;

class Surface {
public:
  explicit Surface(Attr const& attr)
      : attr_(attr), owner_(*attr.owner), name_(attr.name.text), field_(name_ + "_"), record_("KivAttrs::" + name_),
        held_(attr.use.type ? spell(attr.use, owner_) : "void"),
        value_(attr.use.type ? spellPassed(attr.use, owner_) + " value" : ""), key_(declareKey(attr, owner_)) {}

  std::vector<Function> functions() && {
    switch (attr_.form) {
      case Attr::data: data(); break;
      case Attr::procedure: procedure(); break;
      case Attr::constant: add(held_, name_, "", format("return {};", attr_.valueCode)).isStatic = true; break;
      case Attr::alias: query(held_, name_, "", format("return {}();", attr_.value->text)); break;
      case Attr::queueMetadata: queueMetadata(); break;
      default: break;
    }
    if (attr_.has(Trait::mutators)) leaveMutatorsToTheAuthor();
    return std::move(functions_);
  }

private:
  /// Without a statement, it is written by hand.
  Function& add(std::string result, std::string name, std::string parameters, std::string statement = "") {
    Function::Body const body = statement.empty() ? Function::byHand : Function::inHeader;
    return functions_.emplace_back(
        Function{std::move(result), std::move(name), std::move(parameters), {std::move(statement)}, false, body});
  }
  Function& query(std::string result, std::string name, std::string parameters, std::string statement = "") {
    Function& function = add(std::move(result), std::move(name), std::move(parameters), std::move(statement));
    function.isConst = true;
    return function;
  }
  /// One of the functions that `overridable` makes virtual.
  Function& mutator(std::string result, std::string const& suffix, std::string parameters, std::string statement = "") {
    Function& function = add(std::move(result), name_ + suffix, std::move(parameters), std::move(statement));
    function.isConst = attr_.isConst();
    if (attr_.has(Trait::overridable) || attr_.overridden) {
      bool const late = attr_.hasGetterByHand() && !attr_.has(Trait::overridableGetter);
      function.slot = late ? Function::lateMutator : Function::mutator;
    }
    return function;
  }
  /// A call of one of the runtime's mutators on this attribute.
  std::string call(std::string_view mutator, std::string const& arguments = "") const {
    return format("Kiv::{}({});", mutator, commas({"*this", record_, field_, arguments}));
  }
  std::string newName() const { return "new" + capitalized(name_); }

  /// The other ways of removing go through `xDel(key)`. With a handler the creator is the author's too: the rule that
  /// the handler keeps may lie in the author's mutators as well, as in a setter that refuses before it changes
  /// anything.
  void leaveMutatorsToTheAuthor() {
    bool const isGuarded = attr_.has(Trait::handler);
    for (Function& function : functions_) {
      bool const removesKey = function.name == name_ + "Del" && function.parameters == key_;
      bool const creates = isGuarded && function.name == newName();
      if (removesKey || creates || function.name == name_ + "Is") function.body = Function::byHand;
    }
  }

  void procedure() {
    Function& function = add(held_, name_, declare(attr_.parameters, owner_));
    function.isConst = attr_.isConst();
    if (attr_.has(Trait::overridable) || attr_.overridden) function.slot = Function::query;
    if (!attr_.reaction) return;

    Reaction const& reaction = *attr_.reaction;
    Attr const& target = *reaction.targetAttr;
    std::string const argument = reaction.argument ? reaction.argument->text + "()" : passKey(target);
    std::string const unused = target.isKeyed() && reaction.argument ? "[[maybe_unused]] " : "";
    add("void", dispatcherOf(reaction), unused + declareKey(target, owner_), format("{}({});", name_, argument));
  }

  void data() {
    if (attr_.has(Trait::reads)) return;
    if (attr_.watched) return watchedReference();
    if (attr_.isCollection()) return collection();
    if (!attr_.has(Trait::writeonly)) getter();
    if (attr_.isChild()) return singleChild();
    if (attr_.has(Trait::inc)) mutator(held_, "Inc", held_ + " amount = 1", "return " + call("increase", "amount"));
    if (attr_.hasSetter) mutator("void", "Is", commas({key_, value_}), attr_.stored ? store() : "");
    if (attr_.hasSetter && attr_.isKeyed()) mutator(held_, "Del", key_);
  }

  void getter() {
    if (attr_.hasGetterByHand()) {
      query(held_, name_, key_).slot = attr_.has(Trait::overridableGetter) ? Function::query : Function::none;
    } else if (attr_.has(Trait::madeBy)) {
      std::string const& make = attr_.traits.value(Trait::madeBy).text;
      query(held_, name_, "",
            format("return Kiv::madeOnFirstUse(*this, {}, {}, &{}::{});", record_, field_, owner_.name.text, make));
    } else if (!attr_.overridden) {
      query(held_, name_, "", format("return {};", field_));
    }
  }

  std::string store() const {
    if (attr_.notifying || attr_.has(Trait::handler)) return call("assign", "value");
    if (isHeld(attr_)) return format("Kiv::store(*this, {}, value);", field_);
    bool const checked = attr_.limits && owner_.has(Trait::checked);
    return format("{} = {};", field_, checked ? format("Kiv::withinLimits({}, value)", record_) : "value");
  }

  void watchedReference() {
    std::string const watcher = helperClassOf(attr_);
    query(held_, name_, "", format("return {}.target();", field_));
    add("void", name_ + "Is", value_, format("{}.targetIs(*this, value);", field_)).body = Function::inSource;
    add(held_, name_ + "Del", "", format("return {}.drop();", field_)).body = Function::inSource;
    add(format("Kiv::Ptr<{}::{}>", owner_.name.text, watcher), newName(), value_,
        format("return Kiv::make<{}>(this, value);", watcher))
        .body = Function::inSource;
  }

  // Children.

  /// All the arguments of the child's constructor, those that the owner does not ask for too.
  std::string makeChild() const {
    Type const& child = *attr_.use.type;
    std::vector<std::string> arguments;
    for (Parameter const& parameter : child.parameters) {
      std::string const& name = parameter.name.text;
      if (std::ranges::any_of(attr_.parameters, [&](Parameter const& asked) { return asked.name.text == name; })) {
        arguments.push_back(name);
      } else if (!parameter.attr && attr_.isKeyed()) {
        arguments.push_back(format("Kiv::valueToStrep({})", attr_.memberKey));
      } else {
        arguments.push_back(literalCode(*parameter.fallback, parameter.use, owner_));
      }
    }
    return making(child, commas(arguments), owner_);
  }

  std::string constructorValues() const {
    std::vector<std::string> values;
    for (Parameter const& parameter : attr_.parameters)
      values.push_back(format("Kiv::Any::of({})", parameter.name.text));
    return format("{{{}}}", commas(values));
  }

  std::string callNew() const { return format("[&] {{ return this->{}({}); }}", newName(), pass(attr_.parameters)); }

  void childMutators(std::string const& instantiate, std::string const& adopt) {
    std::string const parameters = declare(attr_.parameters, owner_);
    mutator(format("Kiv::ValidPtr<{}>", spell(*attr_.use.type, owner_)), "Is", parameters, "return " + instantiate)
        .body = Function::inSource;
    add(held_, newName(), parameters, "return " + adopt).body = Function::inSource;
  }

  void singleChild() {
    mutator(held_, "Del", "", "return " + call("remove")).body = Function::inSource;
    childMutators(call(attr_.has(Trait::resized) ? "resize" : "replace", commas({constructorValues(), callNew()})),
                  format("Kiv::adopt(*this, {}, {});", record_, makeChild()));
  }

  /// The setter enters a child as the creator does, but announces it, and so runs the handler through `kivChanged`.
  void keyedChildren() {
    std::string const check =
        attr_.parameters.size() == 1
            ? "[](Kiv::Entity&) {}"
            : format("[&](Kiv::Entity& self) {{ Kiv::requireMadeWith({}, self, {}); }}", record_, constructorValues());
    std::string const newChild = format("[&] {{ return {}; }}", makeChild());
    childMutators(call("getOrAdopt", commas({attr_.memberKey, newChild, check})),
                  call("createChild", commas({attr_.memberKey, newChild})));
  }

  // Collections.

  std::string callDel() const { return format("[this](auto const& key) {{ return this->{}Del(key); }}", name_); }

  void entries() {
    bool const isSet = attr_.shape == Attr::set;
    std::string const parameters = isSet ? value_ : commas({key_, value_});
    std::string const arguments = isSet ? format("Kiv::keyInSet({}, value), value", record_) : "key, value";
    // A set's key is a name of the target's, and its type may not be complete yet.
    Function::Body const body = isSet ? Function::inSource : Function::inHeader;
    mutator("void", "Is", parameters, call("put", arguments)).body = body;
    if (attr_.shape == Attr::array) return;

    std::string const entry = format("Kiv::Ptr<{}::{}>", owner_.name.text, helperClassOf(attr_));
    add(entry, newName(), parameters, "return " + call("createEntry", arguments)).body = body;
    query(entry, "kiv" + capitalized(name_), key_, format("return {}.record(key);", field_));
    if (attr_.shape == Attr::queue) queueEnds();
  }

  /// Mutators that are written by hand see every change, those at the ends too.
  void queueEnds() {
    bool const byHand = attr_.has(Trait::mutators);
    add("void", name_ + "Enq", value_,
        byHand ? format("{}Is({}.appendIndex(), value);", name_, field_) : call("enqueue", "value"));
    add(held_, name_ + "Deq", "",
        byHand ? format("return Kiv::removeAt({}Iterator(), {});", name_, callDel()) : "return " + call("dequeue"));
  }

  void collection() {
    std::string const iterator = capitalized(name_) + "Iterator";
    std::string const del = callDel();
    query(held_, name_, key_, attr_.hasGetterByHand() ? "" : format("return {}.get(key);", field_));
    query("bool", name_ + "Has", key_, format("return {}.has(key);", field_));
    query("U32", name_ + "Count", "", format("return {}.size();", field_));
    query(iterator, name_ + "Iterator", "", format("return {{*this, {}}};", field_));
    attr_.isChild() ? keyedChildren() : entries();
    mutator(held_, "Del", key_, "return " + call("remove", "key")).body = Function::inSource;
    mutator(held_, "Del", iterator + "& at", format("return Kiv::removeAt(at, {});", del)).body = Function::inSource;
    add("void", name_ + "DelAll", "", format("Kiv::removeAll(*this, {}, {});", field_, del)).body = Function::inSource;
    if (attr_.notifying) mutator("void", "Notify", key_, format("kivNotify({}, key);", record_));
  }

  void queueMetadata() {
    std::string const queue = attr_.queueOfMetadata().name.text + "_";
    query(held_, name_, "", format("return {{{0}.headIndex(), {0}.appendIndex()}};", queue));
    add("void", name_ + "Is", value_, format("{}.indexesAre(value.headIndex(), value.nextIndex());", queue))
        .statements.push_back(format("kivNotify({});", record_));
  }

  Attr const& attr_;
  Type const& owner_;
  std::string const name_, field_, record_;
  std::string const held_;  ///< The type that the getter returns.
  std::string const value_; ///< The setter's parameter.
  std::string const key_;   ///< The key's parameter, if there is one.
  std::vector<Function> functions_;
};

} // namespace

std::vector<Function> functionsOf(Attr const& attr) { return Surface(attr).functions(); }

std::vector<Function> hooksOf(Attr const& attr, Type const& context) {
  std::string const name = "on" + capitalized(attr.name.text);
  if (!attr.isKeyed()) return {{"void", name, "", {}}};
  return {{"void", name, spellPassed(*attr.key, context), {}},
          {"void", name + "kivImmediate", "", {}},
          {"void", name, "", {}}};
}

std::string storageOf(Attr const& attr) {
  Type const& owner = *attr.owner;
  std::string const target = spell(*attr.use.type, owner);
  std::string held = spell(attr.use, owner);
  if (attr.watched) return format("Kiv::Watch<{}, {}>", target, helperClassOf(attr));
  if (attr.has(Trait::weak)) return format("Kiv::WeakPtr<{}{}>", target, attr.use.isConst ? " const" : "");
  if (!attr.isKeyed()) return held;

  std::string const key = spell(*attr.key, owner);
  if (attr.shape == Attr::queue) return format("Kiv::Queue<{}>", held);
  if (attr.shape == Attr::array) {
    return format("Kiv::Array<{}>", commas({key, held, attr.slots != 0 ? std::to_string(attr.slots) : ""}));
  }
  if (attr.isChild()) return format("Kiv::ChildMap<{}, {}, &{}::{}>", key, target, target, attr.memberKey);
  return format("Kiv::Map<{}, {}>", key, held);
}

std::string memberOf(Attr const& attr) {
  return isHeld(attr) ? format("Kiv::Held<{}>", storageOf(attr)) : storageOf(attr);
}

/// The one place that decides which storage holds objects: `Kiv::heldOps` only builds the operations for what this
/// names, and `Kiv::Held` makes the type's own code tell each change of it. It is the owner's own storage, if the owner
/// is counted, where the attribute's values or keys are references or children; a collection of plain values holds
/// nothing but its own records. A weak reference holds none; a watched one holds its target through a notifiee of its
/// own, which counts as a holder from elsewhere.
bool isHeld(Attr const& attr) {
  bool const holdsObjects = attr.use.isPointer() || (attr.key && attr.key->isPointer());
  return attr.owner->isCounted() && attr.hasOwnStorage() && !attr.watched && !attr.has(Trait::weak) && holdsObjects;
}

std::string helperClassOf(Attr const& attr) { return "Kiv" + capitalized(attr.name.text); }

std::string dispatcherOf(Reaction const& reaction) {
  return format("kiv_handle{}_{}", capitalized(reaction.watched.text), reaction.attr.text);
}

std::string making(Type const& type, std::string const& arguments, Type const& context) {
  std::string const name = spell(type, context);
  return type.kind == Type::entity ? format("Kiv::make<{}>({})", name, arguments)
                                   : format("{}::{}Is({})", name, type.name.text, arguments);
}

} // namespace kivc

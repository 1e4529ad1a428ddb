// The constant tables of a type: a row for each attribute, and one for the type.
#include <kivc/Emit.h>
#include <kivc/Scope.h>
#include <kivc/Spelling.h>
#include <kivc/Surface.h>

#include <algorithm>

namespace kivc {

namespace {

using fmt::format;

/// The name of a table that belongs to a type alone.
std::string tableName(Type const& type, std::string_view what) {
  // Colons cannot stand in an identifier, so the table `attrs` of Car::Color is called
  // `kivCarColor_attrs`.
  std::string name = type.localName();
  std::erase(name, ':');
  return format("kiv{}_{}", name, what);
}

/// The words whose conditions hold, each after `prefix`.
std::string bits(std::string_view prefix, char const* separator,
                 std::initializer_list<std::pair<bool, char const*>> words) {
  // Stays empty when no condition holds, and AttrRow::field then leaves the whole field out. With
  // the prefix `Kiv::Trait::` and a comma as separator, keyed and local give `Kiv::Trait::keyed,
  // Kiv::Trait::local`.
  std::string text;
  for (auto const& [holds, word] : words) {
    if (holds) text += format("{}{}{}", text.empty() ? "" : separator, prefix, word);
  }
  return text;
}

// A null type is spelled as Kiv::VoidPtr, so callers may pass an absent type on unchecked.
std::string typeGetter(Type const* type, Type const& context) {
  return format("Kiv::typeOf<{}>", type ? spell(*type, context) : "Kiv::VoidPtr");
}

/// Reads back from `self` what a constructor's parameter was.
std::string readBack(Parameter const& parameter, std::string const& self) {
  // A parameter passed on to a child is read from the child under the name it has there, and the
  // recursion follows children of children. If Car takes enginePower for the parameter power of
  // its child engine, the text is `Kiv::required(self.engine(), "Car::engine")->power()`. `attr`
  // must be set whenever `ofChild` is.
  if (!parameter.ofChild) return format("{}{}()", self, parameter.name.text);
  Attr const& child = *parameter.attr;
  return readBack(*parameter.ofChild, format("Kiv::required({}{}(), \"{}::{}\")->", self, child.name.text,
                                             child.owner->fullName(), child.name.text));
}

/// `made` is the type that is constructed from the parameters; null for those of a procedure.
void emitParameters(Writer& out, std::string const& table, std::vector<Parameter> const& parameters, Type const* made,
                    Type const& context) {
  // No table is written for an empty list, so whoever names the table must test for the same
  // condition, as AttrRow::types and emitSpec do.
  if (parameters.empty()) return;
  out.gap();
  out.open("constexpr Kiv::Parameter {}[] = {{", table);
  for (Parameter const& parameter : parameters) {
    Type const& type = *parameter.use.type;
    std::vector<std::string> row = {format("\"{}\"", parameter.name.text),
                                    format("\"{}\"", type.code.empty() ? type.fullName() : type.registeredName),
                                    typeGetter(&type, context)};
    // The columns from here on describe how to get the argument back from a finished object. A
    // procedure makes no object, so its rows end after the type.
    if (made) {
      row.push_back(
          format("Kiv::operation([]({}& self) {{ return {}; }})", spell(*made, context), readBack(parameter, "self.")));
      // readBack has already dereferenced `attr` for a parameter with `ofChild`, so an empty entry
      // here is never followed by "true" in the next column.
      row.push_back(parameter.attr ? "&" + spellRecord(*parameter.attr, context) : "");
      row.emplace_back(parameter.ofChild ? "true" : "");
    }
    out.line("{{{}}},", commas(row));
  }
  out.close("};");
}

/// One `Kiv::AttrSpec`, field by field in the order of that struct.
class AttrRow {
public:
  // The initialisers build on each other: self_ needs owner_, and parameterTable_ needs both
  // owner_ and name_. Members are initialised in the order of their declaration, so that order
  // must not change.
  AttrRow(Writer& out, Attr const& attr)
      : out_(out), attr_(attr), owner_(*attr.owner), name_(attr.name.text), self_(spell(owner_, owner_) + "& self"),
        key_(declareKey(attr, owner_)), parameterTable_(tableName(owner_, name_ + "_parameters")) {}

  void emit() {
    // The parameter table is a declaration of its own and must be finished before the row opens,
    // since the row refers to it by name. For a child the type made is the child's, so its
    // parameters are read back from the child and not from the owner.
    emitParameters(out_, parameterTable_, attr_.parameters, attr_.isChild() ? attr_.use.type : nullptr, owner_);
    out_.gap();
    // An enumeration cannot have static members, so an enumerator's record becomes a constant of
    // its own at namespace scope. Other records define a member of the type's KivAttrs. Four
    // braces in the format string print as two.
    if (attr_.form == Attr::enumerator) {
      out_.open("constexpr Kiv::KivAttr {}{{{{", tableName(owner_, name_ + "_record"));
    } else {
      out_.open("constinit Kiv::KivAttr const {}::KivAttrs::{}{{{{", owner_.localName(), name_);
    }
    // Designated initialisers must follow the order in which the struct declares its fields. The
    // order of these calls, and of the fields within each of them, is therefore binding: a field
    // written too early makes the generated source fail to compile.
    identity();
    types();
    if (attr_.form != Attr::enumerator) operations();
    held();
    notification();
    out_.close("}};");
  }

private:
  // An empty value means that the field is not written and keeps its default; shape() and the
  // introspection bits rely on this.
  void field(std::string_view name, std::string const& value) {
    if (!value.empty()) out_.line(".{} = {},", name, value);
  }
  // `usual` must equal the default in the struct, because a value equal to it is not written. With
  // `usual` true, true writes nothing and false writes `.registered = false,`.
  void flag(std::string_view name, bool value, bool usual = false) {
    if (value != usual) field(name, value ? "true" : "false");
  }
  void operation(std::string_view name, std::vector<std::string> const& parameters,
                 std::vector<std::string> const& body) {
    out_.function(format(".{} = Kiv::operation([]({})", name, commas(parameters)), body, "),");
  }
  /// The operation that calls the member function whose name ends in `suffix`.
  void forward(std::string_view name, std::string_view suffix, std::string const& parameters,
               std::string const& arguments) {
    // Writing `return` is right for functions without a result too, since C++ lets a void function
    // return a void expression. For an attribute speed, the suffix `Is` and the argument `value`
    // give `return self.speedIs(value);`.
    operation(name, {self_, parameters}, {format("return self.{}{}({});", name_, suffix, arguments)});
  }

  std::string shape() const {
    // Indexed by `attr_.shape`, so the names must stay in the order of that enumeration. The first
    // is empty, which leaves the field out. Procedures and enumerators are told by their form,
    // whatever their shape.
    constexpr char const* names[] = {"", "map", "set", "array", "queue", "accessor"};
    std::string const name = attr_.form == Attr::procedure    ? "procedure"
                             : attr_.form == Attr::enumerator ? "enumerator"
                                                              : names[attr_.shape];
    return name.empty() ? name : "Kiv::Shape::" + name;
  }

  std::string traits() const {
    Attr const& a = attr_;
    bool const isEnumerator = a.form == Attr::enumerator;
    // A child made in the constructor is no parameter itself; the parameters it needs are passed
    // on to its setter instead.
    bool const isPlainParameter = a.inConstructor && !a.isChild();
    // Any one of these conditions takes the inlineGetter trait away. A getter written by hand
    // keeps it if it has Trait::isInline and nothing else in the list applies.
    bool const getterApart = a.form == Attr::procedure || isEnumerator || a.has(Trait::writeonly) ||
                             (a.hasGetterByHand() && !a.has(Trait::isInline)) || a.has(Trait::madeBy);
    // A constructor parameter counts as fixed unless it is watched or carries Trait::writable. The
    // test is on that trait and not on the member `writable`, which feeds a trait of its own
    // below.
    bool const fixed = isEnumerator || a.form == Attr::constant || a.form == Attr::alias ||
                       (a.inConstructor && !a.watched && !a.has(Trait::writable));
    // Here the words are joined by commas, as arguments of `Kiv::traits`; the introspection bits
    // are joined by `|` into one expression. The list is never empty, since declared and local
    // hold for each attribute.
    return bits("Kiv::Trait::", ", ",
                {{!a.has(Trait::unreadable) && !a.has(Trait::writeonly), "readable"},
                 {a.writable, "writable"},
                 {a.has(Trait::reads) || (!owner_.isCounted() && isPlainParameter && a.writable), "direct"},
                 {isPlainParameter, "constructorParameter"},
                 {a.notifying, "notifying"},
                 {a.stored, "stored"},
                 {a.has(Trait::overridable) && !a.has(Trait::unmarked), "overridable"},
                 {true, "declared"},
                 {!getterApart, "inlineGetter"},
                 {a.isKeyed(), "keyed"},
                 {a.shape == Attr::queue, "queue"},
                 {a.use.isPointer(), "reference"},
                 {a.form == Attr::constant, "constant"},
                 {true, "local"},
                 {isEnumerator, "enumerator"},
                 {a.logged, "logged"},
                 {a.isChild(), "instantiating"},
                 {fixed, "fixed"}});
  }

  void identity() {
    field("name", format("\"{}\"", name_));
    field("id", std::to_string(attr_.id));
    field("owner", "&" + spellSpec(owner_, owner_));
    field("shape", shape());
    field("traits", format("Kiv::traits({})", traits()));
    field("introspection", bits("Kiv::KivAttr::", " | ",
                                {{attr_.stored && !attr_.has(Trait::opaque), "data"},
                                 {attr_.form == Attr::procedure, "procedure"},
                                 {attr_.shape == Attr::array, "array"},
                                 {!attr_.memberKey.empty(), "keyedByMember"}}));
    // The two flags that are usually true appear in the table just when they are false.
    flag("registered", !attr_.has(Trait::unregistered) && attr_.form != Attr::queueMetadata, true);
    flag("named", !attr_.has(Trait::writeonly), true);
    flag("constSetter", attr_.form == Attr::data && attr_.isConst());
    flag("constTarget", attr_.use.isConst);
    flag("weak", attr_.has(Trait::weak));
  }

  std::string keyName() const {
    // The order of the tests decides: a member key gives its own name whatever the shape.
    // Otherwise an array with slots gives kivIndex1, one without gives kivIndex, and any other
    // shape gives kiv_index.
    if (!attr_.memberKey.empty()) return attr_.memberKey;
    if (attr_.shape != Attr::array) return "kiv_index";
    return attr_.slots != 0 ? "kivIndex1" : "kivIndex";
  }

  void types() {
    field("type", typeGetter(attr_.use.type, owner_));
    if (attr_.isKeyed()) {
      field("keyType", typeGetter(attr_.key->type, owner_));
      field("keyName", format("\"{}\"", keyName()));
    }
    // The same condition under which emitParameters writes the table, so the name never refers to
    // a missing one.
    if (!attr_.parameters.empty()) field("parameters", parameterTable_);
    // An offset is given for the stored attributes of value types; for other types the field keeps
    // its default.
    if (owner_.kind == Type::value && attr_.stored) {
      field("offset", format("offsetof({}, {}_)", spell(owner_, owner_), name_));
    }
    if (attr_.limits) {
      field("limits", format("{{{}, {}, \"{}\"}}", attr_.limits->min, attr_.limits->max, attr_.limits->message));
    }
    // The value for an omitted argument is wrapped in a function, so its code is evaluated when
    // that function is called and not when the table is built.
    if (!attr_.omittedCode.empty()) {
      out_.function(format(".omitted = Kiv::constructor([]() -> {}", spell(attr_.use, owner_)),
                    {format("return {};", attr_.omittedCode)}, "),");
    }
  }

  void reflectedAccess(std::string const& value) {
    // The reading function fills a variable through a pointer. `value{}` gives that variable a
    // defined content even if the function writes nothing. The text is joined with `+` and does
    // not pass through format, so its braces are not doubled.
    operation("get", {self_, key_},
              {spell(attr_.use, owner_) + " value{};",
               format("self.{}(key, &value);", attr_.traits.value(Trait::reads).text), "return value;"});
    operation("set", {self_, key_, value}, {format("self.{}(key, value);", attr_.traits.value(Trait::writes).text)});
    if (attr_.has(Trait::deletes))
      return operation("del", {self_, key_}, {format("self.{}(key);", attr_.traits.value(Trait::deletes).text)});
    // Without a deleting function the operation still exists but throws. It uses neither the
    // object nor a key, so the object has no parameter name and the key is left out.
    operation("del", {spell(owner_, owner_) + "&"},
              {format("Kiv::throwNoImplementationException(\"{}::{}Del\");", owner_.fullName(), name_)});
  }

  void operations() {
    // A procedure has no value to read: its call takes the place of `get`, and the other
    // operations are left out.
    if (attr_.form == Attr::procedure)
      return forward("get", "", declare(attr_.parameters, owner_), pass(attr_.parameters));
    std::string const value = spellPassed(attr_.use, owner_) + " value";
    if (attr_.has(Trait::reads)) return reflectedAccess(value);

    if (!attr_.has(Trait::writeonly)) forward("get", "", key_, passKey(attr_));
    // Everything below changes the attribute or belongs to a collection that can be changed, so
    // without a setter the row ends after `get`.
    if (!attr_.hasSetter) return;
    if (attr_.isChild()) {
      // A child is not handed in: its setter takes the constructor parameters and makes it.
      forward("set", "Is", declare(attr_.parameters, owner_), pass(attr_.parameters));
    } else if (attr_.shape == Attr::set) {
      // The member of a set is its own key, so the setter takes the value alone.
      forward("set", "Is", value, "value");
    } else {
      forward("set", "Is", commas({key_, value}), commas({passKey(attr_), "value"}));
    }
    if (attr_.isKeyed() || attr_.isChild()) forward("del", "Del", key_, passKey(attr_));
    if (attr_.shape == Attr::queue) {
      forward("enqueue", "Enq", value, "value");
      forward("dequeue", "Deq", "", "");
    }
    if (attr_.isCollection()) {
      field("collection",
            format("&Kiv::collectionOps<{}, &{}::{}_>", spell(*attr_.key, owner_), spell(owner_, owner_), name_));
    }
  }

  void held() {
    if (isHeld(attr_)) field("held", format("Kiv::heldOps<&{}::{}_>", spell(owner_, owner_), name_));
  }

  void notification() {
    if (attr_.notifying) {
      // An overriding attribute is heard of through the notifiee of the type that owns the
      // overridden one, so the hook takes that type's NotifieeConst. The first entry of hooksOf
      // supplies the name, so a notifying attribute must have at least one hook.
      Type const& first = attr_.overridden ? *attr_.overridden->owner : owner_;
      operation("hook", {spell(first, owner_) + "::NotifieeConst& self", key_},
                {format("self.{}({});", hooksOf(attr_, owner_)[0].name, passKey(attr_))});
    }
    if (attr_.has(Trait::handler)) {
      operation("handler", {self_}, {format("self.{}();", attr_.traits.value(Trait::handler).text)});
    }
    // All three conditions are needed: `changed` calls the attribute's Notify function with a key,
    // which has a meaning for collections.
    if (attr_.isCollection() && attr_.notifying && attr_.has(Trait::overridable)) {
      operation("changed", {self_, key_}, {format("self.{}Notify(key);", name_)});
    }
  }

  Writer& out_;
  Attr const& attr_;
  Type const& owner_;
  std::string const name_, self_, key_, parameterTable_;
};

// Writes by hand what AttrRow writes for an attribute, so the fields here are bound to the same
// order. `type.memberKey` must not be null.
void emitMemberKey(Writer& out, Type const& type) {
  out.gap();
  out.open("constinit Kiv::KivAttr const {}::KivAttrs::fwkKey{{{{", type.localName());
  out.line(".name = \"fwkKey\",");
  out.line(".id = 0,");
  // Needs no qualification: the initialiser of a static member is looked up in the scope of its
  // class, and from KivAttrs outwards that finds the type's own kivSpec.
  out.line(".owner = &kivSpec,");
  out.line(".traits = Kiv::Trait::readable | Kiv::Trait::inlineGetter | Kiv::Trait::local,");
  out.line(".type = {},", typeGetter(type.memberKey->use.type, type));
  out.line(".get = Kiv::operation([]({}& self) {{ return self.fwkKey(); }}),", spell(type, type));
  out.close("}};");
}

/// The type's records in the order of registration, and where its nested types stand among them.
struct Registration {
  std::vector<std::string> records;
  std::vector<std::string> nested;

  // The order of the calls is the order of registration: records of the Kiv base types come first,
  // then the attributes as declared, then the member key, and for a reactor two more at the end.
  explicit Registration(Type const& type) {
    if (type.base == &entityType()) records.emplace_back("&Kiv::PtrInterface::KivAttrs::isNondestructing");
    if (type.logged) records.emplace_back("&Kiv::Entity::KivAttrs::kivHasAttrLogInterface");
    if (type.kind == Type::reactor) records.emplace_back("&Kiv::KivReactor::KivAttrs::kivFwkActivity");
    // Counts attributes, with or without a record, whereas a nested type's entry stores the number
    // of records so far. With attributes a, b and c, where b has no record, a nested type at
    // position 2 gets index 1 if nothing was registered before a.
    std::size_t position = 0;
    for (Attr const& attr : type.attrs) {
      // Must come before the `continue` below, or a nested type declared in front of an attribute
      // without a record would be lost.
      addNested(type, position++);
      if (!attr.hasRecord()) continue;
      bool const isEnumerator = attr.form == Attr::enumerator;
      // The name for an enumerator must match the one under which AttrRow::emit defines its
      // record.
      records.push_back("&" + (isEnumerator ? tableName(type, attr.name.text + "_record") : spellRecord(attr, type)));
    }
    // Picks up the nested types that stand after the last attribute; in a type without attributes,
    // that is position 0.
    addNested(type, position);
    if (type.memberKey) records.push_back(format("&{}::KivAttrs::fwkKey", spell(type, type)));
    if (type.kind == Type::reactor) {
      records.emplace_back("&Kiv::KivReactor::KivAttrs::hasNotificationActiveIs");
      records.emplace_back("&Kiv::KivReactor::KivAttrs::kivDoZombieReactors");
    }
  }

  void addNested(Type const& type, std::size_t position) {
    for (Type const& inner : type.nested) {
      if (inner.position != position || inner.implicit) continue;
      nested.push_back(format("{{&{}, {}}}", spellSpec(inner, type), records.size()));
    }
  }
};

void emitSpec(Writer& out, Type const& type) {
  Registration const registration(type);
  std::string const self = spell(type, type);
  bool const isEnumeration = type.kind == Type::enumeration;
  auto const table = [&](char const* element, char const* what, std::vector<std::string> const& rows) {
    // A table without rows is not written, and the fields `.attrs` and `.nested` below are left
    // out under the same condition.
    if (!rows.empty()) out.line("constexpr {} {}[] = {{{}}};", element, tableName(type, what), commas(rows));
  };
  emitParameters(out, tableName(type, "parameters"), type.parameters, &type, type);
  out.gap();
  table("Kiv::KivAttr const*", "attrs", registration.records);
  table("Kiv::NestedType", "nested", registration.nested);

  // Indexed by the distance from Type::enumeration, so the names must follow the order of the
  // kinds from there on, and a type of an earlier kind must not get here.
  constexpr char const* kinds[] = {"enumeration", "value", "object", "reactor", "entity"};
  std::string const outer = type.enclosing ? type.enclosing->localName() + "::" : "";
  out.gap();
  // An enumeration cannot hold its spec as a member, so the spec goes to the enclosing type, as in
  // `Car::kivSpec_Color`, or stands alone as `kivSpec_Color`. Other types hold their own, as in
  // `Car::kivSpec`.
  out.open("constinit Kiv::TypeSpec const {}{{",
           isEnumeration ? outer + "kivSpec_" + type.name.text : type.localName() + "::kivSpec");
  out.line(".name = \"{}\",", type.fullName());
  out.line(".kind = Kiv::TypeKind::{},", kinds[type.kind - Type::enumeration]);
  out.line(".size = sizeof({}),", self);
  // Counted types are handled through references, so they share the operations of Kiv::Reference.
  out.line(".ops = &Kiv::valueOps<{}>,", type.isCounted() ? "Kiv::Reference" : self);
  out.line(".record = &Kiv::recordSlot<{}>,", self);
  out.line(".newRecord = Kiv::newRecord<{}{}>,", self, isEnumeration ? "__Type" : "::_Type");
  out.line(".module = &kivModule,");
  if (type.enclosing) out.line(".enclosing = &{},", spellSpec(*type.enclosing, type));
  if (type.base && type.kind != Type::reactor) out.line(".base = {},", typeGetter(type.base, type));
  if (!registration.nested.empty()) out.line(".nested = {},", tableName(type, "nested"));
  if (!registration.records.empty()) out.line(".attrs = {},", tableName(type, "attrs"));
  if (!type.parameters.empty()) out.line(".parameters = {},", tableName(type, "parameters"));
  if (!isEnumeration) {
    // The lambda declares the type's parameters and passes them on by name, so declare and pass
    // must work from the same list. A value type Point with x and y gives `return Point(x, y);`,
    // while a counted type goes through making.
    std::string const arguments = pass(type.parameters);
    std::string const made = type.isCounted() ? making(type, arguments, type) : format("{}({})", self, arguments);
    out.function(format(".construct = Kiv::constructor([]({})", declare(type.parameters, type)),
                 {format("return {};", made)}, "),");
  }
  // These are designated initialisers as well, so the order of the list is binding. A wrapper is
  // marked bare too, even without Trait::bare.
  for (auto const& [holds, name] : std::initializer_list<std::pair<bool, char const*>>{
           {type.has(Trait::factory), "factory"},
           {type.has(Trait::byName), "creatableByName"},
           {type.logged, "logged"},
           {type.has(Trait::equality), "equality"},
           {type.has(Trait::ordered), "ordered"},
           {type.has(Trait::wrapper), "wrapper"},
           {type.has(Trait::wrapper) || type.has(Trait::bare), "bare"},
           {type.has(Trait::truncating), "truncating"},
           {type.has(Trait::checked), "checked"},
       }) {
    if (holds) out.line(".{} = true,", name);
  }
  // Writes into the initialiser that is still open, so it must stay in front of the closing brace.
  tabulateReflectDoors(out, type);
  out.close("};");
}

} // namespace

// The rows come before the spec because its list takes their addresses, and an enumerator's record
// is not declared before its definition here. The test for hasRecord must agree with the one in
// Registration, or the list would name a record that was not written.
void emitTables(Writer& out, Type const& type) {
  for (Attr const& attr : type.attrs) {
    if (attr.hasRecord()) AttrRow(out, attr).emit();
  }
  if (type.memberKey) emitMemberKey(out, type);
  emitSpec(out, type);
}

} // namespace kivc

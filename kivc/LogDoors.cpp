// A type's own names for the attribute log.
#include <kivc/Emit.h>
#include <kivc/Spelling.h>

namespace kivc {

namespace {

/// What the log carries of the attributes that the type itself declares.
std::vector<Attr const*> loggedAttrs(Type const& type) {
  std::vector<Attr const*> attrs;
  for (Attr const& attr : type.attrs) {
    // An override shares its id with the base's attribute, so it gets no doors of its own here. A
    // logged child is listed only if the child's own type is logged too. The result points into
    // `type.attrs`, so it is good no longer than `type` is.
    if (attr.logged && !attr.overridden && (!attr.isChild() || attr.use.type->logged)) attrs.push_back(&attr);
  }
  return attrs;
}

/// A flow's dirty words are counted from 0, for a type right below `Kiv::Entity`. The runtime counts depths, from 1
/// there.
int levelOf(Type const& type) { return type.depth - 2; }

Type const* loggedBase(Type const& type) {
  // The walk starts at the base, never at `type` itself, and steps over ancestors that are not
  // logged. Null means that no ancestor is logged.
  Type const* base = type.base;
  while (base && !base->logged) base = base->base;
  return base;
}

std::string idAndKey(Attr const& attr) {
  return commas({std::to_string(attr.id), attr.isKeyed() ? "Kiv::Any::of(key)" : ""});
}

void defineFlow(Writer& out, Type const& type, std::string const& baseDoor) {
  out.open("class FlowOut : public {}::FlowOut {{", baseDoor);
  out.label("public:");
  out.line("FlowOut(Kiv::Ptr<Kiv::NboAttrLog::FlowOut> const& flow) : {}::FlowOut(flow) {{}}", baseDoor);
  // A type at depth 2 gets `kivDirtyBitSet0()`, which returns `kivDirtyBitSet(1)`; one at depth 3
  // gets `kivDirtyBitSet1()`, which returns `kivDirtyBitSet(2)`. The number in the name keeps a
  // derived flow from hiding its base's function.
  out.line("U32 kivDirtyBitSet{}() const {{ return kivDirtyBitSet({}); }}", levelOf(type), levelOf(type) + 1);
  // Written just for the topmost logged type; the flows below it inherit this function.
  if (!loggedBase(type)) out.line("void kivIsIsNondestructingDirtyIs(bool dirty) const {{ kivDirtyIs(6, dirty); }}");
  for (Attr const* attr : loggedAttrs(type)) {
    std::string const name = capitalized(attr->name.text);
    if (!attr->isKeyed()) {
      out.line("void kivIs{}DirtyIs(bool dirty) const {{ kivDirtyIs({}, dirty); }}", name, attr->id);
      continue;
    }
    // A keyed attribute `seat` with id 9 gets `kivSeatHasSyncedIs(bool)`, which takes no key, and
    // `kivIsSeatDirtyIs` and `kivIsSeatDirtyDel`, which work on the entry under a key.
    std::string const key = declareKey(*attr, type);
    out.line("void kiv{}HasSyncedIs(bool synced) const {{ kivHasSyncedIs({}, synced); }}", name, attr->id);
    out.function(fmt::format("void kivIs{}DirtyIs({}, bool dirty) const", name, key),
                 {fmt::format("kivDirtyIs({}, dirty, Kiv::Any::of(key));", attr->id)});
    out.function(fmt::format("bool kivIs{}DirtyDel({}) const", name, key),
                 {fmt::format("return kivDirtyDel({}, Kiv::Any::of(key));", attr->id)});
  }
  out.close("};");
}

void defineMemberDoors(Writer& out, Attr const& attr, Type const& type) {
  std::string const member = spellPassed(attr.use, type) + " member";
  out.function(fmt::format("Adapter {}NboAttrLogAdapter({}) const", attr.name.text, spellPassed(attr.use, type)),
               {"return nullptr;"});
  out.function(
      fmt::format("Adapter {}NboAttrLogAdapterIs(Kiv::NboAttrLog::Flags flags, {}) const", attr.name.text, member),
      {"return kivMemberAdapterIs(flags, member);"});
  out.function(fmt::format("Adapter {}NboAttrLogAdapterDel({}) const", attr.name.text, member),
               {"return kivMemberAdapterDel(member);"});
}

void defineAttrDoors(Writer& out, Attr const& attr, Type const& type) {
  std::string const name = capitalized(attr.name.text);
  std::string const key = declareKey(attr, type);
  out.function(fmt::format("void on{}({}) const", name, key), {fmt::format("kivOnChange({});", idAndKey(attr))});
  // With a key, a single entry goes through the `on` function above and the whole collection by id
  // alone. Without one, only strings get a serialize handler.
  if (attr.isKeyed()) {
    out.function(fmt::format("void kivHandle{}SerializeSing({}) const", name, key), {fmt::format("on{}(key);", name)});
    out.line("bool kivHandle{}SerializeColl() const {{ return kivSerialize({}); }}", name, attr.id);
  } else if (attr.use.type->kind == Type::string) {
    out.line("bool kivHandle{}Serialize() const {{ return kivSerialize({}); }}", name, attr.id);
  }
  if (attr.isChild()) defineMemberDoors(out, attr, type);
}

} // namespace

// This must be written inside the type's own class: `defineLogDoors` defines the class under a
// qualified name, which C++ accepts only after a declaration in there.
void declareLogDoors(Writer& out, Type const& type) {
  if (type.logged) out.line("class KivNboAttrLogSa;");
}

void defineLogDoors(Writer& out, Type const& type) {
  if (!type.logged) return;
  std::string const self = type.localName();
  Type const* base = loggedBase(type);
  std::string const baseDoor = base ? spell(*base, type) + "::KivNboAttrLogSa" : "Kiv::NboAttrLog::AdapterDoor";

  out.gap();
  out.open("class {}::KivNboAttrLogSa : public {} {{", self, baseDoor);
  out.label("public:");
  // `flowOut()` below names `FlowOut` as its return type, so the nested class has to come first.
  // Otherwise the name would mean the one inherited from the base door.
  defineFlow(out, type, baseDoor);
  out.gap();
  out.line("KivNboAttrLogSa(Adapter const& adapter, Kiv::KivType const* type = _fwkType()) : {}(adapter, type) {{}}",
           baseDoor);
  out.line("Kiv::Ptr<{0}> notifier() const {{ return Kiv::Ptr<{0}>::unchecked(kivNotifier()); }}", self);
  out.line("FlowOut flowOut() const {{ return kivFlowOut(); }}");
  for (Attr const* attr : loggedAttrs(type)) defineAttrDoors(out, *attr, type);
  out.close("};");
}

} // namespace kivc

// Which limits apply to what arrives from a peer. Whatever reads or takes in what a peer sends asks here.
//
// A setter stores any number, so a source's own code may hold one outside the limits of its type, and a mirror shows
// what its source holds: a mirror that refused it would end its connection each time it came to it, and never catch
// up. What a peer writes into a tree that this end offers is held to the limits of its types, as `In` reads them while
// they are held: keys and constructor values whole, wrappers, and the values that lie inside other values.
//
//   what arrives                                            held to the limits
//   a record, until its reader knows what it is for         yes
//   a record for an entity of a tree that this end offers   yes
//   a record for a mirror, also one that such a tree names  no: it is shown as its source holds it
//   the key of a removal                                    no: a removal brings in no value
//   an orphan bound for an owner that this end offers,      yes: it is the peer's write
//     which a directory there adopts
//   any other orphan                                        no: it is an entity of the peer's
//   a mirror of the peer's that it moves into such a tree   what it and its members hold, once, as it moves in;
//                                                           it is a member of the tree then, and held as it is
//
// A checked type holds its limits at both ends, whatever this says, and so do an enumerator inside a value and an
// array index. A number of an enumeration that names no enumerator, where it stands outside a value:
//
//   where it arrives                                        what becomes of it
//   a record for an entity: a key, a value, or the          it is kept, and the connection counts it
//     constructor values of a child
//   the constructor values of an entity that arrives        refused
//     alone: an orphan, or one that KivType::newEntity
//     makes
#include <Kiv/log/Demuxer.h>
#include <Kiv/value/Fields.h>

namespace Kiv {

using namespace NboAttrLog;

namespace {

/// Raises where reading the value from the log with the limits held would: a key or a constructor value is held to
/// them as a whole, and so are a wrapper and each value inside another.
void requireValueWithinLimits(KivType const& type, void const* value, bool whole) {
  if (whole || type.spec().wrapper) checkLimits(type, value);
  if (type.kind() != TypeKind::value) return;
  forEachField(type, value,
               [](KivAttr const& field, void const* at) { requireValueWithinLimits(*field.type(), at, true); });
}

} // namespace

bool In::holdsRecordToLimits() { return true; }

In::UnknownEnum In::unknownEnumForEntity() { return UnknownEnum::counted; }

In::UnknownEnum In::unknownEnumForEntityAlone() { return UnknownEnum::refused; }

bool Adapter::holdsToLimits() const { return !isProxy(); }

bool Adapter::holdsOrphanToLimits(Adapter const* owner) { return owner && owner->holdsToLimits(); }

ByteConnection::In::WithoutLimits Adapter::withoutLimitsForRemovalKey(In& in) {
  return ByteConnection::In::WithoutLimits(in);
}

void Adapter::requireTakeable(Adapter& member) {
  if (holdsToLimits() && !member.holdsToLimits()) member.requireWithinLimits();
}

// A reference is held as a reference, as it is when the peer writes one.
void Adapter::requireWithinLimits() {
  Entity::Ptr const self = kivNotifierEntity();
  auto const require = [](KivType const& type, Any const& value, bool whole) {
    if (!type.isCounted()) requireValueWithinLimits(type, value.data(), whole);
  };
  // What passes on to a built child is held where that child is.
  for (Parameter const& parameter : self->fwkType()->parameters()) {
    if (isLocal(parameter) || parameter.forChild) continue;
    require(*parameter.type(), parameter.get(static_cast<PtrInterface*>(self.ptr()), nullptr), true);
  }
  for (LoggedAttr const& attr : schema_.attrs()) {
    attr.forEachKey(*self, [&](Any const& key) {
      if (attr.isKeyed()) require(*attr.keyType, key, true);
      require(attr.type, attr.get(*self, key), false);
    });
  }
  forEachMemberAdapter([](Adapter& member) { member.requireWithinLimits(); });
}

} // namespace Kiv

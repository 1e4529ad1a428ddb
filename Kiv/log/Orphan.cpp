// Writing and reading what makes an entity.
#include <Kiv/log/Demuxer.h>
#include <Kiv/log/Orphan.h>

namespace Kiv::NboAttrLog {

namespace {

// Gives the bytes of the section that must stand next. The texts are picked by the section's
// number, so their order has to follow PayloadSection.
std::string_view requireSection(In& in, PayloadSection section) {
  static char const* const contents[] = {"", "the names of its type", "its place", "its constructor values", "its ids"};
  auto const bytes = in.nextSection(section);
  if (bytes) return *bytes;
  auto const number = static_cast<int>(section);
  String8 const found = in.rest().empty() ? String8("the record ends there")
                                          : format("a section tagged %u stands there", U8(in.rest().front()));
  throw AttrLogRecordException(
      format("an orphan record lacks its section %d, %s: %s", number, contents[number], found.c_str()));
}

/// Calls `read()` with the input limited to `bytes`, all of which it must take.
void within(In& in, std::string_view bytes, auto read) {
  // Kept because the input is narrowed to the section: requireEnd then checks the end of the
  // section, not of the record, and reading goes on behind it.
  std::string_view const rest = in.rest();
  in.restIs(bytes);
  read();
  in.requireEnd();
  in.restIs(rest);
}

/// The names of the bases are of no use here: their constructors take other values.
KivType const& readType(In& in) {
  // The sender writes the entity's own type first and then its bases, so the first name decides.
  // The others are read only because `within` demands that the section be used up.
  String8 const name = in.nextString();
  while (!in.rest().empty()) in.nextString();
  KivType const* type = KivType::typeNode(name);
  if (!type) throw UnknownTypeException("unknown type '" + name + "'");
  if (!type->spec().logged) throw AttrLogEntityException(name + " does not travel in the attribute log");
  return *type;
}

} // namespace

// A local parameter yields the default of its type instead of what the entity holds, so the value
// at index i still belongs to parameter i.
std::vector<Any> constructorValues(Entity& entity, std::span<Parameter const> parameters) {
  std::vector<Any> values;
  values.reserve(parameters.size());
  for (Parameter const& parameter : parameters) {
    void* const object = static_cast<PtrInterface*>(&entity);
    values.push_back(isLocal(parameter) ? parameter.type()->defaultValue() : parameter.get(object, nullptr));
  }
  return values;
}

Departure::Departure(Demuxer& demuxer, Entity& entity, std::span<Parameter const> parameters)
    : demuxer_(demuxer), entity_(entity), parameters_(parameters),
      built_(Schema::of(*entity.fwkType()).builtChildren(entity)), values_(constructorValues(entity, parameters)) {
  Demuxer::Resolving const resolving(demuxer, entity);
  for (U32 i = 0; i < values_.size(); ++i) {
    // Taken before the value is overwritten below: for a counted type onTheWire leaves an
    // EntityId, which no longer holds the entity that `bind` has to look up.
    auto const named = parameters[i].type()->isEntity() ? values_[i].as<Entity::Ptr>() : nullptr;
    if (named) named_.push_back(named);
    values_[i] = demuxer.onTheWire(*parameters[i].type(), values_[i]);
  }
}

Adapter& Departure::bind(Flags flags, PtrInterface* msgChannel) {
  // An entity that is already bound leaves `bound_` empty, so sendState then sends nothing for it.
  if (Adapter* known = demuxer_.adapterOf(entity_)) return *known;
  Adapter& adapter = demuxer_.bind(entity_, flags, msgChannel);
  // The entity comes before its built children, and sendState keeps that order.
  bound_.emplace_back(&adapter);
  for (auto const& child : built_) bound_.emplace_back(&demuxer_.bind(*child, flags, msgChannel));
  for (auto const& bound : bound_) bound->relayDepthIs(relayDepth_);
  for (auto const& named : named_) {
    if (Adapter* target = demuxer_.adapterOf(*named); target && !adapter.isProxy()) target->namedByIs(adapter, {});
  }
  return adapter;
}

void Departure::writeValues() const {
  for (U32 i = 0; i < values_.size(); ++i) demuxer_.out()->nextAnyIs(*parameters_[i].type(), values_[i]);
}

// A child that has taken the place of a built one does not travel.
void Departure::writeBuiltIds() const {
  for (auto const& child : built_) {
    Adapter const* adapter = demuxer_.adapterOf(*child);
    // The reader takes as many ids as the type has built children, so a child without an adapter
    // still fills its position, with 0.
    demuxer_.out()->nextNumberIs(adapter ? adapter->entityId() : EntityId{0});
  }
}

void Departure::sendState() const {
  for (auto const& adapter : bound_) adapter->doThis();
}

Adapter& Departure::sendOrphan(Flags flags, PtrInterface* msgChannel, std::optional<Place> const& place) {
  // Binding comes first because the record carries the ids of the adapters that it makes.
  Adapter& adapter = bind(flags, msgChannel);
  Out& out = *demuxer_.out();
  out.nextRecordIs({connectionId, orphanRecord}, [&] {
    out.nextSectionIs(PayloadSection::typeNames, [&] {
      for (auto const* type = entity_.fwkType(); type != Entity::_fwkType(); type = type->base()) {
        out.nextStringIs(type->fullName());
      }
    });
    if (place) out.nextSectionIs(PayloadSection::place, [&] { out << place->owner << place->name; });
    out.nextSectionIs(PayloadSection::constructorValues, [&] { writeValues(); });
    out.nextSectionIs(PayloadSection::entityIds, [&] {
      writeBuiltIds();
      // The entity's own id goes last, after those of its built children; readOrphan relies on
      // this.
      out.nextNumberIs(adapter.entityId());
    });
  });
  // The state follows the record, since its records are addressed to ids that the peer learns from
  // that one.
  sendState();
  return adapter;
}

void readOrphan(In& in, Arrival& arrival, std::optional<Place>& place) {
  within(in, requireSection(in, PayloadSection::typeNames), [&] { arrival.type = &readType(in); });
  if (auto const bytes = in.nextSection(PayloadSection::place)) {
    within(in, *bytes, [&] { place = Place{in.nextEntityId(), in.nextString()}; });
  }
  // The place has to be read before the constructor values, for its owner decides whether they are
  // held to the limits. Without a place, or with an owner that has no adapter here, they are not.
  Adapter const* owner = place && in.demuxer() ? in.demuxer()->adapter(place->owner) : nullptr;
  in.limitsHeldIs(Adapter::holdsOrphanToLimits(owner));
  std::string_view const values = requireSection(in, PayloadSection::constructorValues);
  arrival.parameters = arrival.type->parameters();
  within(in, values, [&] { in.nextValues(arrival.parameters, In::unknownEnumForEntityAlone(), arrival.values); });
  within(in, requireSection(in, PayloadSection::entityIds), [&] {
    arrival.ids.resize(1 + Schema::of(*arrival.type).builtChildCount());
    // Slot 0 is for the entity itself, though its id arrives last. With two built children the ids
    // on the wire go to slots 1, 2 and 0.
    for (U32 i = 1; i < arrival.ids.size(); ++i) arrival.ids[i] = in.nextEntityId();
    arrival.ids[0] = in.nextEntityId();
  });
  in.requireEnd();
}

// The type must be the very same, not a derived one, and the constructor values must be equal. The
// ids play no part.
bool canStandFor(Entity& entity, Arrival const& arrival) {
  if (entity.fwkType() != arrival.type || entity.kivMarkedForDeletion()) return false;
  try {
    return constructorValues(entity, arrival.parameters) == arrival.values;
  } catch (InternalException const&) {
    return false; // It has lost a built child.
  }
}

// The constructor gets a bare pointer without a count, so `values` must hold one value for each
// parameter, as it does once readOrphan has returned.
Entity::Ptr construct(Arrival const& arrival) {
  return arrival.type->spec().construct(nullptr, arrival.values.data()).as<Entity::Ptr>();
}

} // namespace Kiv::NboAttrLog

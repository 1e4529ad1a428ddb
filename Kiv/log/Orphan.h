// How an entity is made at the other end: its constructor values, its ids, and the record of one without an owner.
#pragma once

#include <Kiv/log/Adapter.h>

namespace Kiv::NboAttrLog {

/// Where an orphan is bound for: a name in a directory or, under `connectionId`, a mount. After a reconnect the
/// receiver finds its old mirror there.
struct Place {
  EntityId owner;
  Name name;
};

/// What `entity` was made with.
std::vector<Any> constructorValues(Entity& entity, std::span<Parameter const> parameters);

/// An entity on its way to the peer. All that can fail does so in the constructor, before any of it has been written.
class Departure {
public:
  Departure(Demuxer& demuxer, Entity& entity, std::span<Parameter const> parameters);

  /// What `bind` gives the adapters that it makes: a member stands as deep in copies of copies as its owner.
  void relayDepthIs(U32 depth) { relayDepth_ = depth; }
  /// The entity's adapter. If it has none, it and its built children get theirs.
  Adapter& bind(Flags flags, PtrInterface* msgChannel);
  void writeValues() const;
  void writeBuiltIds() const;
  /// Has the whole state of the newly bound ones sent.
  void sendState() const;

  /// All of the above, in an orphan record.
  Adapter& sendOrphan(Flags flags, PtrInterface* msgChannel, std::optional<Place> const& place = std::nullopt);

private:
  Demuxer& demuxer_;
  Entity& entity_;
  std::span<Parameter const> parameters_;
  std::vector<Entity::Ptr> built_;
  std::vector<Any> values_;
  /// The entities that the constructor values name.
  std::vector<Entity::Ptr> named_;
  std::vector<Ptr<Adapter>> bound_;
  U32 relayDepth_ = 0;
};

using Arrival = Adapter::Arrival;

/// Reads the payload of an orphan record. Where it raises, what it has read stays in `arrival` and `place`: while
/// values are fewer than parameters, the next parameter's was being read.
void readOrphan(In& in, Arrival& arrival, std::optional<Place>& place);
/// Whether an entity that is already here can stand for the one that has arrived.
bool canStandFor(Entity& entity, Arrival const& arrival);
Entity::Ptr construct(Arrival const& arrival);

} // namespace Kiv::NboAttrLog

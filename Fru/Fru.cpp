// What connection endpoints derive from each other, and where the slot id comes from.
#include <Fru/Fru.h>
#include <Kiv/system/OwnedFd.h>
#include <Kiv/system/Trace.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include <utility>

KIV_TRACE_FACILITY("Fru");

namespace Fru {

// Each step goes through a setter, so it ends where nothing changes. A step may change what the next one reads.

namespace {

/// `entity` as an endpoint, or null. The record of its type tells, as a dynamic cast would, at a fraction of the cost:
/// the setters below ask on every change of a link.
ConnectionEndpoint* endpointOf(Kiv::Entity* entity) {
  if (!entity || !entity->fwkType()->isA(ConnectionEndpoint::_fwkType())) return nullptr;
  return static_cast<ConnectionEndpoint*>(entity);
}

/// What an endpoint reaches on its own side, by what it belongs to.
Kiv::Entity::Ptr reachedHere(ConnectionEndpoint const& end) {
  auto owner = end.associatedEntity();
  auto const* const partner = endpointOf(owner.ptr());
  return partner ? partner->otherEndConnectedTo() : std::move(owner);
}

/// What the other end reaches, by the endpoint that this one names.
Kiv::Entity::Ptr reachedThere(ConnectionEndpoint const& end) {
  auto const other = end.otherEndpoint();
  return other ? other->connectedTo() : nullptr;
}

/// Runs `takeBack` once `assign` has changed the link, whether or not a notifiee raised meanwhile. What that notifiee
/// raised is what the caller hears, whatever the notifiees of the take-back raise after it.
template <class Assign, class TakeBack>
void assignTakingBack(Assign const& assign, TakeBack const& takeBack) {
  try {
    assign();
  } catch (...) {
    try {
      takeBack();
    } catch (...) { // NOLINT(bugprone-empty-catch): the first failure is the one to tell
    }
    throw;
  }
  takeBack();
}

} // namespace

// An endpoint gives its peer and its partner what it reaches, and they keep it even where they do not name it back: so
// when it lets go of one, that one goes back to what its own links give it, unless it has been given something else
// since. Where it does name this endpoint back, its own links mostly give it the same, and nothing changes; where what
// the change set off has come back to this endpoint meanwhile, the other takes what its links give it now. It does so
// also where a notifiee raises out of the setter, as the link has changed all the same. The setter holds the endpoint
// while it takes back: what the write lets go of may be all that held it, as where the component that owns it was held
// only by links derived from its own.

void ConnectionEndpoint::otherEndpointIs(Kiv::Ptr<ConnectionEndpoint> const& value) {
  Kiv::Ptr<ConnectionEndpoint> const former = otherEndpoint();
  if (!former) return Kiv::assign(*this, KivAttrs::otherEndpoint, otherEndpoint_, value);
  Ptr const alive = this;
  Kiv::Entity::Ptr const given = connectedTo();
  assignTakingBack([&] { Kiv::assign(*this, KivAttrs::otherEndpoint, otherEndpoint_, value); },
                   [&] {
                     if (former == otherEndpoint() || former->otherEndConnectedTo() != given) return;
                     former->otherEndConnectedToIs(reachedThere(*former));
                   });
}

void ConnectionEndpoint::associatedEntityIs(Kiv::Ptr<Kiv::Entity> const& value) {
  Kiv::Ptr<ConnectionEndpoint> const former = endpointOf(associatedEntity_.ptr());
  if (!former) return Kiv::assign(*this, KivAttrs::associatedEntity, associatedEntity_, value);
  Ptr const alive = this;
  Kiv::Entity::Ptr const given = otherEndConnectedTo();
  assignTakingBack([&] { Kiv::assign(*this, KivAttrs::associatedEntity, associatedEntity_, value); },
                   [&] {
                     if (former == associatedEntity() || former->connectedTo() != given) return;
                     former->connectedToIs(reachedHere(*former));
                   });
}

void ConnectionEndpoint::handleAssociatedEntity() {
  KIV_TRACE(7, "Setting associatedEntity of " << fullName() << " to " << associatedEntity());
  auto const owner = associatedEntity();
  Kiv::Ptr<ConnectionEndpoint> const partner = endpointOf(owner.ptr());
  if (!partner) return connectedToIs(owner);
  connectedToIs(partner->otherEndConnectedTo());
  partner->connectedToIs(otherEndConnectedTo());
}

void ConnectionEndpoint::handleOtherEndpoint() {
  KIV_TRACE(7, "Setting otherEndpoint of " << fullName() << " to " << otherEndpoint());
  auto const other = otherEndpoint();
  otherEndConnectedToIs(reachedThere(*this));
  if (other) other->otherEndConnectedToIs(connectedTo());
}

void ConnectionEndpoint::handleConnectedTo() {
  KIV_TRACE(7, "Setting connectedTo of " << fullName() << " to " << connectedTo());
  if (auto const other = otherEndpoint()) other->otherEndConnectedToIs(connectedTo());
}

void ConnectionEndpoint::handleOtherEndConnectedTo() {
  KIV_TRACE(7, "Setting otherEndConnectedTo of " << fullName() << " to " << otherEndConnectedTo());
  if (Kiv::Ptr<ConnectionEndpoint> const partner = endpointOf(associatedEntity_.ptr())) {
    partner->connectedToIs(otherEndConnectedTo());
  }
}

SlotId slotId() { return Kiv::Entity::singleton<SlotIdStatus>()->slotId(); }

} // namespace Fru

S32 Fru_slotId() {
  if (char const* setting = std::getenv("SLOTID")) return std::strtol(setting, nullptr, 10);

  Kiv::OwnedFd const file(::open("/etc/slotid", O_RDONLY | O_CLOEXEC));
  if (!file && errno == ENOENT) return 1;
  if (!file) throw Kiv::ErrnoException(errno, "");

  char text[33] = {};
  ssize_t const size = TEMP_FAILURE_RETRY(::read(file.get(), text, sizeof text - 1));
  if (size < 0) throw Kiv::ErrnoException(errno, "");

  char* end = nullptr;
  errno = 0;
  long const number = std::strtol(text, &end, 0);
  if (end == text || end != text + size || number < 0 || errno == ERANGE) {
    Kiv::throwRangeException("/etc/slotid did not contain a valid slot id");
  }
  return number;
}

// Trees whose members name their top, for tests of what this end keeps of copies and what keeping them costs.
#pragma once

#include <Fru/Fru.h>
#include <Kiv/log/Copies.h>

namespace Support {

/// A source's bogon whose `size` endpoints each name it, and also the next in a ring if `ring`.
inline Fru::Bogon::Ptr bogonOf(U32 size, bool ring) {
  auto const bogon = Kiv::make<Fru::Bogon>("bogon");
  for (U32 id = 0; id < size; ++id) bogon->connectionHackIs(id)->associatedEntityIs(bogon);
  for (U32 id = 0; ring && id < size; ++id) {
    bogon->connectionHack(id)->otherEndpointIs(bogon->connectionHack((id + 1) % size));
  }
  return bogon;
}

/// A source's own tree is its code's to part, as an agent parts what it has linked.
inline void partBogon(Fru::Bogon::Ptr const& bogon) {
  for (auto const& [id, endpoint] : bogon->connectionHackIterator()) {
    endpoint->associatedEntityIs(nullptr);
    endpoint->otherEndpointIs(nullptr);
  }
}

/// What the copies' collector does from here on.
class CollectorWork {
public:
  U64 taken() const { return Kiv::NboAttrLog::collectorWork().taken - before_.taken; }
  U64 walked() const { return Kiv::NboAttrLog::collectorWork().walked - before_.walked; }
  U64 searched() const { return Kiv::NboAttrLog::collectorWork().searched - before_.searched; }

private:
  Kiv::NboAttrLog::CollectorWork const before_ = Kiv::NboAttrLog::collectorWork();
};

} // namespace Support

// Trees whose members name their top, for tests of what this end keeps of copies and what keeping them costs.
#pragma once

#include <Fru/Fru.h>
#include <Fru/Inventory.h>
#include <Kiv/log/Copies.h>
#include <Kiv/system/EventLoop.h>
#include <tests/support/Mirror.h>

#include <functional>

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

/// Mounts `source` in this process and ends the mount while this end's code holds the top, as a monitor keeps the last
/// state of a source that has gone away. The loop has looked at the copies.
template <class T>
Kiv::Ptr<T> keep(Kiv::Ptr<T> const& source, Access access) {
  Kiv::Ptr<T> kept;
  {
    MirroredPair pair;
    kept = pair.mirror(source, access);
  }
  Kiv::EventLoop::runUntilIdle();
  return kept;
}

/// Sets whose providers name their directory, which keys a map by each set, with the next set as its value: all of it
/// one cycle.
inline Inventory::DependentDir::Ptr dependents(U32 sets) {
  auto const dir = Kiv::make<Inventory::DependentDir>("dependents");
  for (U32 key = 1; key <= sets; ++key) dir->dependentSetIs(key)->providerIs(dir);
  for (U32 key = 1; key <= sets; ++key)
    dir->dependentSetMapIs(dir->dependentSet(key), dir->dependentSet(key % sets + 1));
  return dir;
}

/// What `dependents` linked, parted again.
inline void part(Inventory::DependentDir::Ptr const& dir) {
  for (auto const& [key, set] : dir->dependentSetIterator()) set->providerIs(nullptr);
  dir->dependentSetMapDelAll();
  dir->inventoryEntityIs(nullptr);
}

/// Hears of the end of the `T` that it watches, and then runs what it is given.
template <class T>
class EndHookOf : public T::NotifieeConst {
public:
  explicit EndHookOf(std::function<void(T const&)> onEnd) : onEnd_(std::move(onEnd)) { this->isWeakReferenceIs(true); }
  void onZeroReferences() override {
    ++heard;
    if (onEnd_) onEnd_(*this->notifier());
  }
  U32 heard = 0;

private:
  std::function<void(T const&)> onEnd_;
};

/// What the copies' collector does from here on.
class CollectorWork {
public:
  U64 taken() const { return Kiv::NboAttrLog::collectorWork().taken - before_.taken; }
  U64 walked() const { return Kiv::NboAttrLog::collectorWork().walked - before_.walked; }
  U64 searched() const { return Kiv::NboAttrLog::collectorWork().searched - before_.searched; }
  U64 moved() const { return Kiv::NboAttrLog::collectorWork().moved - before_.moved; }
  U64 visited() const { return Kiv::NboAttrLog::collectorWork().visited - before_.visited; }

private:
  Kiv::NboAttrLog::CollectorWork const before_ = Kiv::NboAttrLog::collectorWork();
};

} // namespace Support

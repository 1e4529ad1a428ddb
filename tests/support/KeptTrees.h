// Trees whose members name their top, for tests of what this end keeps of copies and what keeping them costs.
#pragma once

#include <Fru/Fru.h>
#include <Fru/Inventory.h>
#include <Kiv/log/Copies.h>
#include <Kiv/system/EventLoop.h>
#include <Kiv/tree/Dir.h>
#include <tests/support/Mirror.h>
#include <tests/support/Zoo.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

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

/// `size` aviaries in a directory, named by their numbers.
inline std::pair<Kiv::Dir::Ptr, std::vector<Zoo::Aviary::Ptr>> aviaries(U32 size, char const* name = "top") {
  auto const top = Kiv::make<Kiv::Dir>(name);
  std::vector<Zoo::Aviary::Ptr> members;
  for (U32 id = 0; id < size; ++id) {
    members.push_back(Kiv::make<Zoo::Aviary>(std::to_string(id)));
    top->entityPtrIs(members.back());
  }
  return {top, members};
}

/// Aviaries in a directory named `name`, each naming the next on its perch, the last the directory.
inline Kiv::Entity::Ptr chainNamed(char const* name, U32 size) {
  auto const [top, members] = aviaries(size, name);
  for (U32 id = 0; id + 1 < size; ++id) members[id]->perchIs(0, members[id + 1]);
  members.back()->perchIs(0, Kiv::Entity::Ptr(top));
  return top;
}
inline Kiv::Entity::Ptr chainOf(U32 size) { return chainNamed("top", size); }

/// Lets go of all that the aviaries of a directory name.
inline void partChain(Kiv::Entity::Ptr const& source) {
  for (auto const& [name, member] : static_cast<Kiv::Dir&>(*source).entityPtrIterator()) {
    static_cast<Zoo::Aviary&>(*member).perchDelAll();
  }
}

inline Zoo::Aviary::Ptr aviaryIn(Kiv::Entity const& top, U32 id) {
  return Kiv::dynamicCast<Zoo::Aviary>(static_cast<Kiv::Dir const&>(top).entityPtr(std::to_string(id)));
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

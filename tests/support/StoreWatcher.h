// A watcher of releases that writes down what the storage of the objects that it watches is told to hold.
#pragma once

#include <Kiv/object/PtrInterface.h>

#include <vector>

namespace Support {

/// It stands in for the attribute log's collector, which installs itself as the one watcher once a copy is watched: a
/// program that makes no copies may use it instead. It watches only the objects that `watch` is given.
class StoreWatcher : public Kiv::PtrInterface::KivReleaseWatcher {
public:
  struct Store {
    Kiv::PtrInterface const* holder;
    Kiv::PtrInterface const* old;
    Kiv::PtrInterface const* now;
    friend bool operator==(Store const&, Store const&) = default;
  };

  StoreWatcher() { Kiv::PtrInterface::kivReleaseWatcherIs(this); }
  StoreWatcher(StoreWatcher const&) = delete;
  StoreWatcher& operator=(StoreWatcher const&) = delete;
  ~StoreWatcher() {
    for (Kiv::PtrInterface const* object : watched_) object->kivLooseMarkIs(false);
    Kiv::PtrInterface::kivReleaseWatcherIs(nullptr);
  }

  /// `object` must outlive the watcher.
  void watch(Kiv::PtrInterface const& object) {
    object.kivLooseMarkIs(true);
    watched_.push_back(&object);
  }

  /// What has been told since the last call.
  std::vector<Store> stores() { return std::exchange(stores_, {}); }

  void handleTake(Kiv::PtrInterface const&) noexcept override {}
  void handleRelease(Kiv::PtrInterface const&) noexcept override {}
  U32 letGo(Kiv::PtrInterface const& copy) noexcept override { return copy.kivReleaseReference(); }
  /// Whatever else it is asked to watch or not is no copy: a change of an object's notifiees asks it. What it watches
  /// stays watched.
  void looseIs(Kiv::PtrInterface const&, bool) noexcept override {}
  void forget(Kiv::PtrInterface const&) noexcept override {}
  void storing(Kiv::PtrInterface const& holder, Kiv::PtrInterface const* old,
               Kiv::PtrInterface const* now) noexcept override {
    stores_.push_back({&holder, old, now});
  }

private:
  std::vector<Kiv::PtrInterface const*> watched_;
  std::vector<Store> stores_;
};

} // namespace Support

// The object model: a notification, and a collection of children.
#include <Fru/Fru.h>
#include <bench/Figure.h>

#include <boost/signals2.hpp>

#include <memory>
#include <unordered_map>

namespace {

void changeObservedScalar(benchmark::State& state) {
  struct Counter : Fru::RoutedSignalConnectionEndpoint::NotifieeConst {
    void onNumTraces() override { ++calls; }
    U32 calls = 0;
  };
  auto const endpoint = Kiv::make<Fru::RoutedSignalConnectionEndpoint>(1);
  auto const counter = Kiv::make<Counter>();
  counter->notifierIs(endpoint);
  U8 value = 0;
  for ([[maybe_unused]] auto iteration : state) endpoint->numTracesIs(++value);
  if (counter->calls != state.iterations()) state.SkipWithError("the observer missed changes");
}

void emitSignal(benchmark::State& state) {
  U32 calls = 0;
  boost::signals2::signal<void()> signal;
  signal.connect([&] { ++calls; });
  for ([[maybe_unused]] auto iteration : state) signal();
  benchmark::DoNotOptimize(calls);
}

struct Children {
  void insert(U32 key) const { owner->connectionHackIs(key); }
  bool find(U32 key) const { return bool(owner->connectionHack(key)); }
  void erase(U32 key) const { owner->connectionHackDel(key); }

  Fru::Bogon::Ptr owner = Kiv::make<Fru::Bogon>("owner");
};

struct SharedPointers {
  struct Object {
    char bytes[sizeof(Fru::ConnectionEndpoint)];
  };
  void insert(U32 key) { map.emplace(key, std::make_shared<Object>()); }
  bool find(U32 key) const { return map.contains(key); }
  void erase(U32 key) { map.erase(key); }

  std::unordered_map<U32, std::shared_ptr<Object>> map;
};

/// A window of `size` keys slides on: one comes, one from anywhere in it is looked up, and the oldest goes.
template <class Collection, U32 size>
void churn(benchmark::State& state) {
  static Collection collection;
  static U32 next = 0;
  while (next < size) collection.insert(next++);
  for ([[maybe_unused]] auto iteration : state) {
    collection.insert(next);
    benchmark::DoNotOptimize(collection.find(next - next * 2654435761U % size));
    collection.erase(next++ - size);
  }
}

// Of an object of this process's own, which nothing else refers to: a pointer to it that is taken and let go of.
void lockWeak(benchmark::State& state) {
  auto const object = Kiv::make<Fru::ConnectionEndpoint>(1);
  Kiv::WeakPtr<Fru::ConnectionEndpoint> const weak(object);
  for ([[maybe_unused]] auto iteration : state) benchmark::DoNotOptimize(weak.lock());
}

void copyStrong(benchmark::State& state) {
  auto const object = Kiv::make<Fru::ConnectionEndpoint>(1);
  for ([[maybe_unused]] auto iteration : state) benchmark::DoNotOptimize(Fru::ConnectionEndpoint::Ptr(object));
}

Bench::Figure const notify("notify", changeObservedScalar, emitSignal);
Bench::Figure const small("collection-1k", churn<Children, 1'000>, churn<SharedPointers, 1'000>);
Bench::Figure const large("collection-1m", churn<Children, 1'000'000>, churn<SharedPointers, 1'000'000>);
Bench::Figure const weakLock("weak-lock", lockWeak, copyStrong);

} // namespace

// A queue whose indexes have run past 4294967295 must cost no more for each append and dequeue than one whose indexes
// never did.
#include <Fru/Inventory.h>
#include <bench/Figure.h>

namespace {

/// A queue of 100,000 entries slides on: one comes at the tail, and the head goes. From `firstIndex` its indexes may
/// cross 4294967295 on their way.
template <U32 firstIndex>
void appendAndDequeue(benchmark::State& state) {
  U32 const size = 100'000;
  auto const set = Kiv::make<Inventory::DependentSet>(1);
  set->dependentMetadataIs({firstIndex, firstIndex});
  auto const record = Kiv::make<Inventory::DependentBase>("record", "parent", "attr");
  for (U32 i = 0; i < size; ++i) set->dependentEnq(record);

  for ([[maybe_unused]] auto iteration : state) {
    set->dependentEnq(record);
    benchmark::DoNotOptimize(set->dependentDeq());
  }
  if (set->dependentCount() != size) state.SkipWithError("the queue lost entries");
}

Bench::Figure const wrapped("queue-wrapped-100k", appendAndDequeue<0xffffffff - 50'000>, appendAndDequeue<0>);

} // namespace

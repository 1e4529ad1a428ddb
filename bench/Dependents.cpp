// Pulling a large card must cost no more for each item than pulling a small one.
#include <Fru/Inventory.h>
#include <bench/Figure.h>

namespace {

template <U32 count>
void recordAndDelete(benchmark::State& state) {
  auto const card = Kiv::make<Inventory::FruBase>("card");
  Kiv::globalDir()->entityPtrIs(card);
  auto const dir = Inventory::dependentDirFactory("dependent");

  while (state.KeepRunning()) {
    auto const set = dir->dependentSetIs(dir->nextKey());
    for (U32 item = 0; item < count; ++item) {
      auto const key = Kiv::format("item%06u", item);
      set->doAddDependentCollectionItemAutoRepr(card, "deviation", key);
      card->deviationIs(key, true);
    }
    set->doDelete();
    // Deleting the set must have taken every deviation off the card again: the keys start over at
    // item000000 in each iteration, so leftovers would meet their own names.
    if (card->deviationCount() != 0) state.SkipWithError("items were left");
  }
  state.SetItemsProcessed(state.iterations() * count);
  // Google Benchmark may call this function several times, and each call enters a new card under
  // this name.
  Kiv::globalDir()->entryDel("card");
}

Bench::Figure const dependents("dependents-100k", recordAndDelete<100'000>, recordAndDelete<1'000>);

} // namespace
